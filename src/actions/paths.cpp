#include "actions/paths.hpp"

#include "errors.hpp"
#include "temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace brenmar::actions::paths {

namespace {

// Control bytes would garble the message; show them escaped.
std::string printable(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (c == '\0') out += "\\0";
        else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& shown) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error_errno("writing", shown, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Removes everything inside the open folder dirfd. Each entry is looked at without following
// links, and folders are entered through openat with O_NOFOLLOW, so a link swapped in between
// is not followed either.
void remove_contents(int dirfd, const std::filesystem::path& shown) {
    int listing_fd = ::dup(dirfd);
    if (listing_fd < 0) throw io_error_errno("reading folder", shown, errno);
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        int err = errno;
        ::close(listing_fd);
        throw io_error_errno("reading folder", shown, err);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int read_err = errno;
    ::closedir(dir);
    if (read_err != 0) throw io_error_errno("reading folder", shown, read_err);

    for (const auto& name : names) {
        auto child = shown / name;
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            throw io_error_errno("reading status of", child, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                // Replaced by a link or a file since the status was read: remove it as one.
                if (errno == ELOOP || errno == ENOTDIR) {
                    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT)
                        throw io_error_errno("removing", child, errno);
                    continue;
                }
                throw io_error_errno("opening folder", child, errno);
            }
            remove_contents(sub.fd, child);
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw io_error_errno("removing folder", child, errno);
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            throw io_error_errno("removing", child, errno);
        }
    }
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
        throw io_error_errno("reading status of", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd >= 0) {
            remove_contents(dir.fd, path);
            if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throw io_error_errno("removing folder", path, errno);
            return;
        }
        if (errno != ELOOP && errno != ENOTDIR) throw io_error_errno("opening folder", path, errno);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw io_error_errno("removing", path, errno);
}

void write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    // A profiles file kept elsewhere through a link is replaced where it really lies.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    struct stat old {};
    bool existing = ::stat(target.c_str(), &old) == 0;
    mode_t mode = existing ? (old.st_mode & 07777) : 0666;

    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    temp_files::Temp temp = temp_files::create_beside(target, mode);

    try {
        Fd file(temp.fd);
        if (existing) {
            // The umask may have cleared bits the old file had; the owner is kept where we may.
            if (::fchmod(file.fd, mode) != 0) throw io_error_errno("setting permissions of", temp.path, errno);
            if (::fchown(file.fd, old.st_uid, old.st_gid) != 0) {
                // Not permitted for an ordinary user on someone else's file; the content matters more.
            }
        }
        write_all(file.fd, bytes, temp.path);
        if (::fsync(file.fd) != 0) throw io_error_errno("flushing", temp.path, errno);
        int closing = file.fd;
        file.fd = -1;
        if (::close(closing) != 0) throw io_error_errno("closing", temp.path, errno);
        temp_files::commit(temp.path, target);
    } catch (...) {
        temp_files::discard(temp.path);
        throw;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) throw io_error_errno("creating", path, errno);
    write_all(file.fd, bytes, path);
    int closing = file.fd;
    file.fd = -1;
    if (::close(closing) != 0) throw io_error_errno("writing", path, errno);
}

std::filesystem::path prepare_location(const std::filesystem::path& location) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(location, ec)) {
        fs::create_directories(location, ec);
        if (ec) throw io_error("creating folder", location, ec);
    }
    auto canonical = fs::canonical(location, ec);
    if (ec) throw io_error("resolving", location, ec);
    return canonical;
}

} // namespace brenmar::actions::paths
