/*
 * Starts an X server as a child process and learns its display number through a pipe: the
 * constructor spawns the server, reads the pipe up to a newline and builds the display name from
 * it, and the constructor's failure path and the destructor share one routine that ends the child
 * and reaps it.
 */
#include "support/xvfb.hpp"

#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace brenmar::test {

namespace {

// Liveness bound for the server's start and end; never a measure of speed.
constexpr int PATIENCE_MS = 10'000;

// Asks the server to end and waits for it, at most PATIENCE_MS; then it is killed.
void stop(pid_t pid) {
    // kill() with 0 or -1 would signal a whole process group or every process it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs; the pid once reaped, or -1 on error, ends the
    // loop.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= PATIENCE_MS) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        usleep(10'000);
    }
}

} // namespace

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The write end stays open across the spawn under the same number, so that number can be
    // passed as text.
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
    auto argv = pointers(args);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy left open, read would never see end of file if the server died early.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may come in pieces: "9" then "9\n" gives ":99".
    while (number.find('\n') == std::string::npos && poll(&p, 1, PATIENCE_MS) > 0) {
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // A constructor that throws gets no destructor call, so the child is ended here.
        stop(pid_);
        throw std::runtime_error("Xvfb did not report a display within " + std::to_string(PATIENCE_MS / 1000) + " s");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() { stop(pid_); }

} // namespace brenmar::test
