#pragma once

// FolderLock: an exclusive lock on a folder for the life of the object, which installations into
// one launcher folder take turns on.

#include "errors.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "text.hpp"
#include "util/fd.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace brenmar::actions::client {

// An exclusive flock on a folder for the life of the object. The lock is on the folder rather
// than the profiles file because the file is replaced by a rename: a lock on its inode would let
// a waiter go on with the replaced file. Where locks are not supported (some network file
// systems) the work goes on unlocked rather than failing.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder) {
        auto& log = brenmar::log::get(brenmar::log::CLIENT);
        fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid()) {
            log.debug("Not locking {}: {}", folder.string(), reason(errno));
            return;
        }
        // Polled rather than waited for, so that a cancelled installation stops waiting too.
        const auto start = std::chrono::steady_clock::now();
        bool told = false;
        auto pause = std::chrono::milliseconds(1);
        int rc = 0;
        while ((rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            if (net::requests_cancelled()) throw net::cancelled_error();
            if (!told && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(500)) {
                log.info("Waiting for another installation into {}…", text::lossy_utf8(folder.string()));
                told = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(32));
        }
        if (rc == 0) return;
        int err = errno;
        fd_.reset();
        if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) {
            log.debug("Not locking {}: {}", folder.string(), reason(err));
            return;
        }
        throw io_error_errno(Io::Locking, folder, err);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    static std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

    util::Fd fd_;
};

} // namespace brenmar::actions::client
