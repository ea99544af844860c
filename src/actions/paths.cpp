#include "actions/paths.hpp"

#include "errors.hpp"
#include "temp_files.hpp"
#include "util/fd.hpp"
#include "util/string.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace brenmar::actions::paths {

namespace fs = std::filesystem;

std::string printable(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (c == '\0')
            out += "\\0";
        else if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

namespace {

void write_all(int fd, std::string_view bytes, const std::filesystem::path& shown) {
    if (int error = util::write_all(fd, bytes)) throw io_error_errno(Io::Writing, shown, error);
}

} // namespace

bool is_safe_component(std::string_view value) {
    if (value.empty() || value == "." || value == "..") return false;
    return value.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void check_component(std::string_view value, std::string_view what) {
    if (!is_safe_component(value))
        throw InstallerError(fmt::format("Refusing {} \"{}\": a name from the server must not be empty, \".\" or "
                                         "\"..\", nor contain \"/\", \"\\\" or NUL",
                                         what, printable(value)));
}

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
                                         what, printable(value)));
}

void remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw io_error_errno(Io::ReadingStatus, path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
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

fs::path follow_own_link(const fs::path& path) {
    fs::path current = path;
    // As many hops as the kernel follows.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        fs::path folder = current.has_parent_path() ? current.parent_path() : fs::path(".");
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0) throw io_error_errno(Io::ReadingStatus, folder, errno);
        // The rule the kernel applies to opening through such links (protected_symlinks).
        bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
        if (shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid)
            throw InstallerError(fmt::format("Refusing to follow the link \"{}\": another user made it in \"{}\", "
                                             "a folder anyone may write to",
                                             printable(current.string()), printable(folder.string())));
        std::error_code ec;
        fs::path target = fs::read_symlink(current, ec);
        if (ec) throw io_error(Io::ReadingLink, current, ec);
        current = target.is_absolute() ? target : folder / target;
    }
    throw io_error_errno(Io::Following, path, ELOOP);
}

void write_atomic(const fs::path& path, std::string_view bytes) {
    // lstat: a link at the name is replaced by the new file, not followed.
    struct stat old {};
    bool existing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    mode_t mode = existing ? (old.st_mode & 07777) : 0666;

    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    temp_files::Temp temp = temp_files::create_beside(path, mode);

    try {
        util::Fd file(temp.fd);
        if (existing) {
            // The umask may have cleared bits the old file had; the owner is kept where we may.
            if (::fchmod(file.get(), mode) != 0) throw io_error_errno(Io::SettingPermissions, path, errno);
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

void sync_folder(const fs::path& folder) noexcept {
    util::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

std::filesystem::path prepare_location(const std::filesystem::path& location) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(location, ec)) {
        fs::create_directories(location, ec);
        if (ec) throw io_error(Io::CreatingFolder, location, ec);
    }
    auto canonical = fs::canonical(location, ec);
    if (ec) throw io_error(Io::Resolving, location, ec);
    // What runs killed earlier left here goes now, whatever this run writes.
    temp_files::remove_stale_in(canonical);
    return canonical;
}

} // namespace brenmar::actions::paths
