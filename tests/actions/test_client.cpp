#include "actions/client.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/decode.hpp"
#include "support/bounded_wait.hpp"
#include "support/installer_run.hpp"
#include "support/log_capture.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "util/fd.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <regex>

namespace brenmar::actions::client {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using net::meta::LoaderType;
using test::MetadataWorld;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The icon as an independent encoder sees the asset file.
std::string expected_icon_url() {
    // -w0 keeps the encoder from breaking its output into lines. The '=' padding is cut because
    // the icon URL is expected without it.
    auto encoded = test::run_tool({"base64", "-w0", std::string(BRENMAR_SOURCE_DIR) + "/assets/brenmar.png"});
    std::string text = encoded.out;
    while (!text.empty() && (text.back() == '=' || text.back() == '\n'))
        text.pop_back();
    return "data:image/png;base64," + text;
}

// The fraction is absent or has exactly three, six or nine digits. Used where the real clock sets
// the time and the value cannot be known.
const std::regex TIME_FORM(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?Z)");

class ClientInstallTest : public ::testing::Test {
  protected:
    TempDir dir;
    MetadataWorld world;
    // Made from world, so it is declared after it; members are destroyed in reverse order, and env
    // goes before the world it came from.
    test::ScopedEnv env = world.use();
    // Just a path: a test that needs the folder beforehand creates it, the others leave that to
    // the installer.
    fs::path loc = dir.path() / "game";

    // Reads loc at the time of the call, so a test can point it elsewhere first. With profile
    // true, a profiles file must already be there.
    void run(const std::string& id, LoaderType type, const std::string& loader, bool profile) {
        install(world.version(id), type, world.loader(type, loader), loc, profile);
    }
    fs::path profiles() const { return loc / "launcher_profiles.json"; }
};

TEST_F(ClientInstallTest, WholeRunWritesBothDocumentsAndTheProfile) {
    // The file is spread over lines with spaces on purpose: the comparison below shows that it is
    // rewritten compactly while its members keep their order and values.
    fs::create_directories(loc);
    write_file(profiles(), R"({
  "profiles" : {
    "default" : { "name" : "Latest", "type" : "latest-release", "lastVersionId" : "latest-release" }
  },
  "settings" : { "locale" : "en-us", "enableSnapshots" : false },
  "version" : 3
})");
    test::LogCapture capture{brenmar::log::CLIENT};
    run("1.20.1", LoaderType::Fabric, "0.16.0", true);

    const std::string loader_id = "fabric-loader-0.16.0-1.20.1";
    // The game document is stored byte for byte as served, under the game id with "-vanilla"
    // added.
    EXPECT_EQ(read_file(loc / "versions" / "1.20.1-vanilla" / "1.20.1-vanilla.json"), world.game_launch_json("1.20.1"));
    EXPECT_EQ(read_file(loc / "versions" / loader_id / (loader_id + ".json")),
              world.loader_launch_json(LoaderType::Fabric, "1.20.1", "0.16.0", false).dump());
    EXPECT_THAT(names_in(loc / "versions"), ElementsAre("1.20.1-vanilla", loader_id));
    // Written through temporary files, none of which is left behind.
    EXPECT_THAT(names_in(loc / "versions" / "1.20.1-vanilla"), ElementsAre("1.20.1-vanilla.json"));
    EXPECT_THAT(names_in(loc / "versions" / loader_id), ElementsAre(loader_id + ".json"));

    std::string written = read_file(profiles());
    auto doc = json::parse(written);
    const auto& profile = doc["profiles"]["Brenmar (Fabric) 1.20.1"];
    // A missing member reads as "", which TIME_FORM rejects, so it shows as a failed check.
    std::string created = profile.value("created", ""), last_used = profile.value("lastUsed", "");
    EXPECT_TRUE(std::regex_match(created, TIME_FORM)) << created;
    EXPECT_TRUE(std::regex_match(last_used, TIME_FORM)) << last_used;
    // Compared as text, not as JSON, to pin the order of the members and the spacing too. The two
    // times come from the real clock, so they are taken from the result after their form was
    // checked.
    EXPECT_EQ(written,
              R"({"profiles":{"default":{"name":"Latest","type":"latest-release","lastVersionId":"latest-release"},)"
              R"("Brenmar (Fabric) 1.20.1":{"name":"Brenmar (Fabric) 1.20.1","type":"custom","created":")" +
                  created + R"(","lastUsed":")" + last_used + R"(","icon":")" + expected_icon_url() +
                  R"(","lastVersionId":"fabric-loader-0.16.0-1.20.1"}},)"
                  R"("settings":{"locale":"en-us","enableSnapshots":false},"version":3})");

    // The log shows the canonical location, which differs from loc when the temporary folder is
    // reached through a symbolic link. Listing the exact lines also rules out extra messages in
    // this category.
    EXPECT_THAT(capture.lines(),
                ElementsAre("Installing Minecraft client at " + fs::canonical(loc).string(), "Fetching launch jsons..",
                            "Setting up destination..", "Creating files.."));
}

TEST_F(ClientInstallTest, LocationThatIsNotUtf8IsLoggedAsNotRepresentable) {
    // The byte FC cannot occur in UTF-8. The log line gets a placeholder, while the files must
    // still go to the folder with the raw name.
    loc = dir.path() / "j\xFCrgen";
    test::LogCapture capture{brenmar::log::CLIENT};
    run("23w31a", LoaderType::Fabric, "0.16.0", false);
    EXPECT_EQ(capture.lines().at(0), "Installing Minecraft client at <not representable>");
    EXPECT_TRUE(fs::exists(loc / "versions" / "23w31a-vanilla" / "23w31a-vanilla.json"));
}

TEST_F(ClientInstallTest, ExistingVersionFoldersAreReplacedWhole) {
    const std::string loader_id = "quilt-loader-0.26.0-b1.7.3";
    auto game_dir = loc / "versions" / "b1.7.3-vanilla";
    // The subfolder, the jar and the stale file must vanish with the old version folders; the
    // folder "other" belongs to no version being installed and must stay.
    fs::create_directories(game_dir / "natives");
    write_file(game_dir / "b1.7.3-vanilla.jar", "jar");
    write_file(game_dir / "b1.7.3-vanilla.json", "old");
    fs::create_directories(loc / "versions" / loader_id);
    write_file(loc / "versions" / loader_id / "stale.txt", "stale");
    fs::create_directories(loc / "versions" / "other");
    write_file(loc / "versions" / "other" / "other.json", "untouched");

    run("b1.7.3", LoaderType::Quilt, "0.26.0", false);
    EXPECT_THAT(names_in(game_dir), ElementsAre("b1.7.3-vanilla.json"));
    EXPECT_EQ(read_file(game_dir / "b1.7.3-vanilla.json"), world.game_launch_json("b1.7.3"));
    EXPECT_THAT(names_in(loc / "versions" / loader_id), ElementsAre(loader_id + ".json"));
    // The loader document is the one for "b1.7.3-client", while its folder is named after plain
    // "b1.7.3". With 1.20.1, as in the other tests, the two ids agree.
    EXPECT_EQ(read_file(loc / "versions" / loader_id / (loader_id + ".json")),
              world.loader_launch_json(LoaderType::Quilt, "b1.7.3-client", "0.26.0", false).dump());
    EXPECT_EQ(read_file(loc / "versions" / "other" / "other.json"), "untouched");
}

// What a launcher that watches versions/ while an install runs sees: the game's folder takes its
// place before the loader's folder that names it, on a first install and when both are replaced,
// so the loader's document is never there without the game's it inherits from.
TEST_F(ClientInstallTest, TheGameFolderIsInPlaceBeforeTheLoaderFolderThatNamesIt) {
    const fs::path versions = loc / "versions";
    fs::create_directories(versions);
    for (const char* what : {"first install", "both replaced"}) {
        SCOPED_TRACE(what);
        util::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_TRUE(watch.valid());
        ASSERT_GE(::inotify_add_watch(watch.get(), versions.c_str(), IN_MOVED_TO | IN_CREATE), 0);
        run("1.20.1", LoaderType::Fabric, "0.16.0", false);
        // The final names in the order they took their place; temporary names are left out.
        std::vector<std::string> placed;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                std::string name = event->len > 0 ? event->name : "";
                if (!name.starts_with(".")) placed.push_back(name);
                at += sizeof(inotify_event) + event->len;
            }
        EXPECT_THAT(placed, ElementsAre("1.20.1-vanilla", "fabric-loader-0.16.0-1.20.1"));
    }
}

// A write that fails half way (a file size limit, as a full disk would) must not leave a
// truncated document under its final name for the launcher to choke on, nor break the install
// that was there: the new documents are written whole before they take the old ones' place.
TEST_F(ClientInstallTest, FailedDocumentWriteLeavesTheOldInstall) {
    const std::string loader_id = "fabric-loader-0.16.0-1.20.1";
    const fs::path game_file = loc / "versions" / "1.20.1-vanilla" / "1.20.1-vanilla.json";
    const fs::path loader_file = loc / "versions" / loader_id / (loader_id + ".json");
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "first install");
        fs::remove_all(loc);
        if (reinstall) {
            fs::create_directories(game_file.parent_path());
            fs::create_directories(loader_file.parent_path());
            write_file(game_file, "old game document");
            write_file(game_file.parent_path() / "1.20.1-vanilla.jar", "jar");
            write_file(loader_file, "old loader document");
        }
        std::optional<std::string> error;
        {
            test::FileSizeLimit limit(100);
            try {
                run("1.20.1", LoaderType::Fabric, "0.16.0", false);
            } catch (const InstallerError& e) {
                error = e.message;
            }
        }
        ASSERT_TRUE(error);
        EXPECT_THAT(*error, HasSubstr("\"" + game_file.string() + "\""));
        if (reinstall) {
            EXPECT_THAT(names_in(loc / "versions"), ElementsAre("1.20.1-vanilla", loader_id));
            EXPECT_THAT(names_in(game_file.parent_path()), ElementsAre("1.20.1-vanilla.jar", "1.20.1-vanilla.json"));
            EXPECT_EQ(read_file(game_file), "old game document");
            EXPECT_EQ(read_file(loader_file), "old loader document");
        } else {
            EXPECT_THAT(names_in(loc / "versions"), ElementsAre());
        }
    }
    // Without the limit the same install goes through.
    run("1.20.1", LoaderType::Fabric, "0.16.0", false);
    EXPECT_THAT(names_in(loc / "versions"), ElementsAre("1.20.1-vanilla", loader_id));
    EXPECT_EQ(read_file(game_file), world.game_launch_json("1.20.1"));
}

// With a profile asked for, a profiles file that would be refused is found out before anything
// is fetched or written, and the location is not even created.
TEST_F(ClientInstallTest, RefusedProfilesFileComesBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::optional<std::string> profiles; // the file's content; nullopt: no file
        bool location_exists;
        std::string message;
    };
    const Case cases[] = {
        {"no location", std::nullopt, false, "Could not find a launcher_profiles json!"},
        {"no profiles file", std::nullopt, true, "Could not find a launcher_profiles json!"},
        {"not JSON", "{", true, "Failed to parse launcher_profiles.json json"},
        {"profiles not an object", R"({"profiles":[]})", true, "\"profiles\" field must be an object"},
        {"own profile not an object", R"({"profiles":{"Brenmar (Fabric) 1.20.1":7}})", true,
         "Cannot update profile of name Brenmar (Fabric) 1.20.1 because it is not an object!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(loc);
        if (c.location_exists) fs::create_directories(loc);
        if (c.profiles) write_file(profiles(), *c.profiles);
        // Forgets the requests of earlier rounds, so the check below speaks for this case alone.
        world.server().clear_requests();
        try {
            run("1.20.1", LoaderType::Fabric, "0.16.0", true);
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_THAT(world.server().requests(), ::testing::IsEmpty());
        // Works both ways: a missing location must not be created, and an existing one must not be
        // removed.
        EXPECT_EQ(fs::exists(loc), c.location_exists);
        if (c.location_exists) {
            std::vector<std::string> expected;
            if (c.profiles) expected.push_back("launcher_profiles.json");
            // The profiles file is the one name allowed, so a leftover "versions" folder or
            // temporary file would fail here.
            EXPECT_EQ(names_in(loc), expected);
        }
    }
}

TEST_F(ClientInstallTest, WithoutProfileNoProfilesFileIsNeeded) {
    // The location does not exist yet either: it is created with its parents.
    loc = dir.path() / "a" / "b" / "game";
    // Passing false skips the launcher's file altogether: the run succeeds without one and writes
    // none.
    run("1.20.1", LoaderType::Fabric, "0.16.0", false);
    EXPECT_THAT(names_in(loc), ElementsAre("versions"));
}

TEST_F(ClientInstallTest, SameProfileTwiceOnlyMovesLastVersionId) {
    fs::create_directories(loc);
    // Differs from the installer's own key only in case. Keys are compared exactly, so this
    // profile must be left alone and a second one added.
    write_file(profiles(), R"({"profiles":{"brenmar (fabric) 1.20.1":{"name":"lower case"}}})");
    run("1.20.1", LoaderType::Fabric, "0.16.0", true);
    auto first = json::parse(read_file(profiles()));
    // The launcher adds members of its own; they must survive.
    first["profiles"]["Brenmar (Fabric) 1.20.1"]["javaArgs"] = "-Xmx4G";
    write_file(profiles(), first.dump());

    // A second loader version for the same game and loader type meets the same key and updates it;
    // Quilt has a key of its own and gets a new profile at the end.
    run("1.20.1", LoaderType::Fabric, "0.15.11", true);
    run("1.20.1", LoaderType::Quilt, "0.26.0", true);
    auto second = json::parse(read_file(profiles()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : second["profiles"].items())
        keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("brenmar (fabric) 1.20.1", "Brenmar (Fabric) 1.20.1", "Brenmar (Quilt) 1.20.1"));

    // Starts from the profile as it was and changes one member, so created, lastUsed, icon and the
    // added javaArgs are all covered. Comparing the dumps makes the order of the members count.
    auto expected = first["profiles"]["Brenmar (Fabric) 1.20.1"];
    expected["lastVersionId"] = "fabric-loader-0.15.11-1.20.1";
    EXPECT_EQ(second["profiles"]["Brenmar (Fabric) 1.20.1"].dump(), expected.dump());
    EXPECT_EQ(second["profiles"]["brenmar (fabric) 1.20.1"].dump(), R"({"name":"lower case"})");
    EXPECT_EQ(second["profiles"]["Brenmar (Quilt) 1.20.1"]["lastVersionId"], "quilt-loader-0.26.0-1.20.1");
}

TEST_F(ClientInstallTest, MicrosoftStoreFileWinsOverThePlainOne) {
    fs::create_directories(loc);
    // The line breaks would be lost if the installer rewrote this file, even with nothing added to
    // it.
    const std::string plain = "{\n  \"profiles\": {}\n}\n";
    write_file(profiles(), plain);
    write_file(loc / "launcher_profiles_microsoft_store.json", R"({"profiles":{}})");
    run("1.20.1", LoaderType::Fabric, "0.16.0", true);
    EXPECT_EQ(read_file(profiles()), plain);
    auto store = json::parse(read_file(loc / "launcher_profiles_microsoft_store.json"));
    EXPECT_EQ(store["profiles"]["Brenmar (Fabric) 1.20.1"]["lastVersionId"], "fabric-loader-0.16.0-1.20.1");
}

// A server answering with an id that names a path outside versions must not make the
// installer delete or write anything there.
TEST_F(ClientInstallTest, HostileLoaderIdLeavesTheFolderIntact) {
    auto versions = loc / "versions";
    fs::create_directories(versions / "keep");
    write_file(versions / "keep" / "keep.json", "keep");
    write_file(loc / "options.txt", "fov:90");
    const std::string path = "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/profile/json";
    // The ids step up, stay in place, are empty, are absolute, climb after a plain name, use a
    // backslash or hold a NUL. The last needs its length given, or the string would end at the NUL
    // and be a harmless "x".
    const std::string ids[] = {"..", ".", "", "../..", "/tmp", "a/../..", "a\\b", std::string("x\0y", 3)};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        // The document is otherwise well formed, so the id is the one thing there is to refuse.
        world.server().serve(path, json{{"id", id}, {"libraries", json::array()}}.dump());
        try {
            run("1.20.1", LoaderType::Fabric, "0.16.0", false);
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            // The message must speak of the id; a failure for another reason would prove nothing
            // here.
            EXPECT_THAT(e.message, HasSubstr("loader version id"));
        }
        EXPECT_EQ(read_file(versions / "keep" / "keep.json"), "keep");
        EXPECT_EQ(read_file(loc / "options.txt"), "fov:90");
        EXPECT_THAT(names_in(versions), ElementsAre("keep"));
    }
}

TEST_F(ClientInstallTest, HostileGameIdIsRefused) {
    // A game id with a "/" would reach into another folder below versions.
    auto version = world.version("1.20.1");
    // Changes this copy alone; the world still knows the version as 1.20.1.
    version.id = "x/1.20.1";
    // Both documents are served under the altered id as well, so that the run cannot fail merely
    // because a fetch finds nothing.
    world.server().serve("/mirror/mc-versions/version/manifest/x/1.20.1.json", world.game_launch_json("1.20.1"));
    world.server().serve("/meta/v3/versions/fabric-loader/x/1.20.1/0.16.0/profile/json",
                         world.loader_launch_json(LoaderType::Fabric, "1.20.1", "0.16.0", false).dump());
    // The folder that "versions" joined with "x/1.20.1-vanilla" names. If the id were accepted,
    // replacing the version folder would delete keep.json.
    auto kept = loc / "versions" / "x" / "1.20.1-vanilla";
    fs::create_directories(kept);
    write_file(kept / "keep.json", "keep");
    try {
        install(version, LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"), loc, false);
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, HasSubstr("game version id"));
    }
    EXPECT_EQ(read_file(kept / "keep.json"), "keep");
    EXPECT_THAT(names_in(loc / "versions"), ElementsAre("x"));
}

TEST(ClientTimeTest, FractionUsesTheShortestExactForm) {
    using namespace std::chrono;
    const sys_time<nanoseconds> base = sys_days{year{2024} / 3 / 9} + hours{7} + minutes{5} + seconds{3};
    // The fraction grows in steps of three digits, as far as the value needs: 120 ms stays ".120",
    // not ".12"; 1 µs needs six digits and 1 ns nine. A whole second has no fraction and no point.
    const std::pair<nanoseconds, std::string> cases[] = {
        {nanoseconds{0}, "2024-03-09T07:05:03Z"},
        {milliseconds{5}, "2024-03-09T07:05:03.005Z"},
        {milliseconds{120}, "2024-03-09T07:05:03.120Z"},
        {microseconds{123456}, "2024-03-09T07:05:03.123456Z"},
        {microseconds{1}, "2024-03-09T07:05:03.000001Z"},
        {nanoseconds{1}, "2024-03-09T07:05:03.000000001Z"},
        {nanoseconds{999999999}, "2024-03-09T07:05:03.999999999Z"},
    };
    for (const auto& [offset, text] : cases)
        EXPECT_EQ(format_time(base + offset), text);
    // A time given in whole days still prints its hours, minutes and seconds as zeros.
    EXPECT_EQ(format_time(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00Z");
}

class ProfilesTest : public ::testing::Test {
  protected:
    TempDir dir;
    MetadataWorld world;
    fs::path file = dir.path() / "launcher_profiles.json";
    // Game, loader and type are fixed, so the profile's key is "Brenmar (Fabric) 1.20.1" wherever
    // this is used.
    void update(const Clock& clock = system_time) {
        update_profiles(dir.path(), "fabric-loader-0.16.0-1.20.1", world.version("1.20.1"), LoaderType::Fabric, clock);
    }
    // The keys of "profiles" in the file, in order.
    std::vector<std::string> profile_keys() const {
        std::vector<std::string> keys;
        // items() refers into the document, so it needs a name that outlives the loop; walking the
        // parse result directly would leave it dangling.
        auto doc = json::parse(read_file(file));
        for (const auto& [key, value] : doc["profiles"].items())
            keys.push_back(key);
        return keys;
    }
};

// Hands out its instants in order and counts the readings.
struct SteppingClock {
    std::vector<std::chrono::system_clock::time_point> instants;
    std::size_t readings = 0;
    Clock clock() {
        // The closure points at this object, which must stay in place as long as the clock is
        // used. at() throws when more readings are taken than there are instants, so a surplus
        // reading cannot pass unnoticed.
        return [this] { return instants.at(readings++); };
    }
};

// A time of the given day in March 2024, UTC; hours and milliseconds convert to the microseconds
// parameter without loss.
std::chrono::system_clock::time_point instant(int day, std::chrono::microseconds time_of_day) {
    using namespace std::chrono;
    return sys_days{year{2024} / 3 / day} + time_of_day;
}

TEST_F(ProfilesTest, RefusedFilesAreLeftUntouched) {
    // Cut off or empty text, a "profiles" that is an array, null or absent, a root that is no
    // object, an own profile of the wrong type, a byte that is not UTF-8 and extreme nesting, each
    // with the message it must give.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"profiles\":", "Failed to parse launcher_profiles.json json"},
        {"", "Failed to parse launcher_profiles.json json"},
        {"{\"profiles\":[]}", "\"profiles\" field must be an object"},
        {"{\"profiles\":null}", "\"profiles\" field must be an object"},
        {"{\"settings\":{}}", "\"profiles\" field must be an object"},
        {"[{\"profiles\":{}}]", "launcher_profiles.json must hold a JSON object"},
        {"{\"profiles\":{\"Brenmar (Fabric) 1.20.1\":\"text\"}}",
         "Cannot update profile of name Brenmar (Fabric) 1.20.1 because it is not an object!"},
        {"{\"profiles\":{},\"name\":\"J\xFCrgen\"}", "Failed to read launcher_profiles.json"},
        // Nesting this deep would exhaust the stack when the document is written back.
        {"{\"profiles\":{},\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "Failed to parse launcher_profiles.json json"},
    };
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(content);
        write_file(file, content);
        try {
            update();
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.message, message);
        }
        // The text must come back byte for byte, so even a rewrite with the same meaning would
        // fail.
        EXPECT_EQ(read_file(file), content);
        EXPECT_THAT(names_in(dir.path()), ElementsAre("launcher_profiles.json"));
    }
    // What is no regular file is refused before anything is read from it: a FIFO without a writer
    // would block the read for ever, /dev/zero would never end.
    const std::pair<std::string, std::function<void()>> special[] = {
        {"folder", [&] { fs::create_directory(file); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
    };
    for (const auto& [name, make] : special) {
        SCOPED_TRACE(name);
        // Takes away the regular file of the loop above or the special one of the round before.
        // The folder is empty, so remove is enough, and for the link it removes the link and not
        // its target.
        fs::remove(file);
        make();
        // The update runs under a bounded wait because a wrong read here would block instead of
        // failing. The lambda turns the outcome into text, and "no error" can never equal the
        // expected message.
        auto message = test::within(name + " as the profiles file", [&]() -> std::string {
            try {
                update();
            } catch (const InstallerError& e) {
                return e.message;
            }
            return "no error";
        });
        EXPECT_EQ(message, "Failed to read launcher_profiles.json");
    }
}

TEST_F(ProfilesTest, CreatedIsTheFirstReadingAndLastUsedTheSecond) {
    using namespace std::chrono;
    write_file(file, R"({"profiles":{}})");
    // The two instants differ in the precision they need, 500 ms giving ".500" and 1250 µs
    // ".001250", so swapped readings would be noticed.
    SteppingClock clock{{instant(9, hours{7} + milliseconds{500}), instant(9, hours{7} + microseconds{1250})}};
    update(clock.clock());
    EXPECT_EQ(clock.readings, 2u);
    auto profile = json::parse(read_file(file))["profiles"]["Brenmar (Fabric) 1.20.1"];
    EXPECT_EQ(profile["created"], "2024-03-09T07:00:00.500Z");
    EXPECT_EQ(profile["lastUsed"], "2024-03-09T07:00:00.001250Z");

    // Refreshing an existing profile reads no time at all.
    update(clock.clock());
    // Both instants are spent by now; a further reading would throw from at() before this line is
    // reached.
    EXPECT_EQ(clock.readings, 2u);
}

// The launcher owns the file: numbers we do not touch come back as written, however the JSON
// reader would have rounded or normalised them; everything else is written compactly as before.
TEST_F(ProfilesTest, NumbersKeepTheirText) {
    // A double would turn 1e-400 into 0 and 1E3 into 1000.0, and the 23-digit integers fit no
    // 64-bit type. Strings that look like numbers must not be taken for numbers. "repeated" occurs
    // twice: the last value, 2.50, is kept at the place of the first.
    write_file(file, R"({
  "profiles" : {
    "old" : { "name" : "Old", "resolution" : { "width" : 1E3, "height" : -0 }, "javaArgs" : "-Xmx2G 1E2" }
  },
  "big" : 12345678901234567890123,
  "negative" : -98765432109876543210987,
  "list" : [ 1E2, -0, 1.50, 0.1e-7, [ -0.0, { "deep" : 2.5E+10 } ], 0, -1, 18446744073709551615,
             -9223372036854775808, 3.0, 1e-400 ],
  "strings" : [ "1E2", "-0", "quote \" backslash \\ tab \t \u00e9 \u0001", "" ],
  "repeated" : 1.0,
  "empty" : [ { }, [ ] ],
  "repeated" : 2.50
})");
    SteppingClock clock{{instant(9, std::chrono::hours{7}), instant(9, std::chrono::hours{8})}};
    update(clock.clock());
    std::string written = read_file(file);
    // The icon is checked elsewhere; here it would only swamp a failure message.
    const std::string icon = expected_icon_url();
    auto at = written.find(icon);
    // Stops here when the icon is missing, because replace() with npos would throw and hide the
    // reason.
    ASSERT_NE(at, std::string::npos);
    written.replace(at, icon.size(), "<icon>");
    EXPECT_EQ(written,
              R"({"profiles":{"old":{"name":"Old","resolution":{"width":1E3,"height":-0},"javaArgs":"-Xmx2G 1E2"},)"
              R"("Brenmar (Fabric) 1.20.1":{"name":"Brenmar (Fabric) 1.20.1","type":"custom",)"
              R"("created":"2024-03-09T07:00:00Z","lastUsed":"2024-03-09T08:00:00Z","icon":"<icon>",)"
              R"("lastVersionId":"fabric-loader-0.16.0-1.20.1"}},)"
              R"("big":12345678901234567890123,"negative":-98765432109876543210987,)"
              R"("list":[1E2,-0,1.50,0.1e-7,[-0.0,{"deep":2.5E+10}],0,-1,18446744073709551615,)"
              R"(-9223372036854775808,3.0,1e-400],)"
              "\"strings\":[\"1E2\",\"-0\",\"quote \\\" backslash \\\\ tab \\t \xC3\xA9 \\u0001\",\"\"],"
              R"("repeated":2.50,"empty":[{},[]]})");
}

// The reader keeps the nesting limit of every other JSON reader in the program.
TEST_F(ProfilesTest, NestingIsKeptUpToTheDepthLimit) {
    // With the root as the first level, levels - 1 arrays follow: nested(3) ends in "x":[[7]]}.
    auto nested = [](int levels) {
        // The root object is the first level.
        return R"({"profiles":{},"x":)" + std::string(levels - 1, '[') + "7" + std::string(levels - 1, ']') + "}";
    };
    // Taken from the decoder's own constant, so the test follows when the limit changes. Exactly
    // that many levels must pass and one more must be refused.
    const int limit = net::decode::MAX_DEPTH;
    write_file(file, nested(limit));
    update();
    EXPECT_THAT(read_file(file), HasSubstr(std::string(limit - 1, '[') + "7" + std::string(limit - 1, ']')));

    write_file(file, nested(limit + 1));
    try {
        update();
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_EQ(e.message, "Failed to parse launcher_profiles.json json");
    }
    EXPECT_EQ(read_file(file), nested(limit + 1));
}

class ProfilesMemory : public test::InstallerRun {};

// The reader has the value budget of every JSON reader of the program, and what it keeps stays in
// proportion to the file: a file of small numbers is refused at the budget, and a large real one,
// thousands of profiles with icons, is read and written back. Peak memory read from /proc.
TEST_F(ProfilesMemory, LargeFilesAreReadWithinMemoryInProportion) {
    if (BRENMAR_SANITIZED) GTEST_SKIP() << "a sanitizer's own memory says nothing about the program's";
    const fs::path game = tmp.path() / "game";
    fs::create_directories(game);
    const fs::path file = game / "launcher_profiles.json";

    std::string numbers = R"({"profiles":{},"n":[)";
    for (int i = 0; i < 8'000'000; ++i)
        numbers += "1,";
    numbers += "1]}";
    write_file(file, numbers);
    auto r = installer(options({"client", "-m", "1.20.1", "-d", game.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(test::ERROR_PREFIX + "launcher_profiles.json has more than 1000000 values\n")) << r.err;
    EXPECT_TRUE(read_file(file) == numbers) << "the refused file was changed";
    std::printf("peak resident memory for %.1f MiB of numbers: %.1f MiB\n", numbers.size() / 1048576.0,
                r.peak_rss_kib / 1024.0);
    EXPECT_LE(r.peak_rss_kib, 128 * 1024);

    // 4000 profiles as the launcher writes them, each with an icon of 8 KiB and numbers of its own.
    json doc = json::object();
    json& profiles = doc["profiles"] = json::object();
    const std::string icon = "data:image/png;base64," + std::string(8192, 'A');
    for (int i = 0; i < 4000; ++i) {
        const std::string id = "profile-" + std::to_string(i);
        profiles[id] = {{"name", id},
                        {"type", "custom"},
                        {"created", "2024-03-09T07:00:00.000Z"},
                        {"lastUsed", "2024-03-09T07:00:00.000Z"},
                        {"icon", icon},
                        {"lastVersionId", "1.20.1"},
                        {"resolution", {{"width", 854 + i}, {"height", 480}}},
                        {"javaArgs", "-Xmx2G -XX:+UseG1GC"}};
    }
    doc["settings"] = {{"crashAssistance", true}, {"soundOn", false}};
    doc["version"] = 3;
    const std::string real = doc.dump(2);
    write_file(file, real);
    r = installer(options({"client", "-m", "1.20.1", "-d", game.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(read_file(file))["profiles"].size(), 4001u);
    std::printf("peak resident memory for %.1f MiB of profiles: %.1f MiB\n", real.size() / 1048576.0,
                r.peak_rss_kib / 1024.0);
    // The text read, the document and the text written, with room for the rest of the program.
    EXPECT_LE(r.peak_rss_kib, static_cast<long>(4 * real.size() / 1024 + 64 * 1024));
}

// Two installations into one folder at once: each reads the file only once it holds the lock,
// so neither writes over the other's profile.
TEST_F(ProfilesTest, ConcurrentUpdatesInOneFolderKeepBothProfiles) {
    // Looked up once before any thread starts; the tasks then just read it.
    const auto version = world.version("1.20.1");
    // Whether the two updates overlap depends on timing, so one round could pass by luck;
    // repeating it gives a lost profile many chances to show.
    for (int round = 0; round < 40; ++round) {
        write_file(file, R"({"profiles":{}})");
        // Lets neither task go before both have arrived, which brings the two updates close
        // together. It is new in each round because a latch cannot be used again.
        std::latch start(2);
        auto update_for = [&](LoaderType type) {
            // type is copied because it is a parameter of update_for, which returns while the task
            // still runs. What is captured by reference lives until the round ends, after both
            // futures were waited for.
            return std::async(std::launch::async, [&, type] {
                start.arrive_and_wait();
                update_profiles(dir.path(), "loader", version, type);
            });
        };
        auto fabric = update_for(LoaderType::Fabric);
        auto quilt = update_for(LoaderType::Quilt);
        test::get_within(fabric, "the Fabric profile update");
        test::get_within(quilt, "the Quilt profile update");
        // Either task may win the lock, so the order of the keys is open.
        ASSERT_THAT(profile_keys(), UnorderedElementsAre("Brenmar (Fabric) 1.20.1", "Brenmar (Quilt) 1.20.1"))
            << "round " << round;
    }
    EXPECT_THAT(names_in(dir.path()), ElementsAre("launcher_profiles.json"));
}

// The lock is on the folder, which outlives the rename that replaces the file, and the file is
// read only once the lock is held: whatever the holder wrote is what the waiter builds on.
TEST_F(ProfilesTest, UpdateWaitsForTheFolderLockBeforeReading) {
    write_file(file, R"({"profiles":{}})");
    const auto version = world.version("1.20.1");
    // Declared before holder, so destroyed after it. When an assertion ends the test early, the
    // descriptor closes first and frees the lock; the future's destructor, which waits for the
    // task, can then finish. The other way round it would wait for ever.
    std::future<void> update;
    struct Holder {
        int fd;
        ~Holder() {
            if (fd >= 0) ::close(fd);
        }
    } holder{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(holder.fd, 0);
    // flock ties the lock to this opening of the folder, so another opening in the same process
    // has to wait for it just as another process would.
    ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);

    // Set up before the task starts, so the waiting message cannot slip past.
    test::LogCapture capture{brenmar::log::CLIENT};
    update =
        std::async(std::launch::async, [&] { update_profiles(dir.path(), "loader", version, LoaderType::Fabric); });
    // The wait is told once it lasts.
    const std::string waiting = "Waiting for another installation into " + dir.path().string() + "…";
    EXPECT_TRUE(test::eventually([&] {
        auto lines = capture.lines();
        return std::find(lines.begin(), lines.end(), waiting) != lines.end();
    })) << testing::PrintToString(capture.lines());
    // The task was started at once, so a timeout after zero time means that it is still running.
    EXPECT_EQ(update.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Written while the lock is still held. An update that had read the file before waiting would
    // know nothing of "other" and would write it away.
    write_file(file, R"({"profiles":{"other":{"name":"Other"}}})");
    ::close(holder.fd);
    // Keeps the destructor from closing the number a second time, when it may already belong to
    // another file.
    holder.fd = -1;
    test::get_within(update, "the profile update, once the lock was free,");

    EXPECT_THAT(profile_keys(), ElementsAre("other", "Brenmar (Fabric) 1.20.1"));
}

// A write that fails half way (here a file size limit, as a full disk would) keeps the old file.
TEST_F(ProfilesTest, FailedWriteLeavesTheOldFile) {
    const std::string old_text = R"({"profiles":{}})";
    write_file(file, old_text);
    std::optional<std::string> error;
    {
        // The limit must stay below the size of the updated document, which carries the icon;
        // otherwise the write would succeed and there would be no error to look at.
        test::FileSizeLimit limit(1024);
        try {
            update();
        } catch (const InstallerError& e) {
            error = e.message;
        }
    }
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr("launcher_profiles.json"));
    EXPECT_EQ(read_file(file), old_text);
    // The temporary file of the failed write must be gone as well.
    EXPECT_THAT(names_in(dir.path()), ElementsAre("launcher_profiles.json"));
}

} // namespace
} // namespace brenmar::actions::client
