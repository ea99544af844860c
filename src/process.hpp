#pragma once

// Process hygiene at start-up and the way the program ends when it is interrupted.

#include <sys/types.h>

namespace brenmar::process {

// Called first in main, before any thread exists: reopens a closed standard stream on /dev/null
// (read-only, so writes to it still fail as they would have), raises the soft limit of open files
// to the hard one and ignores SIGPIPE. Starts no thread.
void prepare();

// Called in main once the environment is set and before any other thread starts: hands SIGINT,
// SIGTERM and SIGHUP to a watcher thread that ends the process through interrupt(). The handler
// is installed before the watcher starts, so a signal from then on always ends the run that way.
void start_watching();

// Ends the process because of signal: removes every temporary file of the run, writes
// "Interrupted" on stderr and exits with 128 + signal. Never returns.
[[noreturn]] void interrupt(int signal);

// Lets the calling thread take SIGINT, SIGTERM and SIGHUP again. After start_watching() they reach only
// the watcher thread; a thread that starts other programs through a library that keeps the
// signal mask (GLib's launchers) calls this first, so those programs get them as usual. Our own
// posix_spawn calls set the child's mask themselves.
void unblock_signals();

// Ends the watcher thread and waits for it, at the end of main: a signal that comes later no
// longer interrupts (the run is over and has cleaned up), and the thread is gone before the
// process's exit handlers run. The handlers stay installed, so such a signal is ignored.
void stop_watching();

// The same for a run abandoned without a signal (the window closed during an installation):
// exits with status.
[[noreturn]] void abandon(int status);

// While a child runs in the foreground (the server's Java), signals go to it instead and the
// program waits for it to end. begin_foreground() comes before the child is started: a signal that
// arrives before set_foreground_child names it is held and passed on then. end_foreground()
// returns the last signal that was passed on (or held), 0 for none; from then on signals end the
// program again.
void begin_foreground();
void set_foreground_child(pid_t pid);
int end_foreground();

} // namespace brenmar::process
