#include "support/terminal.hpp"

#include <string>
#include <utility>

namespace brenmar::test {

namespace {

// Copies what the terminal shows to standard output until the program closes it, then ends with
// the program's status.
const char* const ON_A_TERMINAL = R"(
import os, pty, sys, fcntl, termios, struct, time, signal, select
columns, delay = int(sys.argv[1]), float(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
    os.execv(sys.argv[3], sys.argv[3:])
start = time.time()
sent = delay <= 0
while True:
    if not sent and time.time() - start >= delay:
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
sys.stdout.flush()
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) & 255)
)";

} // namespace

ProcessOptions on_a_terminal(ProcessOptions options, int columns, double interrupt_after) {
    std::vector<std::string> args = {"-c", ON_A_TERMINAL, std::to_string(columns), std::to_string(interrupt_after),
                                     options.program.string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    options.program = "/usr/bin/python3";
    return options;
}

} // namespace brenmar::test
