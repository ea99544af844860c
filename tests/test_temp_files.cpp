// Which temporary names the program may take for another run's leftovers.

#include "temp_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Only a process that is known to be gone makes its files stale: one that exists but may not be
// signalled by us (EPERM, another user's) is alive.
TEST(TemporaryNames, OnlyAnEndedProcessMakesThemStale) {
    struct Case {
        int answer; // of kill(pid, 0): 0 or the errno
        bool stale;
    };
    static int answer = 0;
    const Case cases[] = {{0, false}, {ESRCH, true}, {EPERM, false}};
    const brenmar::temp_files::ProcessProbe probe = [](pid_t) { return answer; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        EXPECT_EQ(brenmar::temp_files::is_stale(".server.jar.tmp-12345-0", probe), c.stale);
        EXPECT_EQ(brenmar::temp_files::is_stale(".a.part-12345-10", probe), c.stale);
        // Not of the form, whatever the process.
        EXPECT_FALSE(brenmar::temp_files::is_stale("server.jar.tmp-12345-0", probe));
        EXPECT_FALSE(brenmar::temp_files::is_stale("..tmp-12345-0", probe));
        EXPECT_FALSE(brenmar::temp_files::is_stale(".a.tmp--0", probe));
        EXPECT_FALSE(brenmar::temp_files::is_stale(".a.tmp-12345-", probe));
    }
    // Our own process is never stale.
    answer = ESRCH;
    EXPECT_FALSE(brenmar::temp_files::is_stale(".a.tmp-" + std::to_string(getpid()) + "-0", probe));
}

} // namespace
