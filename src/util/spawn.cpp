/*
 * Builds the spawn set-up as a chain of steps that stops at the first error, and the argument
 * vector that goes with it.
 */
#include "util/spawn.hpp"

namespace brenmar::util {

SpawnSetup::SpawnSetup() noexcept {
    error_ = posix_spawn_file_actions_init(&actions_);
    // Recorded apart from error_, which later steps may set: the destructor must destroy just what
    // was initialised.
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
    // The mask and the default set take effect only through the two flags set in the last step.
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
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    return all;
}

std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // posix_spawn takes char* but does not write to the strings, so the casts drop const without
    // harm.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace brenmar::util
