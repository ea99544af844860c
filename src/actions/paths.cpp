#include "actions/paths.hpp"

#include "errors.hpp"
#include "temp_files.hpp"
#include "text.hpp"
#include "util/fd.hpp"
#include "util/string.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace brenmar::actions::paths {

namespace fs = std::filesystem;

namespace {

void write_all(int fd, std::string_view bytes, const std::filesystem::path& shown) {
    if (int error = util::write_all(fd, bytes)) throw io_error_errno(Io::Writing, shown, error);
}

} // namespace

bool is_safe_component(std::string_view value) {
    if (value.empty() || value == "." || value == "..") return false;
    // The length is given because the set contains a NUL, where a plain C string would end.
    return value.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void check_component(std::string_view value, std::string_view what) {
    if (!is_safe_component(value))
        throw InstallerError(fmt::format("Refusing {} \"{}\": a name from the server must not be empty, \".\" or "
                                         "\"..\", nor contain \"/\", \"\\\" or NUL",
                                         what, text::printable(value)));
}

// Each part between slashes must pass is_safe_component(): "a/b" is accepted, while "a//b", "a/"
// and "a/../b" are refused.
bool is_safe_relative(std::string_view value) {
    if (value.empty() || value.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        auto end = value.find('/', start);
        if (!is_safe_component(value.substr(start, end == std::string_view::npos ? end : end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

void check_relative(std::string_view value, std::string_view what) {
    if (!is_safe_relative(value))
        throw InstallerError(fmt::format("Refusing {} \"{}\": a path from the server must be relative and stay in "
                                         "its folder (no empty, \".\" or \"..\" parts, no \"\\\" or NUL)",
                                         what, text::printable(value)));
}

// A name that is missing, or vanishes meanwhile, counts as removed. lstat() makes a link to a
// folder go as a link, with its target left alone.
void remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw io_error_errno(Io::ReadingStatus, path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // If the folder was swapped for a link or a file since lstat(), O_NOFOLLOW and O_DIRECTORY
        // make open() fail with ELOOP or ENOTDIR, and the name is unlinked below.
        util::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.valid()) {
            temp_files::remove_contents(dir.get(), path);
            if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throw io_error_errno(Io::RemovingFolder, path, errno);
            return;
        }
        if (errno != ELOOP && errno != ENOTDIR) throw io_error_errno(Io::OpeningFolder, path, errno);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw io_error_errno(Io::Removing, path, errno);
}

namespace {

// The rule the kernel applies to opening through links (protected_symlinks): in a folder anyone may
// write to that has the sticky bit, only a link of this user or of the folder's owner is followed.
void check_link_maker(const fs::path& link, const struct stat& link_status, const fs::path& folder) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) throw io_error_errno(Io::ReadingStatus, folder, errno);
    bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    if (shared && link_status.st_uid != ::geteuid() && link_status.st_uid != dir.st_uid)
        throw InstallerError(fmt::format("Refusing to follow the link \"{}\": another user made it in \"{}\", "
                                         "a folder anyone may write to",
                                         text::printable(link.string()), text::printable(folder.string())));
}

// As many hops as the kernel follows.
constexpr int MAX_LINKS = 40;

} // namespace

fs::path follow_own_link(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < MAX_LINKS; ++hop) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        fs::path folder = current.has_parent_path() ? current.parent_path() : fs::path(".");
        check_link_maker(current, link, folder);
        std::error_code ec;
        fs::path target = fs::read_symlink(current, ec);
        if (ec) throw io_error(Io::ReadingLink, current, ec);
        current = target.is_absolute() ? target : folder / target;
    }
    throw io_error_errno(Io::Following, path, ELOOP);
}

void write_atomic(const fs::path& path, std::string_view bytes, std::optional<mode_t> exact_mode) {
    // lstat: a link at the name is replaced by the new file, not followed.
    struct stat old {};
    bool existing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    mode_t mode = exact_mode ? *exact_mode : existing ? (old.st_mode & 07777) : 0666;

    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    temp_files::Temp temp = temp_files::create_beside(path, mode);

    try {
        util::Fd file(temp.fd);
        if (existing || exact_mode) {
            // The umask may have cleared bits the old file had or that were asked for.
            if (::fchmod(file.get(), mode) != 0) throw io_error_errno(Io::SettingPermissions, path, errno);
        }
        if (existing) {
            // The owner is kept where we may.
            if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
                // Not permitted for an ordinary user on someone else's file; the content matters more.
            }
        }
        write_all(file.get(), bytes, path);
        if (::fsync(file.get()) != 0) throw io_error_errno(Io::Flushing, path, errno);
        int closing = file.release();
        if (::close(closing) != 0) throw io_error_errno(Io::Closing, path, errno);
        temp_files::commit(temp.path, path);
    } catch (...) {
        temp_files::discard(temp.path);
        throw;
    }
    sync_folder(folder);
}

void write_staged(const fs::path& staging, const fs::path& target, const std::string& name, std::string_view bytes) {
    try {
        write_atomic(staging / name, bytes);
    } catch (const InstallerError& e) {
        throw e.reworded(util::replace_all(e.message, staging.string(), target.string()));
    }
}

// Makes a rename inside the folder last through a power cut. Errors are ignored because the file
// is already in place by then.
void sync_folder(const fs::path& folder) noexcept {
    util::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

namespace {

// Resolved one name at a time, as the kernel resolves a path, so that every link on the way, in
// the location and in each of its parents, is judged by the rule for links before it is followed.
// With create, each missing folder is made inside a folder already resolved, and a name that
// another user puts in the way between the look and the mkdir is looked at again; without, the
// first missing name ends the walk and the rest is joined as it is.
fs::path resolve_location(const fs::path& location, bool create) {
    std::error_code ec;
    fs::path current = location.is_absolute() ? location.root_path() : fs::current_path(ec);
    if (ec) throw io_error(Io::Resolving, location, ec);
    const fs::path given = location.relative_path();
    std::deque<fs::path> pending(given.begin(), given.end());
    int links = 0;
    while (!pending.empty()) {
        fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT) throw io_error_errno(Io::Resolving, location, errno);
            if (!create) {
                for (const fs::path& rest : pending)
                    next /= rest;
                return next.lexically_normal();
            }
            if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
                throw io_error_errno(Io::CreatingFolder, location, errno);
            pending.push_front(std::move(part));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > MAX_LINKS) throw io_error_errno(Io::Resolving, location, ELOOP);
            check_link_maker(next, st, current);
            fs::path target = fs::read_symlink(next, ec);
            if (ec) throw io_error(Io::ReadingLink, next, ec);
            if (target.is_absolute()) current = target.root_path();
            auto rest = target.relative_path();
            pending.insert(pending.begin(), rest.begin(), rest.end());
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !pending.empty()) throw io_error_errno(Io::Resolving, location, ENOTDIR);
        current = std::move(next);
    }
    return current;
}

} // namespace

fs::path prepare_location(const fs::path& location) {
    fs::path canonical = resolve_location(location, true);
    // What runs killed earlier left here goes now, whatever this run writes.
    temp_files::remove_stale_in(canonical);
    return canonical;
}

fs::path check_location(const fs::path& location) { return resolve_location(location, false); }

} // namespace brenmar::actions::paths
