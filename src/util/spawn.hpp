#pragma once

// What posix_spawn needs set up: the file actions and the attributes, made and destroyed together,
// and the argument vector.

#include <csignal>
#include <spawn.h>
#include <string>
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

} // namespace brenmar::util
