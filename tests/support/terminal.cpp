#include "support/terminal.hpp"

#include <string>
#include <utility>

namespace brenmar::test {

namespace {

// Copies what the terminal shows to standard output until the program closes it, then ends with
// the program's status.
const char* const ON_A_TERMINAL = R"(
import os, pty, sys, fcntl, termios, struct, time, signal, select, re
columns, delay, marker = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3].encode()
pattern = re.compile(marker) if marker else None
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
    os.execv(sys.argv[4], sys.argv[4:])
start = time.time()
sent = delay <= 0 and not marker
shown = b''
while True:
    due = len(pattern.findall(shown)) >= 2 if marker else time.time() - start >= delay
    if not sent and due:
        os.kill(pid, signal.SIGINT)
        sent = True
    ready, _, _ = select.select([fd], [], [], 0.05)
    if not ready:
        continue
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    sys.stdout.buffer.write(data)
    if marker and not sent:
        shown += data
sys.stdout.flush()
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) & 255)
)";

// The run of options under the script above; SIGINT after interrupt_after seconds, or once marker
// (a regular expression) has matched twice when it is not empty.
ProcessOptions under_a_pty(ProcessOptions options, int columns, double interrupt_after, const std::string& marker) {
    std::vector<std::string> args = {
        "-c",   ON_A_TERMINAL,           std::to_string(columns), std::to_string(interrupt_after),
        marker, options.program.string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    options.program = "/usr/bin/python3";
    return options;
}

} // namespace

ProcessOptions on_a_terminal(ProcessOptions options, int columns, double interrupt_after) {
    return under_a_pty(std::move(options), columns, interrupt_after, "");
}

ProcessOptions on_a_terminal_interrupted_at(ProcessOptions options, int columns, const std::string& shown_twice) {
    return under_a_pty(std::move(options), columns, 0, shown_twice);
}

} // namespace brenmar::test
