#pragma once

// What posix_spawn needs set up: the file actions and the attributes, made and destroyed together,
// and the argument vector.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::util {

class SpawnSetup {
  public:
    SpawnSetup() noexcept;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup();

    // 0, or the error of the first step that failed (making the set-up included); a failed
    // step leaves the ones after it undone.
    int error() const noexcept { return error_; }
    posix_spawn_file_actions_t* actions() noexcept { return &actions_; }
    posix_spawnattr_t* attributes() noexcept { return &attributes_; }

    // The child starts with no signal blocked and the signals in defaults at their default
    // action, whatever threads of ours blocked or ignored; flags adds more POSIX_SPAWN_ flags.
    void clean_signals(const sigset_t& defaults, short flags = 0) noexcept;
    // Runs one step, such as posix_spawn_file_actions_adddup2, unless an earlier one failed.
    template <class F> void step(F&& f) noexcept {
        if (error_ == 0) error_ = f();
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool have_actions_ = false, have_attributes_ = false;
    int error_ = 0;
};

// Every signal whose action can be set: for clean_signals, to reset them all.
sigset_t every_signal() noexcept;

// program, then args, then the null pointer, as posix_spawn takes them. Points into its
// arguments, which must outlive it.
std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args);

// The first executable regular file called name in the folders of path_list (":"-separated, as
// PATH; an empty entry is the working directory), as that folder joined with name; nothing when
// there is none.
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list);

// How a program run by run_captured went.
struct Captured {
    int start_error = 0;    // the errno of a start that failed; nothing else is set then
    bool timed_out = false; // still running at the limit, and killed
    int status = -1;        // its exit status, when it exited
    int signal = 0;         // the signal that ended it, or 0
    std::string output;     // what it wrote on standard output and standard error, in one stream
};

// Runs program (a path, or a name looked up on PATH) with args, standard input from /dev/null and
// standard output and error into one pipe, and waits for it at most limit: a child still running
// then is killed (SIGKILL) and reaped. At most max_output bytes of its output are kept.
Captured run_captured(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      std::size_t max_output = 1 << 20);

} // namespace brenmar::util
