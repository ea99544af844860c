/*
 * Starts a virtual X server and, on request, a window manager on it, as child processes that live
 * as long as their objects. Each constructor returns only once its program is ready: the server
 * reports its display number through a pipe, while the window manager is polled for through xprop.
 * A constructor that throws gets no destructor call, so the failure paths after a successful start
 * end or reap the child themselves. The window manager needs a running display, so it is created
 * after the server and destroyed before it.
 */
#include "support/xvfb.hpp"

#include "support/process.hpp"
#include "support/tempdir.hpp"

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
    // kill with 0 or -1 would signal the test's own process group, or every process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs; once it is reaped, or cannot be waited for, the
    // loop ends.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= PATIENCE_MS) {
            // SIGKILL cannot be caught or ignored, so this wait needs no bound.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        usleep(10'000);
    }
}

} // namespace

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With -displayfd the server picks a free display number and writes it to the given
    // descriptor, which the child inherits. Without -noreset it would reset whenever its last
    // client disconnects.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                     "tcp",  "-noreset"};
    auto argv = pointers(args);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test's copy of the writing end must go, or read would never see the end of the pipe if
    // Xvfb died early.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on to the line break; the time bound
    // applies to each wait for a piece.
    while (number.find('\n') == std::string::npos && poll(&p, 1, PATIENCE_MS) > 0) {
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stop(pid_);
        throw std::runtime_error("Xvfb did not report a display within " + std::to_string(PATIENCE_MS / 1000) + " s");
    }
    // The text "99\n" becomes the display ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() { stop(pid_); }

WindowManager::WindowManager(const std::string& display) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // No session manager to register with.
    std::vector<std::string> args = {"openbox", "--sm-disable"};
    auto argv = pointers(args);
    // Its log and settings go to a folder of its own, not the user's.
    auto env_texts = environment_with({{"DISPLAY", display},
                                       {"HOME", home_.path().string()},
                                       {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                                       {"XDG_CONFIG_HOME", (home_.path() / "config").string()}});
    auto envp = pointers(env_texts);
    int rc = posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start openbox: ") + std::strerror(rc));
    // It manages the display once it names itself on the root window.
    for (int waited = 0; waited < PATIENCE_MS; waited += 50) {
        // One check per round with a 50 ms pause between them, so 10000 / 50 = 200 checks at most;
        // waited counts the pauses, not the time xprop takes.
        ProcessOptions check;
        check.program = "/usr/bin/xprop";
        check.args = {"-root", "_NET_SUPPORTING_WM_CHECK"};
        check.env = {{"DISPLAY", display}};
        check.timeout = std::chrono::seconds(PATIENCE_MS / 1000);
        if (run_process(check).out.find("window id #") != std::string::npos) return;
        // This also reaps an openbox that has ended. Its id may then be reused, so it is
        // forgotten.
        if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("openbox ended at its start");
        }
        usleep(50'000);
    }
    stop(pid_);
    throw std::runtime_error("openbox did not manage the display within " + std::to_string(PATIENCE_MS / 1000) + " s");
}

WindowManager::~WindowManager() {
    // A stopped process does not act on SIGTERM until it is continued; still paused, it would hold
    // up stop() for the full PATIENCE_MS and then be killed.
    resume();
    stop(pid_);
}

void WindowManager::pause() {
    // SIGSTOP cannot be caught, so openbox freezes wherever it is and handles no window events
    // until resume().
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void WindowManager::resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

} // namespace brenmar::test
