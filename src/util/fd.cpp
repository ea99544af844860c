/*
 * Replaces owned descriptors and writes whole buffers, with SIGPIPE blocked around the write where
 * asked.
 */
#include "util/fd.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace brenmar::util {

void Fd::reset(int fd) noexcept {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int write_all_no_sigpipe(int fd, std::string_view bytes) noexcept {
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before writing, since a pending SIGPIPE looks the same whoever raised it.
    const bool was_pending = sigismember(&pending, SIGPIPE);
    int error = write_all(fd, bytes);
    if (error == EPIPE && !was_pending) {
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            // The zero timeout takes the signal without waiting. This must come before the old
            // mask returns, or the signal would be delivered then.
            timespec zero{};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return error;
}

} // namespace brenmar::util
