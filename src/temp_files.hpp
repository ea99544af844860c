#pragma once

// Temporary files of this process. Every one is made beside the file it will replace, under a
// name that tells its target and the process that made it (".NAME.tmp-PID-N"), and is known here
// until it is renamed over its target or removed, so an interruption can remove all of them in
// one place. Files of that form left by a process that no longer exists (killed with SIGKILL, say)
// are removed by the next run that writes the same target.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace brenmar::temp_files {

// An open temporary file; fd is closed by the caller.
struct Temp {
    int fd = -1;
    std::filesystem::path path;
};

// Creates a new, empty temporary file beside target with the given permission bits (less the
// umask) and registers it. Stale temporary files of the same target are removed first. Throws
// InstallerError when the file cannot be created, and once the process is being interrupted.
Temp create_beside(const std::filesystem::path& target, mode_t mode = 0666);

// Renames temp over target and forgets it. Throws InstallerError (temp is then still registered).
void commit(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes temp (a missing file is fine) and forgets it. Never throws.
void discard(const std::filesystem::path& temp) noexcept;

// Removes the temporary files beside target whose process has ended. Never throws.
void remove_stale(const std::filesystem::path& target) noexcept;

// True when name is a temporary file of target_name made by another process that has ended.
bool is_stale(std::string_view name, std::string_view target_name);

// For an interruption: removes every registered file and refuses new ones from now on. The lock
// stays taken, so a thread that is about to create or commit a file waits until the process ends.
void remove_all_and_hold() noexcept;

} // namespace brenmar::temp_files
