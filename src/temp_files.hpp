#pragma once

// Temporary files and folders of this process. Every one is made beside what it will replace,
// under a name that tells its target and the process that made it (".NAME.tmp-PID-N"), and is
// known here until it is renamed into place or removed, so an interruption can remove all of them
// in one place. Such names left by a process of the same user that no longer exists (killed with
// SIGKILL, say) are removed from every folder the program writes in, whatever their target.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenmar::temp_files {

// An open temporary file; fd is closed by the caller.
struct Temp {
    int fd = -1;
    std::filesystem::path path;
};

// Creates a new, empty temporary file beside target with the given permission bits (less the
// umask) and registers it. Stale temporary names in target's folder are removed first. Throws
// InstallerError when the file cannot be created, and once the process is being interrupted.
Temp create_beside(const std::filesystem::path& target, mode_t mode = 0666);

// Creates a new, empty temporary folder beside target (mode 0777 less the umask) and registers it,
// as create_beside does for a file.
std::filesystem::path create_folder_beside(const std::filesystem::path& target);

// Renames temp over target and forgets it. A symbolic link at target is replaced itself. Throws
// InstallerError (temp is then still registered).
void commit(const std::filesystem::path& temp, const std::filesystem::path& target);

// Renames the temporary folder temp to target, which must not exist: false, with temp still
// registered, when something already has that name. Throws InstallerError for other failures.
bool commit_folder(const std::filesystem::path& temp, const std::filesystem::path& target);

// Swaps the temporary folder temp with target in one step where the file system can, and
// otherwise moves target aside first (target is then missing for a moment). Afterwards target
// holds what temp held and temp, still registered, holds the old target, for discard(). Throws
// InstallerError.
void exchange_folder(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes temp, a file or a folder with everything in it (a missing one is fine), and forgets it.
// Never throws.
void discard(const std::filesystem::path& temp) noexcept;

// Removes the stale temporary names in folder: files and folders of this user whose name has the
// form above and whose process has ended. Each folder is looked at once per process. Never throws.
void remove_stale_in(const std::filesystem::path& folder) noexcept;

// Takes over the temporary file of target that a run of this user which no longer exists left
// beside it (the largest of them, when there are several), as a start to continue: it is renamed
// to a temporary name of this process and registered, as create_beside makes them. Nothing when
// there is none. Only a regular file of this user that has no other name counts: continuing a
// hard link in place would change the file of its other name too. Only before the folder is swept
// (remove_stale_in) is there one to find. Never throws.
std::optional<std::filesystem::path> adopt_stale(const std::filesystem::path& target) noexcept;

// Keeps the registered file temp when the process is interrupted (remove_all_and_hold): once it
// holds at least min_size bytes it is renamed to kept, a name a user can read ("server.jar.part"),
// over whatever file had that name; smaller, it is removed as the others are. Forgotten with temp
// (commit, discard). Never throws: without the memory to note it, temp is removed as any other.
void keep_when_interrupted(const std::filesystem::path& temp, const std::filesystem::path& kept,
                           std::uint64_t min_size) noexcept;

// Takes over kept, a file an interrupted run left for target (see keep_when_interrupted), as a
// start to continue: it is renamed to a temporary name of this process and registered, as
// create_beside makes them. Only a regular file of this user that has no other name is taken;
// anything else of this user at that name but a folder is removed (the name only: another name of
// the same file keeps it, and a link's target is not touched), and there is nothing to continue.
// Never throws.
std::optional<std::filesystem::path> adopt_kept(const std::filesystem::path& kept,
                                                const std::filesystem::path& target) noexcept;

// What kill(pid, 0) answers: 0 when the process exists and may be signalled, otherwise the errno.
using ProcessProbe = int (*)(pid_t pid);
int signal_zero(pid_t pid);

// True when name has the form of a temporary name (of any target) made by another process that
// has ended, as probe tells: only "no such process" counts as ended.
bool is_stale(std::string_view name, ProcessProbe probe = signal_zero);

// Removes everything inside the open folder dirfd (shown in messages as shown). Each entry is
// looked at without following links and folders are entered with O_NOFOLLOW, so nothing outside
// is touched even when an entry is swapped for a link meanwhile. Throws InstallerError.
void remove_contents(int dirfd, const std::filesystem::path& shown);

// For an interruption: removes every registered file and folder and refuses new ones from now on.
// The lock stays taken, so a thread that is about to create or commit one waits until the process
// ends.
void remove_all_and_hold() noexcept;

} // namespace brenmar::temp_files
