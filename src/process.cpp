#include "process.hpp"

#include "errors.hpp"
#include "temp_files.hpp"
#include "terminal.hpp"
#include "util/fd.hpp"
#include "util/immortal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace brenmar::process {

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};

int wake_fd = -1;
// The foreground child: none, starting (-1) or its pid; and the last signal meant for it.
std::mutex foreground_mutex;
pid_t foreground_child = 0;
int foreground_signal = 0;
// Reads the signals the handler passes on; ended by stop_watching().
std::thread& watcher() { return util::immortal<std::thread>(); }

// Not a signal: tells the watcher to end.
constexpr unsigned char STOP = 0;

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : HANDLED)
        sigaddset(&set, signal);
    return set;
}

// The handler only passes the signal on; the watcher thread does the work.
void on_signal(int signal) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &byte, 1);
    errno = saved;
}

void watch(int fd) {
    for (;;) {
        // Waits in poll, which a signal always interrupts (a read would be restarted): the
        // handler runs on this thread, and its byte is then there to read.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == STOP) return;
        {
            std::lock_guard lock(foreground_mutex);
            if (foreground_child != 0) {
                foreground_signal = byte;
                if (foreground_child > 0) ::kill(foreground_child, byte);
                continue;
            }
        }
        interrupt(byte);
    }
}

void reopen_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

} // namespace

void prepare() {
    reopen_standard_streams();
    ::signal(SIGPIPE, SIG_IGN);
    // A set of downloads keeps a socket and a file open for each transfer in flight; the desktop's
    // soft limit (often 1024) is far below what the system allows.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

void start_watching() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    wake_fd = fds[1];
    // The watcher is the one thread that takes these signals: every thread made from here on
    // starts with them blocked, so a signal never lands on a thread that is deep in a library
    // wait (and under ThreadSanitizer, which holds a signal back until its thread runs our code
    // again, never lands on one that waits for good).
    sigset_t handled = handled_set();
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // The handler is in place before any thread can take a signal: one that comes from here on
    // waits, blocked, until the watcher takes it, and never meets the default action.
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : HANDLED)
        ::sigaction(signal, &action, nullptr);
    try {
        watcher() = std::thread([fd = fds[0]] {
            unblock_signals();
            watch(fd);
        });
    } catch (...) {
        // Without a watcher the signals keep their default action.
        action.sa_handler = SIG_DFL;
        for (int signal : HANDLED)
            ::sigaction(signal, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    }
}

void unblock_signals() {
    sigset_t handled = handled_set();
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

void abandon(int status) {
    temp_files::remove_all_and_hold();
    // INTERRUPTED is the last line: from here on, what other threads still log goes nowhere.
    int err = ::dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (err < 0) err = STDERR_FILENO;
    // On a terminal a progress line may stand where the line goes.
    std::string text = terminal::clear_line(err) + std::string(INTERRUPTED) + "\n";
    util::write_all(err, text);
    ::_exit(status);
}

void interrupt(int signal) { abandon(128 + signal); }

void stop_watching() {
    if (!watcher().joinable()) return;
    // The byte is the only one that can be lost: a full pipe means signals are queued, and the
    // watcher ends the process on the first of them anyway.
    unsigned char byte = STOP;
    int saved = errno;
    while (::write(wake_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
    watcher().join();
}

void begin_foreground() {
    std::lock_guard lock(foreground_mutex);
    foreground_child = -1;
    foreground_signal = 0;
}

void set_foreground_child(pid_t pid) {
    std::lock_guard lock(foreground_mutex);
    foreground_child = pid;
    if (pid > 0 && foreground_signal != 0) ::kill(pid, foreground_signal);
}

int end_foreground() {
    std::lock_guard lock(foreground_mutex);
    foreground_child = 0;
    return std::exchange(foreground_signal, 0);
}

} // namespace brenmar::process
