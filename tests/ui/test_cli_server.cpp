// A server's life after its first install, as an admin meets it through the built program: loader
// updates through `run`, restarts, failures of the libraries' checks, a start without the
// network, and the plan of --dry-run. Against the metadata world, over HTTP and HTTPS.

#include "actions/install_record.hpp"
#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brenmar::ui::cli {
namespace {

namespace fs = std::filesystem;
using test::MetadataWorld;
using test::ProcessResult;
using test::read_file;
using test::tree;
using test::write_file;

const std::string LOADER_15 = "libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
const std::string LOADER_16 = "libraries/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar";
const std::string ASM = "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar";

class ServerLife : public ::testing::TestWithParam<MetadataWorld::Transport> {
  protected:
    ServerLife() : world(std::make_unique<MetadataWorld>(GetParam())) {
        fs::create_directories(home);
        fs::create_directories(work);
        // A java that records its arguments and ends with 0.
        write_file(java, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + started.string() + "'\n");
        fs::permissions(java, fs::perms::owner_all);
        // Its home's release file says it can run the game.
        write_file(tmp.path() / "release", "JAVA_VERSION=\"17.0.9\"\n");
    }

    test::ProcessOptions options(std::vector<std::string> args) const {
        return test::installer_options(*world, home, work, std::move(args));
    }
    ProcessResult installer(const test::ProcessOptions& o) {
        auto r = test::run_process(o);
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    ProcessResult installer(std::vector<std::string> args) { return installer(options(std::move(args))); }
    std::vector<std::string> server(std::vector<std::string> more) {
        std::vector<std::string> args = {"server", "-m", "1.20.1", "-d", srv.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> run_args(std::vector<std::string> more = {}) {
        auto args = server(std::move(more));
        args.insert(args.end(), {"run", "--java", java.string()});
        return args;
    }
    std::vector<std::string> jar_requests() {
        std::vector<std::string> jars;
        for (const auto& path : world->server().requests())
            if (path.ends_with(".jar")) jars.push_back(path);
        return jars;
    }

    std::unique_ptr<MetadataWorld> world;
    test::TempDir tmp;
    fs::path home = tmp.path() / "home", work = tmp.path() / "work", srv = tmp.path() / "srv";
    fs::path java = tmp.path() / "java", started = tmp.path() / "started.txt";
};

// A loader update through `run` reaches Java: the real JVM starts the new loader's jar, the old
// loader's files are gone, and files the admin put under libraries/, mods/ and world/ stay.
TEST_P(ServerLife, ALoaderUpdateThroughRunReachesJava) {
    const fs::path classes = tmp.path() / "classes";
    const std::string src = std::string(BRENMAR_SOURCE_DIR) + "/tests/actions/java/test/server/LoaderMain.java";
    auto [javac_status, javac_out] = test::run_tool({"javac", "-d", classes.string(), src});
    ASSERT_EQ(javac_status, 0) << javac_out;
    for (const std::string version : {"0.15.11", "0.16.0"}) {
        const std::string jar =
            test::make_jar("Manifest-Version: 1.0\r\nMain-Class: test.server.LoaderMain\r\n\r\n",
                           {{"test/server/LoaderMain.class", read_file(classes / "test/server/LoaderMain.class")},
                            {"loader-version.txt", version + "\n"}});
        const std::string path = "/maven/" + (version == "0.16.0" ? LOADER_16 : LOADER_15).substr(10);
        world->server().serve(path, jar, "application/java-archive");
        world->server().serve(path + ".sha1", MetadataWorld::sha1_hex(jar), "text/plain");
    }

    auto r = installer(server({"--loader-version", "0.15.11", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(srv / "libraries/my-own/extra.jar", "planted");
    write_file(srv / "mods/some-mod.jar", "mod");
    write_file(srv / "world/level.dat", "world");

    auto o = options(server({"--loader-version", "0.16.0", "run"}));
    o.timeout = std::chrono::seconds(60);
    r = installer(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("loader=0.16.0\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("loader-jar=file:" + fs::canonical(srv).string() + "/" + LOADER_16 + "\n"));
    EXPECT_THAT(r.err, testing::HasSubstr("Installed Brenmar Server for Minecraft 1.20.1 using Fabric Loader 0.16.0"));
    EXPECT_FALSE(fs::exists(srv / LOADER_15));
    EXPECT_FALSE(fs::exists(srv / "libraries/net/fabricmc/fabric-loader/0.15.11"));
    EXPECT_EQ(read_file(srv / "libraries/my-own/extra.jar"), "planted");
    EXPECT_EQ(read_file(srv / "mods/some-mod.jar"), "mod");
    EXPECT_EQ(read_file(srv / "world/level.dat"), "world");
    EXPECT_EQ(actions::install_record::read(srv).value().loader, "0.16.0");
}

// `run` without --loader-version over an older install starts it as it is and names the newer
// stable loader, with and without a record (the launch jar's class path then tells).
TEST_P(ServerLife, RunWithoutALoaderVersionKeepsTheInstalledOne) {
    auto r = installer(server({"--loader-version", "0.15.11", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (bool record : {true, false}) {
        SCOPED_TRACE(record ? "with a record" : "without a record");
        if (!record) fs::remove(srv / actions::install_record::FILE_NAME);
        world->server().clear_requests();
        r = installer(run_args());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(jar_requests(), testing::IsEmpty());
        EXPECT_THAT(world->server().requests(), testing::Not(testing::Contains(testing::HasSubstr("/server/json"))));
        EXPECT_THAT(r.err, testing::HasSubstr("fabric-loader 0.15.11 is installed; 0.16.0 is the newest: add "
                                              "--loader-version 0.16.0 to update\n"));
        EXPECT_THAT(r.err, testing::HasSubstr("Starting the installed server: Minecraft 1.20.1 with Fabric Loader "
                                              "0.15.11\n"));
        EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("successfully installed")));
        EXPECT_EQ(read_file(started),
                  "[-jar]\n[" + fs::canonical(srv).string() + "/fabric-server-launch.jar]\n[nogui]\n");
    }
    // The newest named: installed, then started.
    r = installer(run_args({"--loader-version", "0.16.0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr("Brenmar has been successfully installed."));
    EXPECT_TRUE(fs::exists(srv / LOADER_16));
    // No record named the old loader any more: it is not this run's to remove.
    EXPECT_TRUE(fs::exists(srv / LOADER_15));
}

// A library whose bytes do not match its published SHA-1, and a page in place of a jar whose
// repository publishes no checksum: the run fails naming the library, and nothing is stored under
// its name nor left as a temporary file.
TEST_P(ServerLife, ALibraryThatFailsItsCheckIsNeverStored) {
    const std::string other = test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"evil", "x"}});
    const std::string published = MetadataWorld::sha1_hex(world->library_jar("org.ow2.asm:asm:9.6"));
    world->server().serve("/maven/" + ASM.substr(10), other, "application/java-archive");
    auto r = installer(server({}));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                testing::HasSubstr(test::ERROR_PREFIX + "Failed to download libraries: org.ow2.asm:asm:9.6 from "));
    EXPECT_THAT(r.err, testing::HasSubstr("has SHA-1 " + MetadataWorld::sha1_hex(other) +
                                          ", but its repository publishes " + published + "\n"));
    EXPECT_FALSE(fs::exists(srv / ASM));
    EXPECT_THAT(test::temporary_files(srv), testing::IsEmpty());

    world->server().serve("/maven/" + ASM.substr(10) + ".sha1", "", "text/plain", 404);
    world->server().serve("/maven/" + ASM.substr(10), "<html>moved</html>", "text/html");
    r = installer(server({}));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::HasSubstr("is not a jar (no zip end record), and its repository publishes no "
                                          "checksum to tell\n"));
    EXPECT_FALSE(fs::exists(srv / ASM));
    EXPECT_THAT(test::temporary_files(srv), testing::IsEmpty());
}

// With the servers gone, an installed server still starts from its record, its files' sizes
// checked (and their SHA-1s with --verify); without a usable record, or when the servers answer
// with an error status, the run fails as before.
TEST_P(ServerLife, AnInstalledServerRestartsWithoutTheNetwork) {
    auto r = installer(server({"--loader-version", "0.16.0", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;

    // A status is an answer, not an outage.
    world->server().serve("/mirror/mc-versions/version_manifest.json", "busy", "text/plain", 503);
    r = installer(run_args());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(started));

    const auto offline = options(run_args());
    world.reset(); // nothing listens at its port any more
    r = installer(offline);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(started), "[-jar]\n[" + fs::canonical(srv).string() + "/fabric-server-launch.jar]\n[nogui]\n");
    // The banner, the warning, and the Java: an install without run left no note of the Java the
    // game needs, so any Java found goes, with a warning.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr("The install record does not say which Java Minecraft 1.20.1 needs"));
    EXPECT_THAT(r.err,
                testing::HasSubstr("Java 17 (" + fs::canonical(tmp.path()).string() + ") for Minecraft 1.20.1\n"));
    EXPECT_THAT(r.err, testing::HasSubstr("The servers were not reached (could not connect to "));
    EXPECT_THAT(r.err, testing::HasSubstr("); starting the installed server as its record lists it: Minecraft 1.20.1 "
                                          "with Fabric Loader 0.16.0\n"));

    // A library changed in place keeps its size: only --verify finds it.
    fs::remove(started);
    std::string jar = read_file(srv / ASM);
    jar[jar.size() / 2] ^= 0x01;
    write_file(srv / ASM, jar);
    auto verify = offline;
    verify.args.push_back("--verify");
    r = installer(verify);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::HasSubstr(test::ERROR_PREFIX + "could not connect to "));
    EXPECT_FALSE(fs::exists(started));
    r = installer(offline);
    EXPECT_EQ(r.status, 0) << r.err;

    // Another loader asked for, a library missing, or no record: not what was asked, fails.
    auto other_loader = offline;
    other_loader.args.insert(other_loader.args.begin() + 5, {"--loader-version", "0.15.11"});
    EXPECT_EQ(installer(other_loader).status, 1);
    fs::remove(srv / ASM);
    EXPECT_EQ(installer(offline).status, 1);
    fs::remove(srv / actions::install_record::FILE_NAME);
    EXPECT_EQ(installer(offline).status, 1);
}

// The record names where each library came from, so a loader update asks for their checksum files
// with the first documents: the version details (which the loader profile waits for) answer only
// once the recorded ones have been asked for (or after 5 s). The profile still decides: the old
// loader's checksum is asked for and not used, the new loader's is asked for once the profile names
// it, and the old loader's jar is removed.
TEST_P(ServerLife, ALoaderUpdateAsksForTheRecordedChecksumsWithTheFirstDocuments) {
    auto r = installer(server({"--loader-version", "0.15.11"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto record = actions::install_record::read(srv).value();
    std::vector<std::string> recorded;
    for (const auto& lib : record.libraries) {
        EXPECT_TRUE(lib.url.ends_with(lib.file.path.substr(std::string("libraries").size()))) << lib.url;
        recorded.push_back("/maven" + lib.file.path.substr(std::string("libraries").size()) + ".sha1");
    }
    ASSERT_FALSE(recorded.empty());
    auto early = std::make_shared<std::atomic<bool>>(false);
    world->server().handle("/mirror/details/1.20.1.json", [this, recorded, early, body = world->details_json("1.20.1")](
                                                              const httplib::Request&, httplib::Response& res) {
        *early = test::eventually([&] {
            auto seen = world->server().requests();
            return std::all_of(recorded.begin(), recorded.end(), [&](const std::string& path) {
                return std::find(seen.begin(), seen.end(), path) != seen.end();
            });
        });
        res.set_content(body, "application/json");
    });
    world->server().clear_requests();
    r = installer(server({"--loader-version", "0.16.0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(*early) << "the details were answered before the recorded checksums were asked for";
    const auto seen = world->server().requests();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/maven" + LOADER_16.substr(9) + ".sha1"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/maven" + LOADER_15.substr(9) + ".sha1"), 1);
    EXPECT_FALSE(fs::exists(srv / LOADER_15));
    EXPECT_EQ(actions::install_record::read(srv).value().loader, "0.16.0");
}

// A run killed (SIGKILL) after its downloads, while server.jar is on its way and before the old
// loader's files are removed, leaves the previous record; the next run finishes the job.
TEST_P(ServerLife, AnInstallKilledBeforeItsPruneIsFinishedByTheNextRun) {
    auto r = installer(server({"--loader-version", "0.15.11", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(srv / "server.jar");
    auto gate = test::hold(world->server(), "/mirror/jars/1.20.1/server.jar", world->game_jar("1.20.1", true), 0);
    struct Release {
        std::shared_ptr<test::Gate> gate;
        ~Release() { gate->open(); }
    } release{gate};
    auto o = options(server({"--loader-version", "0.16.0", "--download-minecraft"}));
    o.while_running = [&](pid_t pid) {
        EXPECT_TRUE(gate->wait_arrivals(1)) << "server.jar was not asked for";
        // server.jar is asked for with the libraries; the kill comes once they are in place.
        EXPECT_TRUE(test::eventually([&] { return fs::exists(srv / LOADER_16); })) << "the new loader did not land";
        ::kill(pid, SIGKILL);
    };
    r = installer(o);
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    gate->open();
    EXPECT_TRUE(fs::exists(srv / LOADER_16));
    EXPECT_TRUE(fs::exists(srv / LOADER_15));
    EXPECT_EQ(actions::install_record::read(srv).value().loader, "0.15.11");

    r = installer(run_args({"--loader-version", "0.16.0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(srv / LOADER_15));
    EXPECT_EQ(actions::install_record::read(srv).value().loader, "0.16.0");
    EXPECT_THAT(test::temporary_files(srv), testing::IsEmpty());
}

// --dry-run resolves, reads and tells; the tree is the same byte for byte afterwards, and the
// install that follows does what the plan said.
TEST_P(ServerLife, ADryRunChangesNothingAndTellsTheTruth) {
    auto r = installer(server({"--loader-version", "0.15.11", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string damaged = read_file(srv / ASM);
    damaged[0] ^= 0x01;
    write_file(srv / ASM, damaged);
    const auto before = tree(tmp.path());

    world->server().clear_requests();
    r = installer(server({"--loader-version", "0.16.0", "--download-minecraft", "--dry-run", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(tmp.path()), before);
    EXPECT_THAT(jar_requests(), testing::IsEmpty());
    auto plan = nlohmann::json::parse(r.out);
    EXPECT_EQ(plan["download"], nlohmann::json({ASM, LOADER_16}));
    EXPECT_EQ(plan["reuse"].size(), 2u);
    EXPECT_EQ(plan["remove"], nlohmann::json({LOADER_15}));
    EXPECT_EQ(plan["server_jar"], "reuse");
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";

    r = installer(server({"--loader-version", "0.16.0", "--dry-run"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(tmp.path()), before);
    EXPECT_THAT(r.out, testing::HasSubstr("  download " + ASM + "\n  download " + LOADER_16 + "\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("  remove   " + LOADER_15 + "\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("leave server.jar alone"));
    EXPECT_THAT(r.out, testing::HasSubstr("2 to download, 2 to reuse, 1 to remove"));

    // A folder that does not exist yet stays so.
    r = installer({"server", "-m", "1.20.1", "-d", (tmp.path() / "new").string(), "--dry-run", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "new"));
    EXPECT_EQ(nlohmann::json::parse(r.out)["download"].size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(r.out)["server_jar"], "none");

    world->server().clear_requests();
    r = installer(server({"--loader-version", "0.16.0", "--download-minecraft"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(jar_requests(),
                testing::UnorderedElementsAre("/maven/" + ASM.substr(10), "/maven/" + LOADER_16.substr(10)));
    EXPECT_FALSE(fs::exists(srv / LOADER_15));

    EXPECT_EQ(installer(server({"--json"})).status, 2) << "--json needs --dry-run";
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerLife,
                         testing::Values(MetadataWorld::Transport::Http, MetadataWorld::Transport::Https),
                         [](const auto& info) {
                             return info.param == MetadataWorld::Transport::Http ? "Http" : "Https";
                         });

} // namespace
} // namespace brenmar::ui::cli
