#include "actions/clipboard.hpp"

#include "actions/x_selection.hpp"
#include "errors.hpp"
#include "util/env.hpp"
#include "util/fd.hpp"
#include "util/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <vector>

extern char** environ;

namespace brenmar::actions::clipboard {

namespace {

// How long an X helper's background child may take to own the selection once the started process
// has exited: a bound for a machine under load, never a measure of speed.
constexpr std::chrono::seconds HAND_OVER_LIMIT{10};

// Runs one helper with the text on its stdin. The helpers fork into the background to keep
// serving the text and let the started process exit, so its exit status tells whether the helper
// has the text; whether it owns the selection yet is for the caller to find out. Returns an empty
// string on success, else what went wrong.
std::string run_helper(const std::string& program, const std::vector<std::string>& args, const std::string& text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fmt::format("pipe: {}", std::strerror(errno));
    util::Fd read_end(fds[0]), write_end(fds[1]);

    util::SpawnSetup setup;
    setup.step([&] { return posix_spawn_file_actions_adddup2(setup.actions(), read_end.get(), 0); });
    setup.step([&] { return posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0); });
    setup.step([&] { return posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0); });
    // The helper outlives us; it must not hold on to our sockets and files.
    setup.step([&] { return posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3); });
    // A session of its own: closing our terminal does not end the helper that serves the text.
    setup.clean_signals(util::every_signal(), POSIX_SPAWN_SETSID);

    std::vector<char*> argv = util::spawn_argv(program, args);
    pid_t pid = 0;
    int rc = setup.error();
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    read_end.reset();
    if (rc != 0) return fmt::format("{}: cannot start: {}", program, std::strerror(rc));

    // A helper that died early must not take us down with SIGPIPE.
    bool written = util::write_all_no_sigpipe(write_end.get(), text) == 0;
    write_end.reset();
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
        bool x = false; // takes the X selection in a background child
    };
    std::vector<Helper> helpers;
    if (util::env("WAYLAND_DISPLAY")) helpers.push_back({"wl-copy", {}});
    if (util::env("DISPLAY")) {
        helpers.push_back({"xclip", {"-selection", "clipboard"}, true});
        helpers.push_back({"xsel", {"--clipboard", "--input"}, true});
    }
    if (helpers.empty()) throw InstallerError("No clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");

    std::vector<std::string> failures;
    for (const auto& helper : helpers) {
        auto program =
            util::find_on_path(helper.program, util::env_exact("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
        if (!program) {
            failures.push_back(fmt::format("{}: not found", helper.program));
            continue;
        }
        // xclip and xsel take the selection in their background child, which may run only after
        // the started process has exited: the X server tells when it owns it, so that a paste
        // right after this returns gives the new text and not the one before. Where the display
        // cannot be asked (no libxcb), the exit status is all there is to go by.
        std::optional<x_selection::ClipboardOwner> owner;
        std::uint32_t before = 0;
        if (helper.x) {
            owner.emplace();
            before = owner->owner();
        }
        std::string failure = run_helper(*program, helper.args, text);
        if (failure.empty() && owner && owner->valid() &&
            !owner->wait_for_new_owner(before, std::chrono::duration_cast<std::chrono::milliseconds>(HAND_OVER_LIMIT)))
            failure =
                fmt::format("{}: did not take the clipboard within {} s", helper.program, HAND_OVER_LIMIT.count());
        if (failure.empty()) return;
        failures.push_back(std::move(failure));
    }
    throw InstallerError(fmt::format("Could not set the clipboard: {}", fmt::join(failures, "; ")));
}

} // namespace brenmar::actions::clipboard
