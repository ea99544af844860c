/*
 * Checks descriptor ownership and whole-buffer writes against real pipes, asking the kernel
 * whether a descriptor is still open after an Fd was moved, released or reset. The write functions
 * return 0 or an errno value, which the tests compare directly. The large write needs its reader
 * on another thread, since a full pipe blocks the writer.
 */
#include "util/fd.hpp"

#include "support/bounded_wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <utility>

namespace brenmar::util {
namespace {

// F_GETFD changes nothing and fails on a closed number. The kernel reuses the lowest free number,
// so the answer means something only while nothing else opens a descriptor in between.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhateverMovesOrReleasesIt) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int read_end = fds[0], write_end = fds[1];
    {
        Fd a(read_end);
        Fd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), read_end);
        Fd c;
        c = std::move(b);
        EXPECT_TRUE(is_open(read_end));
        Fd w(write_end);
        // From here w no longer closes the descriptor, so the test has to do it by hand after the
        // block.
        EXPECT_EQ(w.release(), write_end);
    }
    EXPECT_FALSE(is_open(read_end)) << "the owner did not close";
    EXPECT_TRUE(is_open(write_end)) << "a released descriptor was closed";
    ::close(write_end);
}

TEST(Fd, ResetClosesTheOldDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd f(fds[0]);
    f.reset(fds[1]);
    EXPECT_FALSE(is_open(fds[0]));
    EXPECT_EQ(f.get(), fds[1]);
}

// More than a pipe holds, so the writes are short and the loop must go on.
TEST(WriteAll, WritesABufferLargerThanThePipeWhole) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    // 1 << 20 is 1,048,576 bytes, sixteen times the 65,536 that a Linux pipe holds by default.
    const std::string data(1 << 20, 'x');
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    });
    auto writer = std::async(std::launch::async, [&] {
        int error = write_all(write_end.get(), data);
        // The reader's loop ends when read returns 0, which needs the last write end closed;
        // without this it would wait forever.
        write_end.reset();
        return error;
    });
    EXPECT_EQ(test::get_within(writer, "the end of the write"), 0);
    EXPECT_EQ(test::get_within(reader, "the data read"), data);
}

TEST(WriteAll, ReportsTheErrnoOfTheFailedWrite) { EXPECT_EQ(write_all(-1, "x"), EBADF); }

// With SIGPIPE at its default action, a write to a pipe without a reader would end the process.
TEST(WriteAll, NoSigpipeTurnsAClosedPipeIntoEpipeAndLeavesNoSignalPending) {
    struct sigaction old {
    }, default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &default_action, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    Fd write_end(fds[1]);
    EXPECT_EQ(write_all_no_sigpipe(write_end.get(), "lost"), EPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was held back but not consumed would show here, and would strike once
    // unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ::sigaction(SIGPIPE, &old, nullptr);
}

} // namespace
} // namespace brenmar::util
