#include "net/download_file.hpp"

#include "temp_files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <unistd.h>

namespace brenmar::net {

namespace fs = std::filesystem;

bool DownloadFile::append(std::string_view data) noexcept {
    if (failed) return false;
    if (fd < 0 && !open()) return false;
    for (size_t done = 0; done < data.size();) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(io_error_errno("write", temp, errno));
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

std::optional<InstallerError> DownloadFile::commit() {
    int f = fd;
    fd = -1;
    if (::close(f) != 0) return io_error_errno("write", temp, errno);
    try {
        temp_files::commit(temp, path);
    } catch (InstallerError& e) {
        return std::move(e);
    }
    temp.clear();
    return std::nullopt;
}

void DownloadFile::discard() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) temp_files::discard(temp);
    temp.clear();
}

InstallerError DownloadFile::storing_error(std::string_view what) const {
    return InstallerError(fmt::format("error storing {}: {}", path.string(), what));
}

void DownloadFile::fail(InstallerError e) noexcept {
    io_failure = std::move(e);
    failed = true;
}

bool DownloadFile::open() noexcept {
    try {
        if (path.has_parent_path()) {
            std::error_code ec;
            // An existing folder is success, also when another download just made it.
            fs::create_directories(path.parent_path(), ec);
            if (ec) {
                fail(io_error("create directory", path.parent_path(), ec));
                return false;
            }
        }
        auto made = temp_files::create_beside(path);
        fd = made.fd;
        temp = made.path.string();
    } catch (InstallerError& e) {
        fail(std::move(e));
    } catch (const std::exception& e) {
        fail(storing_error(e.what()));
    }
    return fd >= 0;
}

} // namespace brenmar::net
