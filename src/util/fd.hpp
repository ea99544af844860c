#pragma once

// File descriptors: one owner that closes, and the loop that writes a whole buffer.

#include <string_view>
#include <utility>

namespace brenmar::util {

// Owns one file descriptor and closes it when destroyed. Move-only; -1 owns nothing.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held, if any, and takes fd.
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// Writes all of bytes to fd, again after an interrupted or short write. Returns 0, or the errno
// of the write that failed (part of bytes may have been written then).
int write_all(int fd, std::string_view bytes) noexcept;

// write_all with SIGPIPE held back on this thread: a pipe whose reader is gone gives EPIPE
// instead of ending the process, and the SIGPIPE the write raised is consumed. One that was
// already pending before stays pending.
int write_all_no_sigpipe(int fd, std::string_view bytes) noexcept;

} // namespace brenmar::util
