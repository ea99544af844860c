/*
 * Starts a child process through posix_spawn, gathers its output through a pipe and reaps it under
 * one deadline. run_captured drives this: it queues the file actions and attributes in a
 * SpawnSetup, whose stored error turns later steps into no-ops, so one check before the spawn
 * covers them all. It then reads the pipe until end of file or the deadline, and reap_by polls for
 * the exit. find_on_path stands apart and only searches folders.
 */
#include "util/spawn.hpp"

#include "util/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace brenmar::util {

SpawnSetup::SpawnSetup() noexcept {
    error_ = posix_spawn_file_actions_init(&actions_);
    // Tracks which of the two objects were really made, since the destructor may destroy only an
    // initialised one.
    have_actions_ = error_ == 0;
    if (error_ == 0) error_ = posix_spawnattr_init(&attributes_);
    have_attributes_ = have_actions_ && error_ == 0;
}

SpawnSetup::~SpawnSetup() {
    if (have_actions_) posix_spawn_file_actions_destroy(&actions_);
    if (have_attributes_) posix_spawnattr_destroy(&attributes_);
}

void SpawnSetup::clean_signals(const sigset_t& defaults, short flags) noexcept {
    sigset_t empty;
    sigemptyset(&empty);
    step([&] { return posix_spawnattr_setsigmask(&attributes_, &empty); });
    step([&] { return posix_spawnattr_setsigdefault(&attributes_, &defaults); });
    step([&] {
        return posix_spawnattr_setflags(&attributes_,
                                        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
    });
}

sigset_t every_signal() noexcept {
    sigset_t all;
    sigfillset(&all);
    // The system lets no process change the action of SIGKILL or SIGSTOP, so they stay out of the
    // set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    return all;
}

std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Two extra slots: the program's name in front and the closing null pointer.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
    std::size_t start = 0;
    for (;;) {
        auto end = path_list.find(':', start);
        // An empty piece stands for the working directory: "/bin::/opt" tries /bin, then ".", then
        // /opt.
        std::string_view dir = path_list.substr(start, end == std::string_view::npos ? end : end - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
        struct stat st {};
        // The regular file test matters because a folder with search permission also passes access
        // with X_OK.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

namespace {

// Reaps pid, waiting at most until deadline; false when it is still running then.
bool reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) return true; // not ours to wait for any more
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

Captured run_captured(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      std::size_t max_output) {
    Captured result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.start_error = errno;
        return result;
    }
    Fd read_end(fds[0]), write_end(fds[1]);

    SpawnSetup setup;
    setup.step([&] { return posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0); });
    // The copies made by dup2 lose close-on-exec, so the child keeps 1 and 2 while both original
    // pipe ends close at exec.
    setup.step([&] { return posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), 1); });
    setup.step([&] { return posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), 2); });
    // Whatever threads of ours blocked or ignored, the program starts as from a shell, so that a
    // Ctrl-C at the terminal ends it with us.
    setup.clean_signals(every_signal());
    std::vector<char*> argv = spawn_argv(program, args);
    pid_t pid = 0;
    int rc = setup.error();
    if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    // Our copy of the write end must go before reading, or the pipe would never report end of
    // file.
    write_end.reset();
    if (rc != 0) {
        result.start_error = rc;
        return result;
    }

    bool open = true;
    while (open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{read_end.get(), POLLIN, 0};
        // Capped at one second so that a long limit still fits poll's int; the loop then works out
        // the time left afresh.
        int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buffer[4096];
        ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            open = false;
            break;
        }
        // Output past the limit is read and dropped, so the child does not block on a full pipe.
        // With max_output 10 and 8 bytes kept, a read of 5 adds 2, and later reads add none.
        std::size_t room = max_output - std::min(max_output, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    // What it started may keep the pipe open after it ended; the program itself is waited for.
    read_end.reset();
    int status = 0;
    // If the pipe closed, the child has the rest of the time to exit; if reading stopped early, it
    // gets a single check.
    if (!reap_by(pid, open ? std::chrono::steady_clock::now() : deadline, status)) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        // The killed child must still be waited for, or it would stay a zombie; a signal only
        // restarts the wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

} // namespace brenmar::util
