/*
 * Checks which escape sequences a terminal name yields and what width a descriptor reports. The
 * first test needs only names and the terminfo entries; the second sets sizes on the master of a
 * pseudo-terminal, reads them through its slave, then asks again of a pipe.
 */
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace brenmar::terminal {
namespace {

TEST(Terminal, EscapesOnlyForATerminalTerminfoKnowsThatCanClearALine) {
    struct Case {
        const char* term;
        bool escapes;
    };
    const Case cases[] = {
        {"xterm-256color", true},
        {"linux", true},
        {"vt100", true},
        {"dumb", false},
        {nullptr, false},
        {"", false},
        // "dumb" has an entry, but one that cannot clear a line.
        {"no-such-terminal", false},
    };
    for (const auto& c : cases) {
        const char* shown = c.term ? c.term : "(unset)";
        Abilities a = abilities_of(c.term);
        EXPECT_EQ(a.escapes(), c.escapes) << shown;
        if (c.escapes) {
            EXPECT_EQ(a.clear_to_end, "\x1b[K") << shown;
        } else {
            EXPECT_TRUE(a.clear_to_end.empty() && a.bold.empty() && a.plain.empty()) << shown;
        }
    }
    EXPECT_EQ(abilities_of("xterm-256color").bold, "\x1b[1m");
    // The padding of a slow terminal's entry is not part of what is sent.
    EXPECT_EQ(abilities_of("vt100").bold, "\x1b[1m");
}

TEST(Terminal, WidthFollowsTheTerminalAndIs80WhenUnknown) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave cannot be opened until grantpt and unlockpt have run, so a failure here ends the
    // test.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    for (unsigned short columns : {40, 200, 1}) {
        winsize size{24, columns, 0, 0};
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
        EXPECT_EQ(width(slave), columns);
    }
    // A terminal that tells no size.
    winsize none{};
    // Zero columns means the size is unknown, so the width is 80 and not 0.
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &none), 0);
    EXPECT_EQ(width(slave), 80u);
    ::close(slave);
    ::close(master);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(width(pipe_fds[1]), 80u);
    // A pipe is no terminal, so clear_line gives nothing to send and redirected output stays free
    // of escape bytes.
    EXPECT_EQ(clear_line(pipe_fds[1]), "");
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

} // namespace
} // namespace brenmar::terminal
