#include "temp_files.hpp"

#include "errors.hpp"
#include "util/fd.hpp"
#include "util/immortal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::temp_files {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    // Each registered path, and whether it is a folder.
    std::map<std::string, bool> paths;
    // Registered files kept when the process is interrupted: the name they get, and the size from
    // which they are worth keeping.
    std::map<std::string, std::pair<std::string, std::uint64_t>> kept;
    bool holding = false;
    std::mutex swept_mutex;
    std::set<std::string> swept;
};

Registry& registry() { return util::immortal<Registry>(); }

// Long names are cut so that the temporary name still fits where the target's name fits.
std::string head(std::string_view target_name) { return "." + std::string(target_name.substr(0, 200)); }

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// The name for the next temporary file or folder of target, unique within this process.
std::string next_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return (folder_of(target) / (head(target.filename().string()) + ".tmp-" + std::to_string(::getpid()) + "-"))
               .string() +
           std::to_string(counter.fetch_add(1));
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary name: ".NAME.tmp-PID-N", or ".NAME.part-PID-N" as earlier
// versions named downloads in progress.
std::optional<long> temp_name_pid(std::string_view name) {
    for (std::string_view marker : {std::string_view(".tmp-"), std::string_view(".part-")}) {
        auto at = name.rfind(marker);
        // A dot, then at least one character of the target's name.
        if (at == std::string_view::npos || at < 2 || name.front() != '.') continue;
        std::string_view rest = name.substr(at + marker.size());
        auto dash = rest.find('-');
        if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1)))
            continue;
        long pid = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
        if (ec != std::errc() || end != rest.data() + dash) continue;
        return pid;
    }
    return std::nullopt;
}

// Removes a folder and everything in it, without following links; false when that failed.
bool remove_folder_quietly(int parent_fd, const char* name, const fs::path& shown) noexcept {
    try {
        util::Fd dir(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) return false;
        remove_contents(dir.get(), shown);
        return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
    } catch (...) {
        return false;
    }
}

void remove_quietly(const std::string& path, bool folder) noexcept {
    if (folder) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            remove_folder_quietly(AT_FDCWD, path.c_str(), path);
            return;
        }
    }
    ::unlink(path.c_str());
}

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// A start of a download that may be continued in place: a regular file of this user with no other
// name, which writing to changes nothing else.
bool continuable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid(); }

// Renames from to a fresh registered temporary name of target and checks what it renamed: a file
// that may not be continued is removed under its new name (which removes no other name of it).
// Another run may take the same file at the same time: one rename wins.
std::optional<fs::path> take_over(Registry& r, const std::string& from, const fs::path& target) {
    std::string to = next_name(target);
    std::lock_guard lock(r.mutex);
    if (r.holding) return std::nullopt;
    r.paths.emplace(to, false);
    int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && unsupported(errno)) moved = ::rename(from.c_str(), to.c_str());
    struct stat st {};
    if (moved == 0 && ::lstat(to.c_str(), &st) == 0 && continuable(st)) return fs::path(to);
    if (moved == 0 && !S_ISDIR(st.st_mode)) ::unlink(to.c_str());
    r.paths.erase(to);
    return std::nullopt;
}

// Adds the names in the open folder dirfd, but "." and "..", to names; dirfd stays open and
// usable. 0, or the errno of what failed (names then holds what was read before).
int list_names(int dirfd, std::vector<std::string>& names) {
    util::Fd listing(::dup(dirfd));
    if (!listing.valid()) return errno;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
    if (!dir) return errno;
    listing.release();
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    return errno;
}

} // namespace

int signal_zero(pid_t pid) { return ::kill(pid, 0) == 0 ? 0 : errno; }

bool is_stale(std::string_view name, ProcessProbe probe) {
    auto pid = temp_name_pid(name);
    if (!pid || *pid <= 0 || *pid == ::getpid() || *pid > std::numeric_limits<pid_t>::max()) return false;
    // EPERM means the process exists but belongs to someone else.
    return probe(static_cast<pid_t>(*pid)) == ESRCH;
}

void remove_contents(int dirfd, const fs::path& shown) {
    std::vector<std::string> names;
    if (int err = list_names(dirfd, names)) throw io_error_errno(Io::ReadingFolder, shown, err);

    for (const auto& name : names) {
        auto child = shown / name;
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw io_error_errno(Io::ReadingStatus, child, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            util::Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) {
                // Replaced by a link or a file since the status was read: remove it as one.
                if (errno == ELOOP || errno == ENOTDIR) {
                    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT)
                        throw io_error_errno(Io::Removing, child, errno);
                    continue;
                }
                throw io_error_errno(Io::OpeningFolder, child, errno);
            }
            remove_contents(sub.get(), child);
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw io_error_errno(Io::RemovingFolder, child, errno);
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            throw io_error_errno(Io::Removing, child, errno);
        }
    }
}

void remove_stale_in(const fs::path& folder) noexcept {
    try {
        auto& r = registry();
        {
            std::lock_guard lock(r.swept_mutex);
            if (!r.swept.insert(folder.string()).second) return;
        }
        util::Fd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirfd.valid()) return;
        std::vector<std::string> names;
        list_names(dirfd.get(), names); // what could be read
        // Only this user's: in a folder others may write to, a name of that form proves nothing.
        const uid_t me = ::geteuid();
        for (const std::string& name : names) {
            if (!is_stale(name)) continue;
            struct stat st {};
            if (::fstatat(dirfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
            if (S_ISREG(st.st_mode))
                ::unlinkat(dirfd.get(), name.c_str(), 0);
            else if (S_ISDIR(st.st_mode))
                remove_folder_quietly(dirfd.get(), name.c_str(), folder / name);
        }
    } catch (...) {
        // Left for a later run; nothing of this run depends on it.
    }
}

std::optional<fs::path> adopt_stale(const fs::path& target) noexcept {
    try {
        const fs::path folder = folder_of(target);
        const std::string own = head(target.filename().string());
        util::Fd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirfd.valid()) return std::nullopt;
        std::vector<std::string> names;
        list_names(dirfd.get(), names); // what could be read
        // Only this user's regular files, as the sweep would remove them, largest first.
        std::vector<std::pair<off_t, std::string>> found;
        const uid_t me = ::geteuid();
        for (std::string& name : names) {
            if (!name.starts_with(own)) continue;
            std::string_view rest = std::string_view(name).substr(own.size());
            if (!rest.starts_with(".tmp-") && !rest.starts_with(".part-")) continue;
            if (!is_stale(name) || rest.find('.', 1) != std::string_view::npos) continue;
            struct stat st {};
            if (::fstatat(dirfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me ||
                !S_ISREG(st.st_mode))
                continue;
            found.emplace_back(st.st_size, std::move(name));
        }
        std::sort(found.begin(), found.end(), std::greater<>());
        for (const auto& [size, name] : found) {
            (void)size;
            // One with another name is left to the sweep, which removes this name only.
            if (auto taken = take_over(registry(), (folder / name).string(), target)) return taken;
        }
    } catch (...) {
        // Nothing to continue; the download starts anew.
    }
    return std::nullopt;
}

std::optional<fs::path> adopt_kept(const fs::path& kept, const fs::path& target) noexcept {
    try {
        struct stat st {};
        if (::lstat(kept.c_str(), &st) != 0) return std::nullopt;
        if (continuable(st)) return take_over(registry(), kept.string(), target);
        // Another user's entry is theirs to remove.
        if (!S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(kept.c_str());
    } catch (...) {
        // Nothing to continue; the download starts anew.
    }
    return std::nullopt;
}

void keep_when_interrupted(const fs::path& temp, const fs::path& kept, std::uint64_t min_size) noexcept {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    try {
        if (r.paths.contains(temp.native())) r.kept[temp.native()] = {kept.string(), min_size};
    } catch (...) {
        // Removed with the others then.
    }
}

namespace {

// Makes a fresh temporary name beside target with make(name), which returns a descriptor (a file)
// or 0 (a folder), or -1 with errno set; registers it, or undoes it with unmake when it cannot.
// Stale names of dead runs in the folder are swept first.
template <class Make, class Unmake>
std::pair<int, std::string> claim_beside(const fs::path& target, bool folder, Io operation, Make make, Unmake unmake) {
    remove_stale_in(folder_of(target));
    auto& r = registry();
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = next_name(target);
        std::lock_guard lock(r.mutex);
        if (r.holding) throw interrupted_error();
        if (int made = make(name); made >= 0) {
            try {
                r.paths.emplace(name, folder);
            } catch (...) {
                unmake(made, name);
                throw;
            }
            return {made, name};
        }
        if (errno != EEXIST) break;
    }
    // The user knows the file by its own name, not by the temporary one beside it.
    throw io_error_errno(operation, target, errno);
}

} // namespace

Temp create_beside(const fs::path& target, mode_t mode) {
    auto [fd, name] = claim_beside(
        target, false, Io::Creating,
        [mode](const std::string& n) { return ::open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); },
        [](int fd, const std::string& n) {
            ::close(fd);
            ::unlink(n.c_str());
        });
    return Temp{fd, name};
}

fs::path create_folder_beside(const fs::path& target) {
    return claim_beside(
               target, true, Io::CreatingFolder, [](const std::string& n) { return ::mkdir(n.c_str(), 0777); },
               [](int, const std::string& n) { ::rmdir(n.c_str()); })
        .second;
}

void commit(const fs::path& temp, const fs::path& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.holding) throw interrupted_error();
    if (::rename(temp.c_str(), target.c_str()) != 0) throw io_error_errno(Io::Replacing, target, errno);
    r.paths.erase(temp.native());
    r.kept.erase(temp.native());
}

bool commit_folder(const fs::path& temp, const fs::path& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.holding) throw interrupted_error();
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EEXIST || err == ENOTEMPTY) return false;
        if (!unsupported(err)) throw io_error_errno(Io::CreatingFolder, target, err);
        // Without that flag the name is claimed with mkdir, which fails when it is taken, and the
        // folder is then renamed over the empty one made for it.
        if (::mkdir(target.c_str(), 0700) != 0) {
            if (errno == EEXIST) return false;
            throw io_error_errno(Io::CreatingFolder, target, errno);
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            err = errno;
            ::rmdir(target.c_str());
            throw io_error_errno(Io::CreatingFolder, target, err);
        }
    }
    r.paths.erase(temp.native());
    return true;
}

void exchange_folder(const fs::path& temp, const fs::path& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.holding) throw interrupted_error();
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
    int err = errno;
    struct stat st {};
    if (err == ENOENT && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
        if (::rename(temp.c_str(), target.c_str()) != 0) throw io_error_errno(Io::Replacing, target, errno);
        return;
    }
    if (!unsupported(err)) throw io_error_errno(Io::Exchanging, target, err);
    // The old one goes to a registered name of its own, the new one takes its place, and the old
    // one then takes the temporary name.
    std::string aside = next_name(target);
    r.paths.emplace(aside, true);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        err = errno;
        r.paths.erase(aside);
        throw io_error_errno(Io::MovingAside, target, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::rename(aside.c_str(), target.c_str());
        r.paths.erase(aside);
        throw io_error_errno(Io::Replacing, target, err);
    }
    if (::rename(aside.c_str(), temp.c_str()) == 0) r.paths.erase(aside);
}

void discard(const fs::path& temp) noexcept {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.paths.find(temp.native());
    remove_quietly(temp.native(), found != r.paths.end() && found->second);
    if (found != r.paths.end()) r.paths.erase(found);
    r.kept.erase(temp.native());
}

void remove_all_and_hold() noexcept {
    auto& r = registry();
    r.mutex.lock(); // never released: the process ends next
    r.holding = true;
    for (const auto& [path, folder] : r.paths) {
        // A download worth continuing gets the name the next run looks for; what may still be
        // written to it meanwhile is more of the same start.
        if (auto kept = r.kept.find(path); kept != r.kept.end()) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<std::uint64_t>(st.st_size) >= kept->second.second &&
                ::rename(path.c_str(), kept->second.first.c_str()) == 0)
                continue;
        }
        remove_quietly(path, folder);
    }
    r.paths.clear();
    r.kept.clear();
}

} // namespace brenmar::temp_files
