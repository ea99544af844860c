#include "util/spawn.hpp"

#include "support/bounded_wait.hpp"
#include "util/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

extern char** environ;

namespace brenmar::util {
namespace {

TEST(SpawnArgv, IsTheProgramThenTheArgumentsThenNull) {
    std::string program = "/bin/echo";
    std::vector<std::string> args = {"a", ""};
    auto argv = spawn_argv(program, args);
    // The program, two arguments and the closing null; the empty argument keeps its place.
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_STREQ(argv[0], "/bin/echo");
    EXPECT_STREQ(argv[1], "a");
    EXPECT_STREQ(argv[2], "");
    EXPECT_EQ(argv[3], nullptr);
}

// Runs grep over its own /proc status with what the set-up holds; returns the lines it found and
// its exit status.
std::pair<std::string, int> signals_of_child(SpawnSetup& setup) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    // The write end itself closes on exec, but the copy made by dup2 does not, so grep holds the
    // pipe only as its standard output.
    setup.step([&] { return posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), 1); });
    std::string program = "/bin/grep";
    std::vector<std::string> args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    auto argv = spawn_argv(program, args);
    pid_t pid = 0;
    int rc = setup.error();
    // posix_spawn returns the error number instead of setting errno. After a failed step it is not
    // called at all.
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    EXPECT_EQ(rc, 0);
    // While this process holds a write end, the read below would never see the end of the output.
    write_end.reset();
    if (rc != 0) return {"", -1};
    auto output = std::async(std::launch::async, [&] {
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        // Waiting comes after the reading, since a child blocked on a full pipe would not exit. A
        // signal can interrupt the wait, which is then repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::pair(got, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
    return test::get_within(output, "the child's output");
}

// A signal set of /proc/PID/status, "SigBlk:\t0000000000000200"; all ones when not found.
unsigned long long mask_in(const std::string& status, const std::string& field) {
    auto at = status.find(field + ":\t");
    // All ones make a missing line fail the checks that a bit is clear.
    if (at == std::string::npos) return ~0ull;
    // The 2 skips the colon and the tab; 16 hex digits make 64 bits.
    return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

// The mask and the ignored signals of this process would otherwise pass to the child.
TEST(SpawnSetup, CleanSignalsGivesTheChildNoBlockedAndNoIgnoredSignals) {
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A child takes the mask of the thread that calls posix_spawn, so signals_of_child must spawn
    // on this thread and may leave only the reading to another.
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    struct sigaction ignore {
    }, old_action{};
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the default
    // action.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR2, &ignore, &old_action);

    // What the child blocks and ignores, as the kernel reports it.
    SpawnSetup plain;
    // The plain set-up is the control: it shows that both signals do reach a child when nothing
    // clears them.
    auto [inherited, status1] = signals_of_child(plain);
    SpawnSetup clean;
    clean.clean_signals(every_signal());
    auto [cleaned, status2] = signals_of_child(clean);

    ::sigaction(SIGUSR2, &old_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    EXPECT_EQ(status1, 0);
    EXPECT_EQ(status2, 0);
    // Signal n is bit n - 1: where SIGUSR1 is 10, its bit is 9 and the mask 0x200.
    const unsigned long long usr1_bit = 1ull << (SIGUSR1 - 1), usr2_bit = 1ull << (SIGUSR2 - 1);
    EXPECT_TRUE(mask_in(inherited, "SigBlk") & usr1_bit) << inherited;
    EXPECT_TRUE(mask_in(inherited, "SigIgn") & usr2_bit) << inherited;
    EXPECT_FALSE(mask_in(cleaned, "SigBlk") & usr1_bit) << cleaned;
    EXPECT_FALSE(mask_in(cleaned, "SigIgn") & usr2_bit) << cleaned;
}

TEST(SpawnSetup, AFailedStepIsReportedAndStopsTheOnesAfterIt) {
    SpawnSetup setup;
    EXPECT_EQ(setup.error(), 0);
    setup.step([] { return EINVAL; });
    bool ran = false;
    setup.step([&] {
        ran = true;
        return 0;
    });
    // The second step would have returned 0; it is skipped, so it cannot hide the first error.
    EXPECT_EQ(setup.error(), EINVAL);
    EXPECT_FALSE(ran);
}

// Output of both streams in one, the exit status or signal, a start that fails, and a child that
// outlives its limit, killed and reaped.
TEST(RunCaptured, OutputStatusAndTheTimeLimit) {
    auto done = run_captured("/bin/sh", {"-c", "echo out; echo err >&2; exit 4"}, std::chrono::seconds(5));
    EXPECT_EQ(done.start_error, 0);
    EXPECT_FALSE(done.timed_out);
    EXPECT_EQ(done.status, 4);
    EXPECT_EQ(done.output, "out\nerr\n");

    auto capped = run_captured("/bin/sh", {"-c", "echo 0123456789"}, std::chrono::seconds(5), 4);
    EXPECT_EQ(capped.output, "0123");
    EXPECT_EQ(capped.status, 0);

    auto killed = run_captured("/bin/sh", {"-c", "kill -TERM $$"}, std::chrono::seconds(5));
    EXPECT_EQ(killed.signal, SIGTERM);

    EXPECT_EQ(run_captured("/nonexistent/program", {}, std::chrono::seconds(5)).start_error, ENOENT);

    // A child that keeps the pipe open and never ends, and one that closed it but still runs.
    for (const char* script : {"exec sleep 30", "exec sleep 30 >/dev/null 2>&1"}) {
        auto slow = test::within("a child past its limit", [&] {
            return run_captured("/bin/sh", {"-c", script}, std::chrono::milliseconds(200));
        });
        EXPECT_TRUE(slow.timed_out) << script;
        EXPECT_EQ(slow.status, -1) << script;
    }
    // Nothing is left to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(FindOnPath, TheFirstExecutableFileInOrder) {
    char pattern[] = "/tmp/find-on-path-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    for (const char* dir : {"/a", "/b", "/c", "/c/java"})
        ::mkdir((root + dir).c_str(), 0755);
    auto write = [](const std::string& path, mode_t mode) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
        ASSERT_TRUE(fd.valid());
    };
    write(root + "/a/java", 0644); // not executable
    write(root + "/b/java", 0755);
    EXPECT_EQ(find_on_path("java", root + "/c:" + root + "/a:" + root + "/b"), root + "/b/java");
    EXPECT_EQ(find_on_path("java", root + "/c:" + root + "/a"), std::nullopt);
    EXPECT_EQ(find_on_path("java", ""), std::nullopt);
    for (const char* file : {"/a/java", "/b/java"})
        ::unlink((root + file).c_str());
    for (const char* dir : {"/c/java", "/c", "/b", "/a", ""})
        ::rmdir((root + dir).c_str());
}

} // namespace
} // namespace brenmar::util
