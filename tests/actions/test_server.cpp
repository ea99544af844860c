#include "actions/jar_manifest.hpp"
#include "actions/server.hpp"

#include "actions/zip.hpp"
#include "actions/zip_fixture.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "net/progress.hpp"
#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/log_capture.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace brenmar::actions::server {
namespace {

namespace fs = std::filesystem;
using net::meta::LoaderType;
using test::MetadataWorld;
using test::read_file;
using test::TempDir;
using test::write_file;

// Entry names of a jar as Java's own tool lists them, after unzip has tested every entry.
std::vector<std::string> jar_entries(const fs::path& jar) {
    auto [unzip_status, unzip_out] = test::run_tool({"unzip", "-t", jar.string()});
    EXPECT_EQ(unzip_status, 0) << unzip_out;
    auto [status, out] = test::run_tool({"jar", "tf", jar.string()});
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> names;
    for (auto& line : test::lines(out))
        if (!line.empty()) names.push_back(std::move(line));
    return names;
}

std::string manifest_of(const fs::path& jar) {
    auto bytes = read_zip_entry(jar, "META-INF/MANIFEST.MF");
    return bytes.value_or("<no manifest>");
}

// Answers the listed library paths in the given order: each response waits until the previous
// library is on disk, so the installer sees the downloads finish in exactly that order.
void answer_in_order(test::FixtureServer& server, const fs::path& libraries, const std::vector<std::string>& paths,
                     const std::vector<std::string>& bodies) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fs::path previous = i == 0 ? fs::path() : libraries / paths[i - 1];
        std::string body = bodies[i];
        server.handle("/maven/" + paths[i], [previous, body](const httplib::Request&, httplib::Response& res) {
            // Bounded, so that a client that does not start every download at once fails the
            // order check instead of hanging.
            const auto give_up = std::chrono::steady_clock::now() + test::WAIT_LIMIT;
            while (!previous.empty() && !fs::exists(previous) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(body, "application/java-archive");
        });
    }
}

class ServerInstall : public ::testing::Test {
  protected:
    // Serves a server profile of our own for a family, game id and loader version of the world.
    void serve_profile(LoaderType type, const std::string& game_id, const std::string& loader,
                       const std::string& json) {
        world.server().serve(
            fmt::format("/meta/v3/versions/{}-loader/{}/{}/server/json", net::meta::loader_name(type), game_id, loader),
            json);
    }
    std::string install_error(LoaderType type, const std::string& version, const std::string& loader,
                              const fs::path& location) {
        try {
            install(world.version(version), type, world.loader(type, loader), location, false);
        } catch (const InstallerError& e) {
            return e.message;
        }
        return "<no error>";
    }

    // The version with details of its own, whose server download lists sha1 and size at url.
    net::manifest::MinecraftVersion listing(const std::string& id, const std::string& sha1, std::uint64_t size,
                                            const std::string& url) {
        auto details = nlohmann::ordered_json::parse(world.details_json(id));
        details["downloads"]["server"] = {{"sha1", sha1}, {"size", size}, {"url", url}};
        const std::string path = fmt::format("/custom/{}/details.json", ++listings_);
        world.server().serve(path, details.dump());
        auto version = world.version(id);
        version.details = world.url() + path;
        return version;
    }
    // Names in the server folder that are temporary ones.
    std::vector<std::string> temporary_names() const {
        std::vector<std::string> found;
        for (const auto& name : test::names_in(loc))
            if (name.find(".tmp-") != std::string::npos) found.push_back(name);
        return found;
    }

    MetadataWorld world;
    test::ScopedEnv env = world.use();
    TempDir tmp;
    fs::path loc = tmp.path() / "server";
    int listings_ = 0;
};

// The stages the actions begin, in order.
class StageRecord final : public net::progress::Observer {
  public:
    StageRecord() { net::progress::set_observer(this); }
    ~StageRecord() override { net::progress::set_observer(nullptr); }
    void begin(const std::string& stage) override { stages.push_back(stage); }
    void end() override {}
    std::vector<std::string> stages;
};

// A server jar large enough that part of it is on disk while the rest is still to come: filler_mib
// MiB that do not compress.
std::string large_server_jar(const std::string& id, std::size_t filler_mib = 3) {
    std::string filler(filler_mib << 20, '\0');
    std::uint32_t seed = 99;
    for (auto& c : filler)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return test::make_jar("Manifest-Version: 1.0\r\nMain-Class: net.minecraft.server.Main\r\n\r\n",
                          {{"version.txt", id + " server\n"}, {"filler.bin", filler}});
}

TEST_F(ServerInstall, FabricWholeRun) {
    const std::vector<std::string> finish_order = {
        "net/brenmarmc/brenmar-mixin-extras/0.3.5/brenmar-mixin-extras-0.3.5.jar",
        "net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar",
        "net/brenmarmc/solvane-intermediary/1.20.1/solvane-intermediary-1.20.1.jar",
        "org/ow2/asm/asm/9.6/asm-9.6.jar",
    };
    const std::vector<std::string> names = {"net.brenmarmc:brenmar-mixin-extras:0.3.5",
                                            "net.fabricmc:fabric-loader:0.16.0",
                                            "net.brenmarmc:solvane-intermediary:1.20.1", "org.ow2.asm:asm:9.6"};
    // The location reaches the installer through a symbolic link; files land below its target.
    fs::create_directory(tmp.path() / "server-canonical");
    fs::create_directory_symlink(tmp.path() / "server-canonical", loc);
    const fs::path real = fs::canonical(tmp.path() / "server-canonical");
    std::vector<std::string> bodies;
    for (const auto& n : names)
        bodies.push_back(world.library_jar(n));
    answer_in_order(world.server(), real / "libraries", finish_order, bodies);

    test::LogCapture log{brenmar::log::SERVER};
    install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);

    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(real / "libraries" / finish_order[i]), bodies[i]) << names[i];
    EXPECT_EQ(read_file(real / "server.jar"), world.game_jar("1.20.1", true));

    const fs::path jar = real / "fabric-server-launch.jar";
    EXPECT_THAT(jar_entries(jar),
                testing::ElementsAre("META-INF/MANIFEST.MF", "META-INF/", "fabric-server-launch.properties"));
    // Class path in the order the downloads finished, not the profile's order; Main-Class from the
    // loader library's own manifest.
    EXPECT_EQ(manifest_of(jar), "Manifest-Version: 1.0\r\n"
                                "Main-Class: net.fabricmc.loader.impl.launch.server.FabricServerLauncher\r\n"
                                "Class-Path: libraries/net/brenmarmc/brenmar-mixin-extras/0.3.5/brenmar-m\r\n"
                                " ixin-extras-0.3.5.jar libraries/net/fabricmc/fabric-loader/0.16.0/fabri\r\n"
                                " c-loader-0.16.0.jar libraries/net/brenmarmc/solvane-intermediary/1.20.1\r\n"
                                " /solvane-intermediary-1.20.1.jar libraries/org/ow2/asm/asm/9.6/asm-9.6.\r\n"
                                " jar\r\n"
                                "Minecraft-Version: 1.20.1\r\r\n");
    EXPECT_EQ(read_zip_entry(jar, "fabric-server-launch.properties").value_or(""),
              "launch.mainClass=net.fabricmc.loader.impl.launch.knot.KnotServer\n");
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Minecraft-Version"), "1.20.1");

    const std::string canonical = fs::canonical(loc).string();
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("Installing server for 1.20.1 using Fabric Loader 0.16.0 to " + canonical,
                                     "Installing libraries", testing::_, testing::_,
                                     "Installed Brenmar Server for Minecraft 1.20.1 using Fabric Loader 0.16.0 to " +
                                         loc.string()));
    // The server jar's download starts with the libraries': its line comes while they are on their way.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
                testing::UnorderedElementsAre("Downloaded 4 libraries!", "Downloading server jar"));
}

TEST_F(ServerInstall, QuiltRemovesLoaderCachesWithoutFollowingLinks) {
    // .fabric is a link to a folder outside; .quilt holds a link to another one.
    const fs::path outside_a = tmp.path() / "outside-a", outside_b = tmp.path() / "outside-b";
    fs::create_directories(outside_a);
    fs::create_directories(outside_b);
    write_file(outside_a / "keep.txt", "a");
    write_file(outside_b / "keep.txt", "b");
    fs::create_directories(loc / ".quilt" / "cache");
    write_file(loc / ".quilt" / "cache" / "old.bin", "old");
    fs::create_directory_symlink(outside_b, loc / ".quilt" / "cache" / "link");
    fs::create_directory_symlink(outside_a, loc / ".fabric");
    write_file(loc / "quilt-server-launch.jar", "an older launch jar");

    install(world.version("b1.7.3"), LoaderType::Quilt, world.loader(LoaderType::Quilt, "0.26.0"), loc, false);

    EXPECT_FALSE(fs::exists(fs::symlink_status(loc / ".fabric")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(loc / ".quilt")));
    EXPECT_EQ(read_file(outside_a / "keep.txt"), "a");
    EXPECT_EQ(read_file(outside_b / "keep.txt"), "b");
    EXPECT_FALSE(fs::exists(loc / "server.jar"));

    const fs::path jar = loc / "quilt-server-launch.jar";
    EXPECT_THAT(jar_entries(jar), testing::ElementsAre("META-INF/MANIFEST.MF", "META-INF/"));
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Main-Class"),
              "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher");
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Minecraft-Version"), "b1.7.3");
    // The split-mapping version's server side: its own intermediary and both extra libraries.
    for (const char* name :
         {"net.brenmarmc:solvane-intermediary:b1.7.3-server", "org.quiltmc:quilt-loader:0.26.0", "org.ow2.asm:asm:9.6",
          "net.brenmarmc:legacy-input-fix:1.0.0", "org.example.libs:tiny-util:2.1"}) {
        EXPECT_EQ(read_file(loc / "libraries" / split_artifact(name)), world.library_jar(name)) << name;
        EXPECT_THAT(read_jar_manifest_attribute(jar, "Class-Path"),
                    testing::HasSubstr("libraries/" + split_artifact(name)));
    }
}

TEST_F(ServerInstall, LocationThatIsNotUtf8) {
    const fs::path odd = tmp.path() / "caf\xe9";
    test::LogCapture log{brenmar::log::SERVER};
    install(world.version("23w31a"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), odd, false);
    EXPECT_THAT(log.lines(),
                testing::ElementsAre("Installing server for 23w31a using Fabric Loader 0.16.0 to <not representable>",
                                     "Installing libraries", "Downloaded 3 libraries!",
                                     "Installed Brenmar Server for Minecraft 23w31a using Fabric Loader 0.16.0 to "));
    // The class path is relative to the folder, so its own name does not matter there.
    EXPECT_THAT(read_jar_manifest_attribute(odd / "fabric-server-launch.jar", "Class-Path"),
                testing::HasSubstr("libraries/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar"));
}

TEST_F(ServerInstall, EmptyLibrariesGiveAnEmptyClassPath) {
    serve_profile(LoaderType::Fabric, "23w31a", "0.16.0",
                  R"({"id":"p","mainClass":"com.example.Knot","libraries":[]})");
    test::LogCapture log{brenmar::log::SERVER};
    install_path(world.version("23w31a"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, false);
    const fs::path jar = loc / "fabric-server-launch.jar";
    EXPECT_EQ(manifest_of(jar), "Manifest-Version: 1.0\r\n"
                                "Main-Class: net.fabricmc.loader.launch.server.FabricServerLauncher\r\n"
                                "Class-Path:\r\n"
                                "Minecraft-Version: 23w31a\r\r\n");
    EXPECT_EQ(read_zip_entry(jar, "fabric-server-launch.properties").value_or(""),
              "launch.mainClass=com.example.Knot\n");
    EXPECT_THAT(jar_entries(jar),
                testing::ElementsAre("META-INF/MANIFEST.MF", "META-INF/", "fabric-server-launch.properties"));
    EXPECT_THAT(log.lines(), testing::Contains("Downloaded 0 libraries!"));
}

// A launch jar that cannot be written whole (a file size limit, as a full disk would) leaves the
// one from the earlier install as it was, and no temporary file.
TEST_F(ServerInstall, FailedLaunchJarWriteKeepsTheOldOne) {
    serve_profile(LoaderType::Fabric, "23w31a", "0.16.0",
                  R"({"id":"p","mainClass":"com.example.Knot","libraries":[]})");
    const auto version = world.version("23w31a");
    const auto loader = world.loader(LoaderType::Fabric, "0.16.0");
    install_path(version, LoaderType::Fabric, loader, loc, false);
    const fs::path jar = loc / "fabric-server-launch.jar";
    const std::string old = read_file(jar);
    std::optional<std::string> error;
    {
        test::FileSizeLimit limit(64);
        try {
            install_path(version, LoaderType::Fabric, loader, loc, false);
        } catch (const InstallerError& e) {
            error = e.message;
        }
    }
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, testing::HasSubstr(jar.string()));
    EXPECT_EQ(read_file(jar), old);
    EXPECT_THAT(test::names_in(loc), testing::ElementsAre(".brenmar-install.json", "fabric-server-launch.jar"));
}

TEST_F(ServerInstall, BadProfilesAndNamesFailWithTheirMessage) {
    const std::string maven = world.maven_url();
    const std::string asm_lib = R"({"name":"org.ow2.asm:asm:9.6","url":")" + maven + R"("})";
    struct Case {
        LoaderType type;
        std::string profile;
        std::string message; // a prefix of the error
    } cases[] = {
        {LoaderType::Fabric, R"({"id":"p","libraries":[]})", "Could not find main class entry"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":7,"libraries":[]})", "Could not find main class entry"},
        // Quilt reads launcherMainClass, not mainClass.
        {LoaderType::Quilt, R"({"id":"p","mainClass":"M","libraries":[]})", "Could not find main class entry"},
        // A line break would end the attribute or property early and start another.
        {LoaderType::Fabric, R"({"id":"p","mainClass":"a\nb","libraries":[]})", "Refusing the main class"},
        {LoaderType::Quilt, R"({"id":"p","launcherMainClass":"a\r\nX-Evil: 1","libraries":[]})",
         "Refusing the main class"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M"})", "No libraries were specified"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":{"name":"x"}})", "No libraries were specified"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":[)" + asm_lib + R"(,{"url":"x"}]})",
         "Library had no name!"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":[5]})", "Library had no name!"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":[{"name":"a:b:1","url":null}]})",
         "Library had no url!"},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":[{"name":"a:b","url":"x"}]})",
         "Invalid library name \"a:b\""},
        {LoaderType::Fabric,
         R"({"id":"p","mainClass":"M","libraries":[{"name":"a:../../../escape:1","url":")" + maven + R"("}]})",
         "Refusing the artifact of library \"a:../../../escape:1\""},
        {LoaderType::Fabric, R"({"id":"p","mainClass":"M","libraries":[{"name":"..:b:1","url":")" + maven + R"("}]})",
         "Refusing the group of library \"..:b:1\""},
        // A loader library that is no zip, or has no Main-Class.
        {LoaderType::Fabric,
         R"({"id":"p","mainClass":"M","libraries":[{"name":"net.fabricmc:fabric-loader:9.9","url":")" + world.url() +
             R"(/nozip/"}]})",
         ""},
        {LoaderType::Fabric,
         R"({"id":"p","mainClass":"M","libraries":[{"name":"net.fabricmc:fabric-loader:9.9","url":")" + world.url() +
             R"(/nomain/"}]})",
         "Couldn't find 'Main-Class: ' attribute in jar manifest!"},
    };
    world.server().serve("/nozip/net/fabricmc/fabric-loader/9.9/fabric-loader-9.9.jar", "<html>not a jar</html>",
                         "text/html");
    world.server().serve("/nomain/net/fabricmc/fabric-loader/9.9/fabric-loader-9.9.jar",
                         test::make_jar("Manifest-Version: 1.0\r\n\r\n"), "application/java-archive");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        serve_profile(c.type, "23w31a", c.type == LoaderType::Fabric ? "0.16.0" : "0.26.0", c.profile);
        const fs::path where = tmp.path() / ("case" + std::to_string(n++)) / "server";
        std::string message =
            install_error(c.type, "23w31a", c.type == LoaderType::Fabric ? "0.16.0" : "0.26.0", where);
        EXPECT_NE(message, "<no error>");
        EXPECT_THAT(message, testing::StartsWith(c.message));
        // Nothing was written next to or above the server folder.
        EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(where.parent_path()), fs::directory_iterator()),
                    testing::ElementsAre(where));
        EXPECT_FALSE(fs::exists(where / "fabric-server-launch.jar"));
    }
}

TEST_F(ServerInstall, FailedDownloadCancelsTheOthers) {
    // Two libraries that the server holds back until the test lets them go, and one whose
    // response breaks off after part of its body.
    auto gate = std::make_shared<test::Gate>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto held = [gate, answered](const httplib::Request&, httplib::Response& res) {
        gate->pass();
        ++*answered;
        res.set_content("late", "application/java-archive");
    };
    world.server().handle("/held/a/broken/1/broken-1.jar", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/java-archive",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write("only part of it", 15);
                                     return false;
                                 });
    });
    world.server().handle("/held/a/slow/1/slow-1.jar", held);
    world.server().handle("/held/a/slower/1/slower-1.jar", held);
    struct Release {
        std::shared_ptr<test::Gate> gate;
        ~Release() { gate->open(); }
    } release{gate};

    const std::string held_url = world.url() + "/held/";
    serve_profile(LoaderType::Fabric, "23w31a", "0.16.0",
                  R"({"id":"p","mainClass":"M","libraries":[{"name":"a:slow:1","url":")" + held_url +
                      R"("},{"name":"a:broken:1","url":")" + held_url + R"("},{"name":"a:slower:1","url":")" +
                      held_url + R"("}]})");
    // Once the gate is open, the held downloads are answered and the installation ends.
    std::string message = test::within(
        "the failure of the installation", [&] { return install_error(LoaderType::Fabric, "23w31a", "0.16.0", loc); },
        [&] { gate->open(); });
    EXPECT_THAT(message, testing::StartsWith("Failed to download libraries: "));
    EXPECT_THAT(message, testing::HasSubstr("/held/a/broken/1/broken-1.jar"));
    // The installation returned while the held downloads were still unanswered.
    EXPECT_EQ(answered->load(), 0);
    EXPECT_FALSE(fs::exists(loc / "libraries" / "a" / "slow" / "1" / "slow-1.jar"));
    EXPECT_FALSE(fs::exists(loc / "libraries" / "a" / "broken" / "1" / "broken-1.jar"));
    EXPECT_FALSE(fs::exists(loc / "fabric-server-launch.jar"));
}

TEST_F(ServerInstall, DownloadUrlsAreJoinedWithoutASeparator) {
    const std::string one = test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"one", "1"}}),
                      two = test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"two", "2"}}),
                      three = test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"three", "3"}});
    world.server().serve("/repo/maven/a/b/c/1/c-1.jar", one);
    world.server().serve("/repo/flata/b/d/2/d-2.jar", two);
    world.server().serve("/repo/maven/a/b/with space/1/with space-1.jar", three);
    serve_profile(LoaderType::Fabric, "23w31a", "0.16.0",
                  R"({"id":"p","mainClass":"M","libraries":[{"name":"a.b:c:1","url":")" + world.url() +
                      R"(/repo/maven/"},{"name":"a.b:d:2","url":")" + world.url() +
                      R"(/repo/flat"},{"name":"a.b:with space:1","url":")" + world.url() + R"(/repo/maven/"}]})");
    install_path(world.version("23w31a"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, false);
    EXPECT_EQ(read_file(loc / "libraries/a/b/c/1/c-1.jar"), one);
    EXPECT_EQ(read_file(loc / "libraries/a/b/d/2/d-2.jar"), two);
    EXPECT_EQ(read_file(loc / "libraries/a/b/with space/1/with space-1.jar"), three);
    EXPECT_THAT(read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Class-Path"),
                testing::HasSubstr("libraries/a/b/with%20space/1/with%20space-1.jar"));

    // The per-library step on its own.
    world.server().clear_requests();
    fs::path target = download_library(loc / "lib2", "a.b:c:1", world.url() + "/repo/maven/");
    EXPECT_EQ(target, loc / "lib2" / "a/b/c/1/c-1.jar");
    EXPECT_EQ(read_file(target), one);
    EXPECT_THAT(world.server().requests(), testing::ElementsAre("/repo/maven/a/b/c/1/c-1.jar"));
}

TEST_F(ServerInstall, MissingServerDownload) {
    auto version = world.version("1.20.1");
    version.details = world.url() + "/custom/details.json";
    world.server().serve(
        "/custom/details.json",
        R"({"manifests":[],"sharedMappings":true,"normalizedVersion":"1.20.1","downloads":{"client":null}})");
    try {
        install_path(version, LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);
        ADD_FAILURE() << "installed without a server download";
    } catch (const InstallerError& e) {
        EXPECT_EQ(e.message, "Version does not have download for side server");
    }
    // Everything before the server jar is in place.
    EXPECT_TRUE(fs::exists(loc / "fabric-server-launch.jar"));
}

// A server jar of another length or SHA-1 than the details list fails the install; an existing
// server.jar stays as it was and no temporary file is left.
TEST_F(ServerInstall, AServerJarThatIsNotTheListedOneFails) {
    const std::string jar = world.game_jar("1.20.1", true);
    const std::string sha1 = MetadataWorld::sha1_hex(jar);
    std::string corrupted = jar;
    corrupted[corrupted.size() / 2] ^= 0x01;
    const std::string short_body = jar.substr(0, jar.size() - 10);
    const std::size_t n = jar.size();
    struct Case {
        std::string what, served, listed_sha1;
        std::size_t listed_size;
        std::string error; // with URL for the jar's URL
    } cases[] = {
        {"a corrupted body of the right size", corrupted, sha1, n,
         fmt::format("server.jar from URL has SHA-1 {}, expected {} ({} bytes, expected {})",
                     MetadataWorld::sha1_hex(corrupted), sha1, n, n)},
        {"a short body", short_body, sha1, n,
         fmt::format("server.jar from URL has SHA-1 {}, expected {} ({} bytes, expected {})",
                     MetadataWorld::sha1_hex(short_body), sha1, n - 10, n)},
        {"details listing a larger size", jar, sha1, n + 1,
         fmt::format("server.jar from URL has SHA-1 {}, expected {} ({} bytes, expected {})", sha1, sha1, n, n + 1)},
        {"details listing a smaller size", jar, sha1, n - 1,
         fmt::format("server.jar from URL is longer than the expected {} bytes", n - 1)},
        {"details listing no SHA-1", jar, "zz\n", n,
         "The server download of 1.20.1 lists the SHA-1 \"zz\\x0a\", which is not 40 hexadecimal digits"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = fmt::format("/custom/jar{}/server.jar", i++);
        world.server().serve(path, c.served, "application/java-archive");
        const std::string url = world.url() + path;
        const auto version = listing("1.20.1", c.listed_sha1, c.listed_size, url);
        fs::create_directories(loc);
        write_file(loc / "server.jar", "the server.jar that was there");
        std::string message = "<no error>";
        try {
            install_path(version, LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);
        } catch (const InstallerError& e) {
            message = e.message;
        }
        std::string error = c.error;
        if (auto at = error.find("URL"); at != std::string::npos) error.replace(at, 3, url);
        EXPECT_EQ(message, error);
        EXPECT_EQ(read_file(loc / "server.jar"), "the server.jar that was there");
        EXPECT_THAT(temporary_names(), testing::IsEmpty());
    }
}

// The server jar does not wait for the libraries: it is asked for while one of them is held, and
// the check of a server.jar already there (of the listed size, so it is read) is done by then too.
TEST_F(ServerInstall, TheServerJarGoesWithTheLibraries) {
    const std::string asm_path = "/maven/org/ow2/asm/asm/9.6/asm-9.6.jar";
    const std::string jar = world.game_jar("1.20.1", true);
    std::string same_size = jar;
    same_size[0] ^= 0x01;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a server.jar of the listed size there" : "no server.jar");
        fs::remove_all(loc);
        if (existing) {
            fs::create_directories(loc);
            write_file(loc / "server.jar", same_size);
        }
        auto gate = std::make_shared<test::Gate>();
        world.server().handle(asm_path, [gate, body = world.library_jar("org.ow2.asm:asm:9.6")](
                                            const httplib::Request&, httplib::Response& res) {
            gate->pass();
            res.set_content(body, "application/java-archive");
        });
        world.server().clear_requests();
        std::atomic<bool> asked_while_held = false;
        std::thread releaser([&] {
            EXPECT_TRUE(gate->wait_arrivals(1)) << "the library was not asked for";
            asked_while_held = test::eventually([&] {
                auto seen = world.server().requests();
                return std::find(seen.begin(), seen.end(), "/mirror/jars/1.20.1/server.jar") != seen.end();
            });
            gate->open();
        });
        install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);
        releaser.join();
        EXPECT_TRUE(asked_while_held) << "server.jar was asked for only after the libraries";
        EXPECT_EQ(read_file(loc / "server.jar"), jar);
        EXPECT_EQ(read_file(loc / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"),
                  world.library_jar("org.ow2.asm:asm:9.6"));
    }
}

// A failing library stops the server jar's download, which has started with it: the install fails
// with the library's error, soon, and leaves no temporary file; requests are let through again.
TEST_F(ServerInstall, AFailingLibraryStopsTheServerJar) {
    auto jar_gate = std::make_shared<test::Gate>();
    // Set when the held jar's gate gave up waiting: the install would then have waited for it.
    auto gave_up = std::make_shared<std::atomic<bool>>(false);
    const std::string jar = world.game_jar("1.20.1", true);
    world.server().handle("/mirror/jars/1.20.1/server.jar", [jar_gate, gave_up, jar](const httplib::Request&,
                                                                                     httplib::Response& res) {
        res.set_content_provider(jar.size(), "application/java-archive",
                                 [jar_gate, gave_up, jar](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write(jar.data(), 16);
                                     if (!jar_gate->pass()) *gave_up = true;
                                     return sink.write(jar.data() + offset, jar.size() - offset);
                                 });
    });
    world.server().handle("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar",
                          [jar_gate](const httplib::Request&, httplib::Response& res) {
                              // Once the jar's download is under way.
                              (void)jar_gate->wait_arrivals(1);
                              res.status = 500;
                          });
    try {
        install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);
        ADD_FAILURE() << "installed with a failing library";
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, testing::HasSubstr("asm-9.6.jar"));
        EXPECT_NE(e.kind, InstallerError::Kind::Cancelled);
    }
    // Not held until the jar's gate gave up.
    EXPECT_FALSE(*gave_up);
    jar_gate->open();
    EXPECT_FALSE(net::requests_cancelled());
    EXPECT_FALSE(fs::exists(loc / "server.jar"));
    EXPECT_THAT(temporary_names(), testing::IsEmpty());
}

// A server.jar that is already the listed one is kept without a request; one that is not, whether
// of the same size or not, is replaced. "Checking server.jar" is the stage while it is read.
TEST_F(ServerInstall, AnExistingServerJarIsReusedOnlyWhenItIsTheListedOne) {
    const std::string jar = world.game_jar("1.20.1", true);
    std::string same_size = jar;
    same_size[same_size.size() / 2] ^= 0x01;
    // The jar is checked and downloaded while the libraries are, in one stage named after both.
    struct Case {
        std::string what, existing;
        bool reused;
        std::string stage;
    } cases[] = {
        {"the listed jar", jar, true, "Downloading libraries, checking server.jar"},
        {"another jar of the same size", same_size, false, "Checking libraries and server.jar"},
        {"a jar of another size", "an older server.jar", false, "Checking libraries, downloading server jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(loc);
        write_file(loc / "server.jar", c.existing);
        world.server().clear_requests();
        test::LogCapture log{brenmar::log::SERVER};
        StageRecord record;
        install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, true);
        EXPECT_EQ(read_file(loc / "server.jar"), jar);
        const auto requests = world.server().requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mirror/jars/1.20.1/server.jar"), c.reused ? 0 : 1);
        const std::string reused_line =
            "server.jar is already the 1.20.1 server (SHA-1 " + MetadataWorld::sha1_hex(jar) + ")";
        EXPECT_EQ(testing::Matches(testing::Contains(reused_line))(log.lines()), c.reused);
        EXPECT_EQ(testing::Matches(testing::Contains("Downloading server jar"))(log.lines()), !c.reused);
        // The libraries the first install downloaded are checked and kept by the later ones.
        EXPECT_THAT(record.stages, testing::ElementsAre(c.stage));
    }
}

// Starts of server.jar that dead runs left beside it: the largest is continued, the others go, and
// whichever way the download goes none is left. A start that is not the jar's is dropped and the
// jar is downloaded whole; a server that ignores ranges sends it whole at once.
TEST_F(ServerInstall, AStartLeftByADeadRunIsContinued) {
    const std::string jar = large_server_jar("1.20.1");
    world.set_server_jar("1.20.1", jar);
    const std::string dead = std::to_string(test::dead_pid());
    std::string wrong = jar.substr(0, 1 << 20);
    wrong[1000] ^= 0x01;
    struct Case {
        std::string what, start;
        bool honours_ranges;
        std::vector<std::string> ranges; // the Range headers of the jar's requests
        bool warned;                     // the continued download failed and was made whole
    } cases[] = {
        {"a server that sends the rest", jar.substr(0, 1 << 20), true, {"bytes=1048576-"}, false},
        {"a server that ignores ranges", jar.substr(0, 1 << 20), false, {"bytes=1048576-"}, false},
        {"a start that is not the jar's", wrong, true, {"bytes=1048576-", ""}, true},
    };
    auto ranges = std::make_shared<std::vector<std::string>>();
    auto honours = std::make_shared<std::atomic<bool>>(true);
    world.server().handle("/mirror/jars/1.20.1/server.jar",
                          [jar, ranges, honours](const httplib::Request& req, httplib::Response& res) {
                              ranges->push_back(req.get_header_value("Range"));
                              // httplib answers a Range header for any handler; a server without range support sends
                              // the whole body with 200.
                              if (!*honours) const_cast<httplib::Request&>(req).ranges.clear();
                              res.set_content(jar, "application/java-archive");
                          });
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ranges->clear();
        *honours = c.honours_ranges;
        // A folder of its own: a run sweeps each folder once.
        loc = tmp.path() / ("server" + std::to_string(i++));
        fs::create_directories(loc);
        write_file(loc / (".server.jar.tmp-" + dead + "-3"), c.start);
        write_file(loc / (".server.jar.tmp-" + dead + "-4"), c.start.substr(0, 1000));
        test::LogCapture log{brenmar::log::SERVER};
        install_path(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc,
                     true);
        EXPECT_TRUE(read_file(loc / "server.jar") == jar);
        EXPECT_EQ(*ranges, c.ranges);
        EXPECT_EQ(testing::Matches(testing::Contains(testing::HasSubstr("downloading it whole")))(log.lines()),
                  c.warned);
        EXPECT_THAT(temporary_names(), testing::IsEmpty());
    }
}

// A start of server.jar is continued in place only when writing to it changes nothing else: a
// regular file of this user with no other name. A part an interrupted run kept is continued; a
// hard link (the interrupted run's part or a killed run's start), a symbolic link or another
// user's file is not, the jar is downloaded whole, and the other file stays as it was.
TEST_F(ServerInstall, AStartWithAnotherNameOrOwnerIsNotContinuedInPlace) {
    const std::string jar = large_server_jar("1.20.1");
    world.set_server_jar("1.20.1", jar);
    const std::string start = jar.substr(0, 1 << 20);
    const std::string stale = ".server.jar.tmp-" + std::to_string(test::dead_pid()) + "-3";
    enum class Kind { Plain, HardLink, Symlink, OtherUser };
    struct Case {
        std::string what, name;
        Kind kind;
        std::vector<std::string> ranges; // the Range headers of the jar's requests
    } cases[] = {
        {"a part an interrupted run kept", "server.jar.part", Kind::Plain, {"bytes=1048576-"}},
        {"a hard-linked part", "server.jar.part", Kind::HardLink, {""}},
        {"a hard-linked start of a killed run", stale, Kind::HardLink, {""}},
        {"a part that is a symbolic link", "server.jar.part", Kind::Symlink, {""}},
        {"another user's part", "server.jar.part", Kind::OtherUser, {""}},
    };
    auto ranges = std::make_shared<std::vector<std::string>>();
    world.server().handle("/mirror/jars/1.20.1/server.jar",
                          [jar, ranges](const httplib::Request& req, httplib::Response& res) {
                              ranges->push_back(req.get_header_value("Range"));
                              res.set_content(jar, "application/java-archive");
                          });
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == Kind::OtherUser && ::geteuid() != 0) {
            ADD_FAILURE() << "skipped: only root can give a file to another user";
            continue;
        }
        ranges->clear();
        loc = tmp.path() / ("server" + std::to_string(i));
        const fs::path other = tmp.path() / ("other" + std::to_string(i++));
        fs::create_directories(loc);
        write_file(other, start);
        const fs::path part = loc / c.name;
        switch (c.kind) {
        case Kind::Plain:
            fs::rename(other, part);
            break;
        case Kind::HardLink:
            fs::create_hard_link(other, part);
            break;
        case Kind::Symlink:
            fs::create_symlink(other, part);
            break;
        case Kind::OtherUser:
            fs::rename(other, part);
            ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
            break;
        }
        install_path(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc,
                     true);
        EXPECT_TRUE(read_file(loc / "server.jar") == jar);
        EXPECT_EQ(*ranges, c.ranges);
        EXPECT_THAT(temporary_names(), testing::IsEmpty());
        if (c.kind == Kind::HardLink || c.kind == Kind::Symlink) {
            EXPECT_TRUE(read_file(other) == start) << "the other name's file changed";
        }
        // Another user's file is theirs to remove; of ours only continued or removed.
        EXPECT_EQ(fs::exists(fs::symlink_status(loc / "server.jar.part")), c.kind == Kind::OtherUser);
        if (c.kind == Kind::OtherUser) {
            EXPECT_TRUE(read_file(part) == start);
        }
    }
}

// A stand-in for java that records its working directory and arguments.
class FakeJava : public ServerInstall {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        write_file(bin / "java", "#!/bin/sh\n"
                                 "{ pwd -P; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                                     record.string() + "'\nexit 3\n");
        fs::permissions(bin / "java", fs::perms::owner_all);
        // Its home's release file says which Java it is: the command line's runs choose it by that.
        write_file(tmp.path() / "release", "JAVA_VERSION=\"17.0.9\"\n");
    }
    std::string run(const std::string& version, std::optional<fs::path> java,
                    std::optional<std::vector<std::string>> args) {
        fs::remove(record);
        ended = install_and_run(world.version(version), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"),
                                loc, java, args);
        return read_file(record);
    }
    JavaEnd ended;
    fs::path bin = tmp.path() / "bin";
    fs::path record = tmp.path() / "record.txt";
};

TEST_F(FakeJava, InstallsOnceThenRuns) {
    fs::create_directories(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", loc);
    const std::string real = fs::canonical(tmp.path() / "real").string();
    const std::string expected =
        real + "\n[-Xmx2G]\n[]\n[-Xms1G]\n[-jar]\n[" + real + "/fabric-server-launch.jar]\n[nogui]\n";

    // First run: a launch jar that is no zip counts as not installed; installs, with the server
    // jar, then starts java and tells how it ended.
    write_file(loc / "fabric-server-launch.jar", "not a zip");
    EXPECT_EQ(run("1.20.1", bin / "java", std::vector<std::string>{"-Xmx2G", "", "-Xms1G"}), expected);
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_status(), 3);
    EXPECT_FALSE(ended.interrupted);
    EXPECT_EQ(read_file(loc / "server.jar"), world.game_jar("1.20.1", true));

    // Already installed for this version: only the details are fetched, for server.jar's SHA-1.
    // No Java path: "java" through PATH.
    world.server().clear_requests();
    test::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(run("1.20.1", std::nullopt, std::vector<std::string>{"-Xmx2G", "", "-Xms1G"}), expected);
    EXPECT_THAT(world.server().requests(), testing::ElementsAre("/mirror/details/1.20.1.json"));

    // Another game version reinstalls first, server jar included.
    EXPECT_EQ(run("23w31a", std::nullopt, std::nullopt),
              real + "\n[-jar]\n[" + real + "/fabric-server-launch.jar]\n[nogui]\n");
    EXPECT_THAT(world.server().requests(), testing::Contains("/mirror/jars/23w31a/server.jar"));
    EXPECT_EQ(read_file(loc / "server.jar"), world.game_jar("23w31a", true));
    EXPECT_EQ(read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Minecraft-Version"), "23w31a");
}

// Java starts only the server.jar the version lists: after an install of another version, with
// the game's jar, and one of this version without it, the launch jar matches but server.jar does
// not, and the run installs again.
TEST_F(FakeJava, RunStartsOnlyTheListedServerJar) {
    const auto loader = world.loader(LoaderType::Fabric, "0.16.0");
    install(world.version("1.20.1"), LoaderType::Fabric, loader, loc, true);
    {
        test::LogCapture log{brenmar::log::SERVER};
        install(world.version("23w31a"), LoaderType::Fabric, loader, loc, false);
        EXPECT_THAT(log.lines(),
                    testing::Contains(testing::StartsWith("server.jar is not the 23w31a server: install again")));
    }
    const std::string started = fs::canonical(loc).string() + "\n[-jar]\n[" + fs::canonical(loc).string() +
                                "/fabric-server-launch.jar]\n[nogui]\n";
    world.server().clear_requests();
    EXPECT_EQ(run("23w31a", bin / "java", std::nullopt), started);
    EXPECT_EQ(read_file(loc / "server.jar"), world.game_jar("23w31a", true));
    EXPECT_THAT(world.server().requests(), testing::Contains("/mirror/jars/23w31a/server.jar"));

    // Now it is the listed one: started as it is.
    world.server().clear_requests();
    test::LogCapture log{brenmar::log::SERVER};
    EXPECT_EQ(run("23w31a", bin / "java", std::nullopt), started);
    EXPECT_THAT(world.server().requests(), testing::ElementsAre("/mirror/details/23w31a.json"));
    EXPECT_THAT(log.lines(), testing::Contains(testing::StartsWith("server.jar is already the 23w31a server (SHA-1 ")));
}

// The other way round: the listed server.jar of the asked version beside a launch jar made for
// another one. Java would start that version's loader and libraries, so the run installs the
// launch jar again first; the server.jar, being the listed one, stays.
TEST_F(FakeJava, ALaunchJarOfAnotherVersionIsNotStarted) {
    install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, false);
    write_file(loc / "server.jar", world.game_jar("23w31a", true));
    const std::string started = fs::canonical(loc).string() + "\n[-jar]\n[" + fs::canonical(loc).string() +
                                "/fabric-server-launch.jar]\n[nogui]\n";
    world.server().clear_requests();
    EXPECT_EQ(run("23w31a", bin / "java", std::nullopt), started);
    EXPECT_EQ(read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Minecraft-Version"), "23w31a");
    EXPECT_THAT(manifest_of(loc / "fabric-server-launch.jar"), testing::Not(testing::HasSubstr("1.20.1")));
    EXPECT_EQ(read_file(loc / "server.jar"), world.game_jar("23w31a", true));
    EXPECT_THAT(world.server().requests(), testing::Not(testing::Contains("/mirror/jars/23w31a/server.jar")));
}

// A run that must install again, killed (SIGKILL) while server.jar downloads, leaves the new launch
// jar and the old server.jar; the next run does not start that one: it continues the dead run's
// download with a range request and starts Java with the whole, verified jar.
TEST_F(FakeJava, ARunKilledDuringTheJarDownloadResumesIt) {
    const auto loader = world.loader(LoaderType::Fabric, "0.16.0");
    install(world.version("23w31a"), LoaderType::Fabric, loader, loc, true);
    const std::string jar = large_server_jar("1.20.1");
    world.set_server_jar("1.20.1", jar);
    auto gate = std::make_shared<test::Gate>();
    auto ranges = std::make_shared<std::vector<std::string>>();
    world.server().handle(
        "/mirror/jars/1.20.1/server.jar", [jar, gate, ranges](const httplib::Request& req, httplib::Response& res) {
            ranges->push_back(req.get_header_value("Range"));
            if (req.has_header("Range")) return res.set_content(jar, "application/java-archive");
            // The first run gets half of the jar, then nothing until it is gone.
            res.set_content_provider(jar.size(), "application/java-archive",
                                     [jar, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             gate->pass();
                                             return false;
                                         }
                                         return sink.write(jar.data(), jar.size() / 2);
                                     });
        });
    struct Release {
        std::shared_ptr<test::Gate> gate;
        ~Release() { gate->open(); }
    } release{gate};

    const std::vector<std::string> args = {"server",     "-m",  "1.20.1", "-d",
                                           loc.string(), "run", "--java", (bin / "java").string()};
    auto options = test::installer_options(world, tmp.path(), tmp.path(), args);
    std::uintmax_t partial = 0;
    options.while_running = [&](pid_t pid) {
        EXPECT_TRUE(test::eventually([&] {
            // A name listed may be renamed into place before its size is read.
            std::error_code gone;
            for (const auto& name : temporary_names())
                if (auto size = fs::file_size(loc / name, gone); !gone) partial = std::max(partial, size);
            // The jar goes with the libraries: the kill comes once they and the launch jar are done.
            try {
                return partial >= (1u << 20) &&
                       read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Minecraft-Version") == "1.20.1";
            } catch (const InstallerError&) {
                return false;
            }
        })) << "no part of server.jar reached the disk, or the launch jar was not written";
        ::kill(pid, SIGKILL);
    };
    auto killed = test::run_process(options);
    gate->open();
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_EQ(temporary_names().size(), 1u);
    partial = fs::file_size(loc / temporary_names().front());
    EXPECT_EQ(read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Minecraft-Version"), "1.20.1");
    EXPECT_EQ(read_file(loc / "server.jar"), world.game_jar("23w31a", true));

    options.while_running = nullptr;
    auto again = test::run_process(options);
    // The stand-in java ends with 3, which the run passes on.
    ASSERT_EQ(again.status, 3) << again.err;
    EXPECT_EQ(read_file(record), fs::canonical(loc).string() + "\n[-jar]\n[" + fs::canonical(loc).string() +
                                     "/fabric-server-launch.jar]\n[nogui]\n");
    EXPECT_TRUE(read_file(loc / "server.jar") == jar);
    EXPECT_THAT(*ranges, testing::ElementsAre("", fmt::format("bytes={}-", partial)));
    EXPECT_THAT(temporary_names(), testing::IsEmpty());
}

// Ctrl-C (SIGINT) during the server jar keeps what came as server.jar.part once it is a few MiB
// long, and only that: every other temporary file goes. The next run continues it with a range
// request and leaves no part behind. A start shorter than that is not kept.
TEST_F(ServerInstall, AnInterruptedJarDownloadIsKeptForTheNextRun) {
    const std::string jar = large_server_jar("1.20.1", 8);
    world.set_server_jar("1.20.1", jar);
    auto gate = std::make_shared<test::Gate>();
    auto ranges = std::make_shared<std::vector<std::string>>();
    auto head = std::make_shared<std::atomic<std::size_t>>(0);
    world.server().handle("/mirror/jars/1.20.1/server.jar", [jar, gate, ranges, head](const httplib::Request& req,
                                                                                      httplib::Response& res) {
        ranges->push_back(req.get_header_value("Range"));
        if (req.has_header("Range")) return res.set_content(jar, "application/java-archive");
        // The interrupted run gets the head of the jar, then nothing until it is gone.
        res.set_content_provider(jar.size(), "application/java-archive",
                                 [jar, gate, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         gate->pass();
                                         return false;
                                     }
                                     return sink.write(jar.data(), *head);
                                 });
    });
    struct Release {
        std::shared_ptr<test::Gate> gate;
        ~Release() { gate->open(); }
    } release{gate};
    const fs::path part_name = "server.jar.part";
    // The head comes at once; the interruption is sent once most of it is on disk (a driver thread
    // gathers up to a quarter of a MiB before it hands data to the writer).
    struct Case {
        std::string what;
        std::size_t head, on_disk;
        bool kept;
    } cases[] = {
        {"six MiB", std::size_t{6} << 20, std::size_t{5} << 20, true},
        {"one MiB", std::size_t{1} << 20, std::size_t{1} << 19, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ranges->clear();
        *head = c.head;
        loc = tmp.path() / ("server" + std::to_string(i++));
        auto options = test::installer_options(world, tmp.path(), tmp.path(),
                                               {"server", "-m", "1.20.1", "-d", loc.string(), "--download-minecraft"});
        options.while_running = [&](pid_t pid) {
            EXPECT_TRUE(test::eventually([&] {
                std::error_code gone;
                if (!fs::exists(loc)) return false;
                for (const auto& name : temporary_names())
                    if (fs::file_size(loc / name, gone) >= c.on_disk && !gone) return true;
                return false;
            })) << "the head of server.jar did not reach the disk";
            ::kill(pid, SIGINT);
        };
        auto interrupted = test::run_process(options);
        ASSERT_EQ(interrupted.status, 128 + SIGINT) << interrupted.err;
        EXPECT_TRUE(interrupted.err.ends_with("Interrupted\n")) << interrupted.err;
        EXPECT_THAT(temporary_names(), testing::IsEmpty());
        EXPECT_FALSE(fs::exists(loc / "server.jar"));
        ASSERT_EQ(fs::exists(loc / part_name), c.kept);
        if (!c.kept) continue;
        // What came, as it came.
        const std::size_t kept = fs::file_size(loc / part_name);
        EXPECT_GE(kept, c.on_disk);
        EXPECT_TRUE(read_file(loc / part_name) == jar.substr(0, kept));

        options.while_running = nullptr;
        auto again = test::run_process(options);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(read_file(loc / "server.jar") == jar);
        EXPECT_THAT(*ranges, testing::ElementsAre("", fmt::format("bytes={}-", kept)));
        EXPECT_FALSE(fs::exists(loc / part_name));
        EXPECT_THAT(temporary_names(), testing::IsEmpty());
    }
}

TEST_F(FakeJava, UnstartableJavaIsAnError) {
    const fs::path missing = tmp.path() / "no-such-java";
    const fs::path not_executable = tmp.path() / "plain-file";
    write_file(not_executable, "#!/bin/sh\n");
    for (const fs::path& java : {missing, not_executable}) {
        try {
            run("1.20.1", java, std::nullopt);
            ADD_FAILURE() << java << " started";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, testing::HasSubstr(java.string()));
        }
    }
}

// The launch jar as a real JVM reads it: a compiled main class in a stand-in loader jar, many
// libraries with long names so that the class path wraps, and a class that only a library whose
// path holds a space provides.
TEST_F(ServerInstall, RealJavaStartsTheLaunchJar) {
    const fs::path classes = tmp.path() / "classes";
    const std::string src = std::string(BRENMAR_SOURCE_DIR) + "/tests/actions/java/test";
    auto [javac_status, javac_out] =
        test::run_tool({"javac", "-d", classes.string(), src + "/server/ServerMain.java", src + "/lib/Helper.java"});
    ASSERT_EQ(javac_status, 0) << javac_out;

    const std::string repo = world.url() + "/jvm/";
    auto serve_jar = [&](const std::string& name, const std::string& bytes) {
        world.server().serve("/jvm/" + split_artifact(name), bytes, "application/java-archive");
        return R"({"name":")" + name + R"(","url":")" + repo + R"("})";
    };
    std::string libraries = serve_jar(
        "net.fabricmc:fabric-loader:0.16.0",
        test::make_jar("Manifest-Version: 1.0\r\nMain-Class: test.server.ServerMain\r\n\r\n",
                       {{"test/server/ServerMain.class", read_file(classes / "test/server/ServerMain.class")}}));
    for (int i = 0; i < 12; ++i) {
        libraries +=
            "," + serve_jar(fmt::format("org.example.a.rather.long.group.name.for.wrapping:"
                                        "library-number-{}-with-a-long-artifact-name:1.0.{}",
                                        i, i),
                            test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{fmt::format("res/{}.txt", i), "x"}}));
    }
    libraries +=
        "," + serve_jar("org.example:helper lib:1.0",
                        test::make_jar("Manifest-Version: 1.0\r\n\r\n",
                                       {{"test/lib/Helper.class", read_file(classes / "test/lib/Helper.class")}}));
    serve_profile(LoaderType::Fabric, "23w31a", "0.16.0",
                  R"({"id":"p","mainClass":"com.example.Knot","libraries":[)" + libraries + "]}");

    install(world.version("23w31a"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, false);
    const fs::path jar = loc / "fabric-server-launch.jar";
    std::string manifest = manifest_of(jar);
    EXPECT_GT(std::count(manifest.begin(), manifest.end(), '\n'), 20);
    EXPECT_EQ(jar_entries(jar).size(), 3u);

    auto [status, out] = test::run_tool({"java", "-jar", jar.string(), "nogui"}, loc);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, testing::HasSubstr("main ran\n"));
    EXPECT_THAT(out, testing::HasSubstr("args=nogui\n"));
    EXPECT_THAT(out, testing::HasSubstr("properties=launch.mainClass=com.example.Knot\n"));
    EXPECT_THAT(out, testing::HasSubstr("helper=hello from a library\n"));
    EXPECT_THAT(out, testing::HasSubstr("helper-jar=file:" + fs::canonical(loc).string() +
                                        "/libraries/org/example/helper%20lib/1.0/helper%20lib-1.0.jar\n"));
}

} // namespace
} // namespace brenmar::actions::server
