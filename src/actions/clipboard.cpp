#include "actions/clipboard.hpp"

#include "errors.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <vector>

extern char** environ;

namespace brenmar::actions::clipboard {

namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::optional<std::string> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        auto end = dirs.find(':', start);
        std::string_view dir = dirs.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty entry means the working directory.
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Writes everything to the helper's stdin. A helper that died early must not take us down with
// SIGPIPE: the signal is blocked on this thread while writing and a pending one is consumed.
bool write_all_nosigpipe(int fd, const std::string& text) {
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);

    bool ok = true;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!ok && !was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            struct timespec zero {};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}

// Runs one helper with the text on its stdin. The helpers take the selection, fork into the
// background to keep serving it and let the started process exit, so its exit status tells
// whether the clipboard was set. Returns an empty string on success, else what went wrong.
std::string run_helper(const std::string& program, const std::vector<std::string>& args, const std::string& text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fmt::format("pipe: {}", std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The helper outlives us; it must not hold on to our sockets and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: closing our terminal does not end the helper that serves the text.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return fmt::format("{}: cannot start: {}", program, std::strerror(rc));
    }

    bool written = write_all_nosigpipe(fds[1], text);
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fmt::format("{}: waiting: {}", program, std::strerror(errno));
    }
    if (!written) return fmt::format("{}: stopped reading the text", program);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fmt::format("{}: exit status {}", program, WEXITSTATUS(status));
    return fmt::format("{}: ended by signal {}", program, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

void set_text(const std::string& text) {
    struct Helper {
        const char* program;
        std::vector<std::string> args;
    };
    std::vector<Helper> helpers;
    if (env_set("WAYLAND_DISPLAY")) helpers.push_back({"wl-copy", {}});
    if (env_set("DISPLAY")) {
        helpers.push_back({"xclip", {"-selection", "clipboard"}});
        helpers.push_back({"xsel", {"--clipboard", "--input"}});
    }
    if (helpers.empty()) throw InstallerError("No clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");

    std::vector<std::string> failures;
    for (const auto& helper : helpers) {
        auto program = find_on_path(helper.program);
        if (!program) {
            failures.push_back(fmt::format("{}: not found", helper.program));
            continue;
        }
        std::string failure = run_helper(*program, helper.args, text);
        if (failure.empty()) return;
        failures.push_back(std::move(failure));
    }
    throw InstallerError(fmt::format("Could not set the clipboard: {}", fmt::join(failures, "; ")));
}

} // namespace brenmar::actions::clipboard
