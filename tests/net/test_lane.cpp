// The lanes as the built program runs them: over HTTPS the transfers are spread over up to four
// lanes, and together they stay within the open-files limit.

#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;
using net::meta::LoaderType;
using test::MetadataWorld;

// A server profile of more libraries than a limit of 512 open files has room for, over HTTPS,
// under a limit the program cannot raise: the lanes share the room among them, so the downloads
// wait their turn instead of failing for want of sockets and files.
TEST(Lanes, TogetherTheyStayWithinTheOpenFilesLimit) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one lane, with nothing to share";
    constexpr int LIBRARIES = 600;
    MetadataWorld world(MetadataWorld::Transport::Https);
    test::TempDir tmp;
    const std::string profile_path = "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json";
    auto profile =
        nlohmann::ordered_json::parse(world.loader_launch_json(LoaderType::Fabric, "1.20.1", "0.16.0", true).dump());
    const std::string jar = test::make_jar("Manifest-Version: 1.0\r\n\r\n");
    for (int i = 0; i < LIBRARIES; ++i) {
        std::string name = "test.many:lib" + std::to_string(i) + ":1";
        profile["libraries"].push_back({{"name", name}, {"url", world.maven_url()}});
        world.server().serve("/maven/" + MetadataWorld::maven_path(name), jar, "application/java-archive");
    }
    world.server().serve(profile_path, profile.dump());
    const fs::path srv = tmp.path() / "srv";
    auto o = test::installer_options(world, tmp.path(), tmp.path(),
                                     {"--nofile=512:512", BRENMAR_BINARY, "server", "-m", "1.20.1", "--loader-version",
                                      "0.16.0", "-d", srv.string()});
    o.program = "/usr/bin/prlimit";
    o.timeout = std::chrono::seconds(120);
    auto r = test::run_process(o);
    ASSERT_EQ(r.status, 0) << r.err;
    int stored = 0;
    for (const auto& entry : fs::recursive_directory_iterator(srv / "libraries" / "test" / "many"))
        stored += entry.is_regular_file();
    EXPECT_EQ(stored, LIBRARIES);
}

} // namespace
} // namespace brenmar::net
