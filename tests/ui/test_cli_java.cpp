// The built program choosing, listing and refusing Java, with stand-in Java homes, against the
// metadata world on 127.0.0.1.

#include "support/installer_run.hpp"
#include "support/java_home.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace brenmar::test {
namespace {

namespace fs = std::filesystem;

// A folder of installations (8 and 17 with release files, 21 without), a link to the 17, and a
// search path whose java is the 8 through a link, as update-alternatives makes it.
class CliJava : public InstallerRun {
  protected:
    CliJava() {
        make_java_home(jvm / "jdk-08", {.release = "1.8.0_392", .vendor = "Old Vendor"});
        make_java_home(jvm / "jdk-17", {.release = "17.0.9"});
        make_java_home(jvm / "jdk-21", {.release = std::nullopt, .answers = "21.0.2", .vendor = "Probe Vendor"});
        fs::create_directory_symlink(jvm / "jdk-17", jvm / "default-java");
        fs::create_directories(bin);
        fs::create_symlink(jvm / "jdk-08/bin/java", bin / "java");
        jdk8 = fs::canonical(jvm / "jdk-08");
        jdk17 = fs::canonical(jvm / "jdk-17");
        jdk21 = fs::canonical(jvm / "jdk-21");
    }
    ProcessResult run(std::vector<std::string> args, const std::string& path = {}) {
        ProcessOptions o = options(std::move(args));
        o.env.emplace_back("BRENMAR_JAVA_DIRS", jvm.string());
        // The stand-ins' shell needs its tools; the search path's first java is the test's.
        o.env.emplace_back("PATH", path.empty() ? bin.string() + ":/usr/bin:/bin" : path);
        return installer(o);
    }
    std::string last_line(const std::string& err) {
        auto all = lines(err);
        return all.empty() ? std::string() : all.back();
    }
    fs::path jvm = tmp.path() / "jvm", bin = tmp.path() / "bin", srv = tmp.path() / "srv";
    fs::path jdk8, jdk17, jdk21;
};

TEST_F(CliJava, TheListingWithAndWithoutJson) {
    auto plain = run({"java"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(lines(plain.out),
                testing::ElementsAre("Java installations found (path, major, vendor, where):",
                                     testing::MatchesRegex("  " + jdk8.string() + " +8  Old Vendor +PATH"),
                                     testing::MatchesRegex("  " + jdk17.string() + " +17  Stand-in Vendor +folder"),
                                     testing::MatchesRegex("  " + jdk21.string() + " +21  Probe Vendor +folder")));
    EXPECT_EQ(probes_of(jdk21), 1);
    EXPECT_EQ(probes_of(jdk17) + probes_of(jdk8), 0);

    // With a game version: which can run it, and the one server run would start.
    auto needs = run({"java", "-m", "1.20.1"});
    ASSERT_EQ(needs.status, 0) << needs.err;
    EXPECT_THAT(lines(needs.out),
                testing::ElementsAre(testing::_, testing::MatchesRegex("  " + jdk8.string() + " .*PATH  too old"),
                                     testing::MatchesRegex("\\* " + jdk17.string() + " .*folder  can run it"),
                                     testing::MatchesRegex("  " + jdk21.string() + " .*folder  can run it"),
                                     "Minecraft 1.20.1 needs Java 17 or newer. server run would start " +
                                         jdk17.string() + "/bin/java (marked *)."));

    auto json = run({"java", "--json", "-m", "b1.7.3"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto document = nlohmann::ordered_json::parse(json.out);
    ASSERT_EQ(document["java"].size(), 3u) << json.out;
    EXPECT_EQ(document["java"][0], nlohmann::ordered_json::parse(nlohmann::ordered_json{
                                       {"path", jdk8.string()},
                                       {"program", (bin / "java").string()},
                                       {"major", 8},
                                       {"version", "1.8.0_392"},
                                       {"vendor", "Old Vendor"},
                                       {"source", "PATH"},
                                       {"probed", false},
                                       {"suits", true},
                                       {"chosen", true}}.dump()));
    EXPECT_EQ(document["java"][2]["probed"], true);
    EXPECT_EQ(document["minecraft"],
              (nlohmann::ordered_json{{"version", "b1.7.3"}, {"needs", 8}, {"chosen", jdk8.string()}}));
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);

    auto none = run({"java", "--json"}, (tmp.path() / "empty").string());
    ASSERT_EQ(none.status, 0) << none.err;
    // Without the search path's java the 8 is listed as the folder's.
    auto sources = nlohmann::ordered_json::parse(none.out)["java"];
    ASSERT_EQ(sources.size(), 3u) << none.out;
    EXPECT_EQ(sources[1]["path"], jdk8.string());
    EXPECT_EQ(sources[1]["source"], "folder");

    auto unknown = run({"java", "-m", "9.9.9"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, testing::HasSubstr("9.9.9"));
}

// server run: the search path's 8 is passed over for the folder's 17; a --java too old is refused
// before anything is installed, unless --ignore-java-version.
TEST_F(CliJava, ServerRunChoosesOrRefuses) {
    auto chosen = run({"server", "-m", "1.20.1", "-d", srv.string(), "run"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_THAT(chosen.err, testing::HasSubstr("Java 17 (" + jdk17.string() + ") for Minecraft 1.20.1\n"));
    EXPECT_TRUE(fs::exists(jdk17 / "run"));
    EXPECT_FALSE(fs::exists(jdk8 / "run"));

    const fs::path fresh = tmp.path() / "fresh";
    world.server().clear_requests();
    auto refused = run({"server", "-m", "1.20.1", "-d", fresh.string(), "run", "--java", (jvm / "jdk-08").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(last_line(refused.err),
                testing::StartsWith(ERROR_PREFIX + (jvm / "jdk-08").string() +
                                    " is Java 8; Minecraft 1.20.1 needs Java 17 or newer. Found: " + jdk17.string() +
                                    " (17), " + jdk21.string() + " (21). Pass --java PATH"));
    EXPECT_FALSE(fs::exists(fresh / "fabric-server-launch.jar")) << "refused before the installation";
    // No library or jar was downloaded.
    for (const auto& path : world.server().requests()) {
        EXPECT_THAT(path, testing::Not(testing::StartsWith("/maven/")));
        EXPECT_THAT(path, testing::Not(testing::StartsWith("/mirror/jars/")));
    }
    EXPECT_FALSE(fs::exists(jdk8 / "run"));

    auto forced = run({"server", "-m", "1.20.1", "-d", fresh.string(), "run", "--java", (jvm / "jdk-08").string(),
                       "--ignore-java-version"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_THAT(forced.err, testing::HasSubstr("Java 8 (" + jdk8.string() +
                                               ") for Minecraft 1.20.1, which needs Java 17 or newer; starting it as "
                                               "--ignore-java-version asks"));
    EXPECT_TRUE(fs::exists(jdk8 / "run"));
}

// A run notes the Java the game needs in the install record; a start without the network goes by
// it, and refuses a Java too old as a run with the network does.
TEST_F(CliJava, AStartWithoutTheNetworkGoesByTheRecordedNeed) {
    auto online = run({"server", "-m", "1.20.1", "-d", srv.string(), "run"});
    ASSERT_EQ(online.status, 0) << online.err;
    auto record = nlohmann::ordered_json::parse(read_file(srv / ".brenmar-install.json"));
    EXPECT_EQ(record["java_major"], 17);
    fs::remove(jdk17 / "run");

    auto offline = [&](std::vector<std::string> args) {
        ProcessOptions o = options(std::move(args));
        o.env.emplace_back("BRENMAR_JAVA_DIRS", jvm.string());
        o.env.emplace_back("PATH", bin.string() + ":/usr/bin:/bin");
        // Nothing listens on port 1.
        for (const char* name : {"BRENMAR_MANIFEST_URL", "BRENMAR_META_URL", "BRENMAR_MAVEN_URL"})
            o.env.emplace_back(name, "http://127.0.0.1:1/");
        return installer(o);
    };
    auto chosen = offline({"server", "-m", "1.20.1", "-d", srv.string(), "run"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_THAT(chosen.err, testing::HasSubstr("Java 17 (" + jdk17.string() + ") for Minecraft 1.20.1\n"));
    EXPECT_THAT(chosen.err, testing::Not(testing::HasSubstr("does not say which Java")));
    EXPECT_TRUE(fs::exists(jdk17 / "run"));

    auto refused = offline({"server", "-m", "1.20.1", "-d", srv.string(), "run", "--java", (jvm / "jdk-08").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(last_line(refused.err), testing::HasSubstr(" is Java 8; Minecraft 1.20.1 needs Java 17 or newer."));
    EXPECT_FALSE(fs::exists(jdk8 / "run"));
}

TEST_F(CliJava, NoJavaAtAll) {
    fs::remove_all(jvm);
    auto r = run({"server", "-m", "1.20.1", "-d", srv.string(), "run"}, (tmp.path() / "empty").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(last_line(r.err),
                testing::StartsWith(ERROR_PREFIX + "No Java was found; Minecraft 1.20.1 needs Java 17 or newer. "
                                                   "Pass --java PATH"));
    EXPECT_FALSE(fs::exists(srv / "fabric-server-launch.jar"));
}

// start.sh starts the Java that run would, with the same arguments, in the server folder; the unit
// runs start.sh.
TEST_F(CliJava, TheStartScriptRunsTheServerAsRunWould) {
    auto ran = run({"server", "-m", "1.20.1", "-d", srv.string(), "run", "--args", "-Xmx1G -Dx=1"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    auto by_run = lines(read_file(jdk17 / "run"));
    fs::remove(jdk17 / "run");

    auto wrote = run({"server", "-m", "1.20.1", "-d", srv.string(), "--systemd-unit", "--args", "-Xmx1G -Dx=1"});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_TRUE(fs::exists(srv / "brenmar-server.service"));
    EXPECT_THAT(read_file(srv / "brenmar-server.service"),
                testing::HasSubstr("\nExecStart=\"" + fs::canonical(srv).string() + "/start.sh\"\n"));
    EXPECT_FALSE(fs::exists(jdk17 / "run")) << "writing the script starts no Java";

    auto [status, out] = run_tool({(srv / "start.sh").string()}, tmp.path());
    EXPECT_EQ(status, 0) << out;
    auto by_script = lines(read_file(jdk17 / "run"));
    ASSERT_EQ(by_run.size(), by_script.size());
    // The same but for the process id on the first line.
    EXPECT_EQ(std::vector<std::string>(by_run.begin() + 1, by_run.end()),
              std::vector<std::string>(by_script.begin() + 1, by_script.end()));

    // Without the option a later install leaves them as they are.
    write_file(srv / "start.sh", "#!/bin/sh\n# mine\n");
    auto again = run({"server", "-m", "1.20.1", "-d", srv.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(srv / "start.sh"), "#!/bin/sh\n# mine\n");
}

} // namespace
} // namespace brenmar::test
