// Which temporary names the program may take for another run's leftovers.

#include "temp_files.hpp"

#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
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

// Where the file system cannot swap two folders in one step (RENAME_EXCHANGE refused, as some
// network and FUSE file systems do; a preloaded shim refuses it here), version folders are
// replaced all the same: the old one moved aside, the new one put in its place, the old one
// removed, and no temporary name left.
TEST(FolderExchange, WithoutRenameExchangeFoldersAreStillReplaced) {
    namespace fs = std::filesystem;
    brenmar::test::MetadataWorld world;
    brenmar::test::TempDir tmp;
    const fs::path loc = tmp.path() / "game", refusals = tmp.path() / "refused.txt";
    const std::string game_id = "1.20.1-vanilla", loader_id = "fabric-loader-0.16.0-1.20.1";
    for (const auto& id : {game_id, loader_id}) {
        fs::create_directories(loc / "versions" / id);
        brenmar::test::write_file(loc / "versions" / id / "stale.txt", "from before");
    }
    auto options = brenmar::test::installer_options(
        world, tmp.path(), tmp.path(),
        {"client", "-m", "1.20.1", "--loader-version", "0.16.0", "-d", loc.string(), "-p", "false"});
    options.env.emplace_back("LD_PRELOAD", BRENMAR_NO_EXCHANGE);
    options.env.emplace_back("NO_EXCHANGE_LOG", refusals.string());
    // A sanitizer's runtime wants to come first; the shim only wraps one call.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    auto r = brenmar::test::run_process(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(brenmar::test::lines(brenmar::test::read_file(refusals)).size(), 2u) << "the shim refused no exchange";
    EXPECT_THAT(brenmar::test::names_in(loc / "versions"), testing::ElementsAre(game_id, loader_id));
    EXPECT_THAT(brenmar::test::names_in(loc / "versions" / game_id), testing::ElementsAre(game_id + ".json"));
    EXPECT_THAT(brenmar::test::names_in(loc / "versions" / loader_id), testing::ElementsAre(loader_id + ".json"));
    EXPECT_EQ(brenmar::test::read_file(loc / "versions" / game_id / (game_id + ".json")),
              world.game_launch_json("1.20.1"));
    EXPECT_THAT(brenmar::test::temporary_files(tmp.path()), testing::IsEmpty());
}

} // namespace
