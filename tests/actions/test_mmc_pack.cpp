/*
 * Runs the launcher instance installer against a metadata server on the local machine and compares
 * the folder or zip it leaves with expected texts. The fixture owns a temporary folder and a world
 * of served documents: a test picks a game and loader version from the world, passes them to
 * install, then reads the result back from disk. Expected texts hold marks such as @SHA1@ where a
 * value is known only at run time, and the fixture fills them just before comparing. FolderWriter
 * and make_game_patch are also tested directly, with no server. Captured log lines and error
 * messages are compared too, so changing their wording breaks tests here.
 */
#include "actions/mmc_pack.hpp"
#include "actions/zip.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "support/log_capture.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/xvfb.hpp"
#include "util/string.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace brenmar::actions::mmc_pack {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using net::meta::LoaderType;
using test::lines;
using test::MetadataWorld;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using util::replace_all;

// Every file below root as "relative/path", sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // Directories are listed as well, with a trailing slash, so an empty one still shows up and
    // cannot be mistaken for a file of the same name.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    // Directory iteration has no fixed order, and the callers compare with ElementsAre, which
    // checks order.
    std::sort(out.begin(), out.end());
    return out;
}

// The expected icon is read from the source tree through a path set at build time, so replacing
// the image needs no change in the tests.
const std::string ICON_PATH = std::string(BRENMAR_SOURCE_DIR) + "/assets/brenmar.png";

// Compared as a whole file: there is no newline after the last line. The game version occurs once,
// in the name line, which lets a later test derive the text for other ids by replacing it.
const std::string INSTANCE_CFG_1_20_1 = "InstanceType=OneSix\nMCLaunchMethod=LauncherPart\niconKey=brenmar\n"
                                        "name=BrenmarMC 1.20.1\nOverrideCommands=true\n"
                                        "WrapperCommand=env __GL_THREADED_OPTIMIZATIONS=0";

// Compared as text, so the indentation and the final newline count. The game version stands in
// three places: the maven coordinate, the equals rule and the version itself.
const std::string INTERMEDIARY_1_20_1 = R"({
    "formatVersion": 1,
    "libraries": [
        {
            "name": "net.brenmarmc:solvane-intermediary:1.20.1",
            "url": "@MAVEN@"
        }
    ],
    "name": "Intermediary Mappings",
    "requires": [
        {
            "equals": "1.20.1",
            "uid": "net.minecraft"
        }
    ],
    "type": "release",
    "uid": "net.fabricmc.intermediary",
    "version": "1.20.1"
}
)";

// @SIZE@ stands without quotes because the size is a JSON number, so this text parses only after
// expand has filled it. Unlike the intermediary patch, it ends without a newline.
const std::string GAME_PATCH_1_20_1 = R"({
  "assetIndex": {
    "id": "5",
    "url": "@MIRROR@/assets/5.json"
  },
  "compatibleJavaMajors": [
    8,
    17,
    21
  ],
  "formatVersion": 1,
  "libraries": [
    {
      "name": "com.mojang:logging:1.1.1"
    }
  ],
  "mainClass": "net.minecraft.client.main.Main",
  "mainJar": {
    "downloads": {
      "artifact": {
        "sha1": "@SHA1@",
        "size": @SIZE@,
        "url": "@MIRROR@/jars/1.20.1/client.jar"
      }
    },
    "name": "com.mojang:minecraft:1.20.1:client"
  },
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name}",
  "name": "Minecraft",
  "releaseTime": "2023-06-12T13:25:51+00:00",
  "requires": [
    {
      "suggests": "3.3.1",
      "uid": "org.lwjgl3"
    }
  ],
  "type": "release",
  "uid": "net.minecraft",
  "version": "1.20.1",
  "+traits": [
    "FirstThreadOnMacOS"
  ],
  "+jvmArgs": [
    "-Djava.library.path=${natives_directory}",
    "-cp",
    "${classpath}"
  ]
})";

// The order of components matters to the tests that index them: LWJGL is 0, the game 1, the
// intermediary 2, the loader 3, and libraries start at 4. A library entry has a cachedVersion but
// no version member.
const std::string MMC_PACK_1_20_1 = R"({
  "components": [
    {
      "cachedName": "LWJGL 3",
      "cachedVersion": "3.3.1",
      "cachedVolatile": true,
      "dependencyOnly": true,
      "uid": "org.lwjgl3",
      "version": "3.3.1"
    },
    {
      "cachedName": "Minecraft",
      "cachedRequires": [
        {
          "suggests": "3.3.1",
          "uid": "org.lwjgl3"
        }
      ],
      "cachedVersion": "1.20.1",
      "important": true,
      "uid": "net.minecraft",
      "version": "1.20.1"
    },
    {
      "cachedName": "Intermediary Mappings",
      "cachedRequires": [
        {
          "equals": "1.20.1",
          "uid": "net.minecraft"
        }
      ],
      "cachedVersion": "1.20.1",
      "dependencyOnly": true,
      "uid": "net.fabricmc.intermediary",
      "version": "1.20.1"
    },
    {
      "cachedName": "Fabric Loader",
      "cachedRequires": [
        {
          "uid": "net.fabricmc.intermediary"
        }
      ],
      "cachedVersion": "0.16.0",
      "uid": "net.fabricmc.fabric-loader",
      "version": "0.16.0"
    },
    {
      "cachedName": "brenmar-mixin-extras",
      "cachedVersion": "0.3.5",
      "uid": "net.brenmarmc.brenmar-mixin-extras"
    }
  ],
  "formatVersion": 1
})";

// Library patches are written on one line with uneven spacing, such as no space before "url". The
// comparison is by text, so the literal has to keep that spacing.
const std::string LIBRARY_1_20_1 =
    R"({"formatVersion": 1, "libraries": [{"name": "net.brenmarmc:brenmar-mixin-extras:0.3.5","url": "@MAVEN@"}], )"
    R"("name": "brenmar-mixin-extras", "type": "release", "uid": "net.brenmarmc.brenmar-mixin-extras", "version": "0.3.5"})";

// The old-version counterpart of the patch above. LWJGL 2.9.0 is required under org.lwjgl instead
// of org.lwjgl3, the launchwrapper main class goes with the texturepacks trait in place of the
// macOS one, and there is no "+jvmArgs" member.
const std::string GAME_PATCH_B1_7_3 = R"({
  "assetIndex": {
    "id": "pre-1.6",
    "url": "@MIRROR@/assets/pre-1.6.json"
  },
  "compatibleJavaMajors": [
    8,
    17,
    21
  ],
  "formatVersion": 1,
  "libraries": [
    {
      "name": "net.minecraft:launchwrapper:1.6"
    }
  ],
  "mainClass": "net.minecraft.launchwrapper.Launch",
  "mainJar": {
    "downloads": {
      "artifact": {
        "sha1": "@SHA1@",
        "size": @SIZE@,
        "url": "@MIRROR@/jars/b1.7.3/client.jar"
      }
    },
    "name": "com.mojang:minecraft:b1.7.3:client"
  },
  "minecraftArguments": "${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets} --tweakClass net.minecraft.launchwrapper.AlphaVanillaTweaker",
  "name": "Minecraft",
  "releaseTime": "2011-07-07T22:00:00+00:00",
  "requires": [
    {
      "suggests": "2.9.0",
      "uid": "org.lwjgl"
    }
  ],
  "type": "old_beta",
  "uid": "net.minecraft",
  "version": "b1.7.3",
  "+traits": [
    "texturepacks"
  ]
})";

// GoogleTest builds a new fixture for each test, so documents replaced in one world and files left
// in one folder do not reach the next test. Members are initialised in the order they are
// declared, which the later ones depend on.
class MmcPackTest : public ::testing::Test {
  protected:
    TempDir dir;
    MetadataWorld world;
    // Made from world, so it has to be declared after it. Destruction runs in reverse, which ends
    // the guard while the world it came from still exists.
    test::ScopedEnv env = world.use();
    // Only the path is made here, not the folder. Tests that call run first therefore also check
    // that the installer creates missing parent folders.
    fs::path loc = dir.path() / "instances";

    void run(const std::string& id, LoaderType type, const std::string& loader, bool zip, bool copy = false) {
        install(world.version(id), type, world.loader(type, loader), loc, zip, copy);
    }
    // Fills in what the world decides at run time: its URLs and the client jar's record.
    std::string expand(std::string text, const std::string& id) const {
        // auto makes a copy of the client record, so it outlives the temporary document it is
        // taken from.
        auto client = json::parse(world.game_launch_json(id))["downloads"]["client"];
        text = replace_all(std::move(text), "@SHA1@", client["sha1"].get<std::string>());
        text = replace_all(std::move(text), "@SIZE@", std::to_string(client["size"].get<std::uint64_t>()));
        text = replace_all(std::move(text), "@MIRROR@", world.manifest_url());
        return replace_all(std::move(text), "@MAVEN@", world.maven_url());
    }
    // Returns the message of an install that is expected to fail. If the install succeeds, a
    // failure is recorded and an empty string returned, so the caller's comparison fails too.
    // Exceptions of other types are not caught and fail the test by themselves.
    std::string failure(const std::string& id, LoaderType type, const std::string& loader, bool zip,
                        bool copy = false) {
        try {
            run(id, type, loader, zip, copy);
        } catch (const InstallerError& e) {
            return e.message;
        }
        // FAIL() cannot be used here: it expands to a return without a value, and this function
        // returns a string.
        ADD_FAILURE() << "no error";
        return {};
    }
};

TEST_F(MmcPackTest, FolderRunWritesTheInstanceAndRefusesASecondRun) {
    // Has to exist before the run, since the test expects the complete list of messages in order.
    test::LogCapture capture{brenmar::log::MMC_PACK};
    run("1.20.1", LoaderType::Fabric, "0.16.0", false);
    auto inst = loc / "Brenmar-1.20.1";
    EXPECT_THAT(tree(inst), ElementsAre("brenmar.png", "instance.cfg", "mmc-pack.json", "patches/",
                                        "patches/net.brenmarmc.brenmar-mixin-extras.json",
                                        "patches/net.fabricmc.intermediary.json", "patches/net.minecraft.json"));
    EXPECT_EQ(read_file(inst / "instance.cfg"), INSTANCE_CFG_1_20_1);
    EXPECT_EQ(read_file(inst / "brenmar.png"), read_file(ICON_PATH));
    EXPECT_EQ(read_file(inst / "patches" / "net.fabricmc.intermediary.json"), expand(INTERMEDIARY_1_20_1, "1.20.1"));
    EXPECT_EQ(read_file(inst / "patches" / "net.minecraft.json"), expand(GAME_PATCH_1_20_1, "1.20.1"));
    EXPECT_EQ(read_file(inst / "patches" / "net.brenmarmc.brenmar-mixin-extras.json"),
              expand(LIBRARY_1_20_1, "1.20.1"));
    EXPECT_EQ(read_file(inst / "mmc-pack.json"), MMC_PACK_1_20_1);
    EXPECT_THAT(capture.lines(), ElementsAre("Fetching version information...", "Transforming templates...",
                                             "Fetching library information...", "Generating output files...", "Done!"));

    // The edit makes an overwrite visible: if the second run wrote the file again, this text would
    // be gone.
    write_file(inst / "instance.cfg", "edited by the user");
    // A different loader version is used on purpose. Had the run replaced mmc-pack.json, the file
    // would name 0.15.11 and the last check would fail. fs::canonical needs an existing path, so
    // it can be called only now that the first run has created loc.
    EXPECT_EQ(failure("1.20.1", LoaderType::Fabric, "0.15.11", false),
              "Instance already exists: " + (fs::canonical(loc) / "Brenmar-1.20.1").string());
    EXPECT_EQ(read_file(inst / "instance.cfg"), "edited by the user");
    EXPECT_EQ(read_file(inst / "mmc-pack.json"), MMC_PACK_1_20_1);
}

// Runs started together into one folder: the folder is taken by exactly one of them.
TEST_F(MmcPackTest, ConcurrentFolderRunsOneSucceeds) {
    constexpr int RUNS = 4;
    // One slot for each thread, so the threads write to separate strings and need no lock. An
    // empty slot means that the run succeeded.
    std::vector<std::string> errors(RUNS);
    std::vector<std::thread> threads;
    for (int i = 0; i < RUNS; ++i)
        threads.emplace_back([&, i] {
            // The exception has to be caught inside the thread, because one that leaves a thread
            // function ends the whole process. i is captured by value as the loop goes on changing
            // it while the threads run.
            try {
                run("1.20.1", LoaderType::Fabric, "0.16.0", false);
            } catch (const InstallerError& e) {
                errors[i] = e.message;
            }
        });
    // Joining comes before any read of errors or of the folder; until then the runs may still be
    // writing both.
    for (auto& t : threads)
        t.join();
    const std::string refused = "Instance already exists: " + (fs::canonical(loc) / "Brenmar-1.20.1").string();
    // With four runs this means one empty slot and three refusals with the same message. A run
    // that failed for another reason would leave the second count below three, and the whole list
    // is then printed.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), ""), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), refused), RUNS - 1) << testing::PrintToString(errors);
    EXPECT_EQ(read_file(loc / "Brenmar-1.20.1" / "mmc-pack.json"), MMC_PACK_1_20_1);
    // Three top-level files, patches/ and its three files make seven. Files left in the instance
    // by a losing run would raise the number.
    EXPECT_EQ(tree(loc / "Brenmar-1.20.1").size(), 7u);
}

// A write that fails half way (a file size limit, as a full disk would) leaves no instance, not
// even a part of one that would block the next run, and no temporary folder.
TEST_F(MmcPackTest, FailedWriteLeavesNoPartialInstance) {
    // Kept outside the block so that the message can be checked after the limit has been lifted.
    std::optional<std::string> error;
    {
        test::FileSizeLimit limit(4096); // instance.cfg fits, the icon does not
        try {
            run("1.20.1", LoaderType::Fabric, "0.16.0", false);
        } catch (const InstallerError& e) {
            error = e.message;
        }
    }
    // Stops the test here when the run did not fail, since the next line dereferences the
    // optional.
    ASSERT_TRUE(error);
    // Named where the user would find it, not in the folder it was built in.
    EXPECT_EQ(*error, "I/O error: writing \"" + (loc / "Brenmar-1.20.1" / "brenmar.png").string() +
                          "\": File too large (os error 27)");
    // An empty ElementsAre() matches only an empty list. loc itself has to exist by now, as
    // iterating over a missing folder throws.
    EXPECT_THAT(tree(loc), ElementsAre());
    // The same name has to be free again, so this run succeeds only if the failed one left no
    // folder called Brenmar-1.20.1.
    run("1.20.1", LoaderType::Fabric, "0.16.0", false);
    EXPECT_EQ(read_file(loc / "Brenmar-1.20.1" / "instance.cfg"), INSTANCE_CFG_1_20_1);
}

// Two instances built at once for one name: whichever is finished first gets the name, whole;
// the other fails without touching it, also when it is finished first or when something took
// the name after both started (an empty folder, a link), and leaves nothing of its own.
TEST(FolderWriterTest, TheFirstFinishedGetsTheNameWhatever) {
    struct Case {
        std::string name;
        // Lists the writers that call finish, in that order. With {0}, writer 1 never finishes,
        // which also covers a writer that is destroyed with its work incomplete.
        std::vector<int> finish_order; // writers 0 and 1
        std::string taken;             // what takes the name after both started: "", "folder", "link"
    };
    const Case cases[] = {
        {"first started, first finished", {0, 1}, ""},
        {"second started, first finished", {1, 0}, ""},
        {"an empty folder took the name", {0}, "folder"},
        {"a link took the name", {0}, "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const fs::path instance = out.path() / "Brenmar-1.20.1";
        // Both writers are created and filled before either one finishes. Neither may be refused
        // at this stage, so the decision about the name has to fall in finish. Pointers allow them
        // to be destroyed together at a chosen moment below.
        std::vector<std::unique_ptr<FolderWriter>> writers;
        for (int i = 0; i < 2; ++i) {
            writers.push_back(std::make_unique<FolderWriter>(instance));
            writers.back()->create_dir("patches");
            writers.back()->write_file("instance.cfg", "writer " + std::to_string(i));
        }
        // POSIX rename lets a folder replace an empty one without an error, so an empty folder is
        // the case where a plain rename would not notice that the name is taken.
        if (c.taken == "folder") fs::create_directory(instance);
        // The target "elsewhere" is never created, so the link dangles. A check that follows
        // links, as fs::exists does, would report the name as free.
        if (c.taken == "link") fs::create_directory_symlink(out.path() / "elsewhere", instance);
        for (std::size_t k = 0; k < c.finish_order.size(); ++k) {
            auto& writer = *writers[c.finish_order[k]];
            // Only the first finish with the name still free may succeed. For the order {1, 0},
            // writer 1 finishes here and writer 0 goes on to the branch that expects the error.
            if (k == 0 && c.taken.empty()) {
                writer.finish();
                continue;
            }
            try {
                writer.finish();
                ADD_FAILURE() << "writer " << c.finish_order[k] << " finished too";
            } catch (const InstallerError& e) {
                EXPECT_EQ(e.message, "Instance already exists: " + instance.string());
            }
        }
        // Destroys the writers before the folder is listed, because the checks below expect
        // anything they built in to be gone by then.
        writers.clear();
        if (c.taken.empty()) {
            EXPECT_THAT(tree(out.path()),
                        ElementsAre("Brenmar-1.20.1/", "Brenmar-1.20.1/instance.cfg", "Brenmar-1.20.1/patches/"));
            // The content tells whose instance it is: for the order {1, 0} the file has to read
            // "writer 1", although writer 0 was created first.
            EXPECT_EQ(read_file(instance / "instance.cfg"), "writer " + std::to_string(c.finish_order[0]));
        } else {
            EXPECT_THAT(test::names_in(out.path()), ElementsAre("Brenmar-1.20.1"));
            // is_symlink looks at the link itself, so it holds for a dangling one and shows that
            // the link was not replaced by a folder.
            EXPECT_EQ(fs::is_symlink(instance), c.taken == "link");
            // Asked only for the folder, as fs::is_empty would throw on a link whose target does
            // not exist.
            if (c.taken == "folder") {
                EXPECT_TRUE(fs::is_empty(instance));
            }
        }
    }
}

TEST_F(MmcPackTest, ZipRunWritesEntriesInOrderAndASecondRunReplacesIt) {
    auto archive = loc / "Brenmar-b1.7.3.zip";
    // The folder is made by hand here because the old file has to be in place before the first
    // run.
    fs::create_directories(loc);
    write_file(archive, "an old file in the way");
    // The order the folder gets them in too: instance.cfg last, so that a running launcher never
    // takes the staging folder for an instance.
    const std::vector<std::string> entries = {"brenmar.png",
                                              "patches/",
                                              "patches/net.fabricmc.intermediary.json",
                                              "patches/net.minecraft.json",
                                              "patches/net.brenmarmc.legacy-input-fix.json",
                                              "patches/org.example.libs.tiny-util.json",
                                              "mmc-pack.json",
                                              "instance.cfg"};
    // The first pass replaces a file that is not a zip at all, the second one replaces the zip of
    // the first. Both have to happen without a "Replacing" message.
    for (const std::string loader : {"0.26.0", "0.25.0"}) {
        SCOPED_TRACE(loader);
        test::LogCapture capture{brenmar::log::MMC_PACK};
        run("b1.7.3", LoaderType::Quilt, loader, true);
        // A zip of the same family is replaced without a word.
        for (const auto& line : capture.lines())
            EXPECT_THAT(line, Not(HasSubstr("Replacing"))) << line;
        // unzip -t reads each entry and checks its CRC, so the archive is judged by a separate
        // tool and not just by the project's own zip reader.
        auto check = test::run_tool({"unzip", "-t", archive.string()});
        EXPECT_EQ(check.status, 0) << check.out;
        // -Z1 prints the bare entry names, one to a line, in the archive's own order. The list is
        // not sorted, since the order is what is being tested.
        EXPECT_EQ(lines(test::run_tool({"unzip", "-Z1", archive.string()}).out), entries);
        EXPECT_EQ(read_zip_entry(archive, "brenmar.png"), read_file(ICON_PATH));
        EXPECT_EQ(read_zip_entry(archive, "patches/net.minecraft.json"), expand(GAME_PATCH_B1_7_3, "b1.7.3"));
        EXPECT_EQ(
            read_zip_entry(archive, "patches/org.example.libs.tiny-util.json"),
            expand(
                R"({"formatVersion": 1, "libraries": [{"name": "org.example.libs:tiny-util:2.1","url": "@MAVEN@"}], )"
                R"("name": "tiny-util", "type": "release", "uid": "org.example.libs.tiny-util", "version": "2.1"})",
                "b1.7.3"));
        auto intermediary = read_zip_entry(archive, "patches/net.fabricmc.intermediary.json").value_or("");
        EXPECT_THAT(intermediary, HasSubstr(R"("name": "net.brenmarmc:solvane-intermediary:b1.7.3-client",)"));
        EXPECT_THAT(intermediary, HasSubstr(R"("version": "b1.7.3-client")"));

        // A missing entry is parsed as null, so it shows up as a failed comparison below and not
        // as a parse exception that ends the test.
        auto pack = json::parse(read_zip_entry(archive, "mmc-pack.json").value_or("null"));
        // json is the ordered variant, so the dump checks the order of members too. The
        // intermediary's cachedVersion carries the "-client" suffix, while its version and the
        // equals rule keep the plain b1.7.3.
        EXPECT_EQ(
            pack["components"].dump(),
            R"([{"cachedName":"LWJGL 2","cachedVersion":"2.9.0","cachedVolatile":true,"dependencyOnly":true,)"
            R"("uid":"org.lwjgl","version":"2.9.0"},)"
            R"({"cachedName":"Minecraft","cachedRequires":[{"suggests":"2.9.0","uid":"org.lwjgl"}],)"
            R"("cachedVersion":"b1.7.3","important":true,"uid":"net.minecraft","version":"b1.7.3"},)"
            R"({"cachedName":"Intermediary Mappings","cachedRequires":[{"equals":"b1.7.3","uid":"net.minecraft"}],)"
            R"("cachedVersion":"b1.7.3-client","dependencyOnly":true,"uid":"net.fabricmc.intermediary","version":"b1.7.3"},)"
            R"({"cachedName":"Quilt Loader","cachedRequires":[{"uid":"net.fabricmc.intermediary"}],)"
            R"("cachedVersion":")" +
                std::string(loader) + R"(","uid":"org.quiltmc.quilt-loader","version":")" + loader +
                R"("},)"
                R"({"cachedName":"legacy-input-fix","cachedVersion":"1.0.0","uid":"net.brenmarmc.legacy-input-fix"},)"
                R"({"cachedName":"tiny-util","cachedVersion":"2.1","uid":"org.example.libs.tiny-util"}])");
    }
    // The old file, the two runs and any temporary files together have to leave just the one
    // archive.
    EXPECT_THAT(tree(loc), ElementsAre("Brenmar-b1.7.3.zip"));

    // One for the other family has the same name: the log says which one it replaces.
    test::LogCapture capture{brenmar::log::MMC_PACK};
    // The archive name holds the game version but not the loader, so this Fabric run lands on the
    // Quilt zip written last in the loop.
    run("b1.7.3", LoaderType::Fabric, "0.16.0", true);
    EXPECT_THAT(capture.lines(), Contains("Replacing " + (fs::canonical(loc) / "Brenmar-b1.7.3.zip").string() +
                                          ", an instance for Quilt Loader, with one for Fabric Loader"));
    EXPECT_THAT(read_zip_entry(archive, "mmc-pack.json").value_or(""), HasSubstr("net.fabricmc.fabric-loader"));
}

TEST_F(MmcPackTest, EmptyLibraryListGivesFourComponents) {
    run("23w31a", LoaderType::Quilt, "0.26.0", false);
    auto inst = loc / "Brenmar-23w31a";
    EXPECT_THAT(tree(inst / "patches"), ElementsAre("net.fabricmc.intermediary.json", "net.minecraft.json"));
    auto pack = json::parse(read_file(inst / "mmc-pack.json"));
    // An ASSERT, because the next lines index into the array and make sense only if it has the
    // expected length.
    ASSERT_EQ(pack["components"].size(), 4u);
    EXPECT_EQ(pack["components"][3]["uid"], "org.quiltmc.quilt-loader");
    EXPECT_EQ(pack["components"][0]["cachedName"], "LWJGL 3");
}

TEST_F(MmcPackTest, RunsThatCannotFinishWriteNothing) {
    struct Case {
        std::string name;
        std::string id;
        std::string path; // a document replaced for this case ("" keeps the world's)
        std::string body;
        std::string message;
    };
    const std::string libs = "/meta/v3/versions/libraries/1.20.1";
    // The message column is matched as a part of the error. A library name needs three parts,
    // group:artifact:version, and group and artifact become a file name under patches/. That is
    // why "..", a slash, or net:minecraft:1, whose uid equals the game's net.minecraft, end the
    // run.
    const Case cases[] = {
        {"no intermediary", "1.2.5", "", "", "Could not find matching intermediary version"},
        {"maven of another version", "1.20.1", "/meta/v3/versions/intermediary",
         R"([{"maven":"net.brenmarmc:solvane-intermediary:1.20","version":"1.20.1","stable":true}])",
         "Failed to retrieve intermediary maven coordinates"},
        {"no lwjgl", "1.20.1", "/mirror/launch/1.20.1/0.json", R"({"id":"1.20.1"})", "Unable to find lwjgl version"},
        {"two-part library", "1.20.1", libs, R"([{"name":"net.example:lib","url":"u"}])", "net.example:lib"},
        {"library climbing out", "1.20.1", libs, R"([{"name":"..:lib:1","url":"u"}])", "library name part"},
        {"library with a slash", "1.20.1", libs, R"([{"name":"a:b/../../x:1","url":"u"}])", "library name part"},
        {"library over the game patch", "1.20.1", libs, R"([{"name":"net:minecraft:1","url":"u"}])", "net.minecraft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own world, so a document replaced for one case cannot influence the
        // next. The guard directs install to this world instead of the fixture's until the end of
        // the pass.
        MetadataWorld fresh;
        auto guard = fresh.use();
        // The replacement has to be served before the version lookups below, which may already
        // read it.
        if (!c.path.empty()) fresh.server().serve(c.path, c.body);
        TempDir out;
        try {
            // The lookups sit inside the try as well, so a case also passes when one of them is
            // what raises the expected error.
            install(fresh.version(c.id), LoaderType::Fabric, fresh.loader(LoaderType::Fabric, "0.16.0"), out.path(),
                    true, false);
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, HasSubstr(c.message));
        }
        // The folder must still exist and be empty: no archive, not even an incomplete one, and no
        // temporary file.
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
}

// A quote or backslash in downloaded values cannot break the files or add members.
TEST_F(MmcPackTest, ValuesAreEscapedInsideJson) {
    // Decoded, the name is net.ex:li"b:1"2 and the URL contains a quote followed by text that
    // looks like a further member. Pasted into JSON without escaping, that quote would end the
    // string and "evil" would become a member of its own.
    world.server().serve("/meta/v3/versions/libraries/1.20.1",
                         R"([{"name":"net.ex:li\"b:1\"2","url":"http://x/\\\", \"evil\": \"1"}])");
    run("1.20.1", LoaderType::Fabric, "0.16.0", false);
    auto patches = loc / "Brenmar-1.20.1" / "patches";
    // The uid is group and artifact joined by a dot, here net.ex.li"b, and it is used unchanged as
    // the file name, quote included.
    auto lib = json::parse(read_file(patches / "net.ex.li\"b.json"));
    // The full dump is compared, so an additional member anywhere in the document would be
    // noticed.
    EXPECT_EQ(lib.dump(),
              R"({"formatVersion":1,"libraries":[{"name":"net.ex:li\"b:1\"2","url":"http://x/\\\", \"evil\": \"1"}],)"
              R"("name":"li\"b","type":"release","uid":"net.ex.li\"b","version":"1\"2"})");
    auto pack = json::parse(read_file(loc / "Brenmar-1.20.1" / "mmc-pack.json"));
    // Index 4 is the first library, after the four fixed components.
    EXPECT_EQ(pack["components"][4].dump(), R"({"cachedName":"li\"b","cachedVersion":"1\"2","uid":"net.ex.li\"b"})");
}

// Each template is filled in one pass: a value that holds a placeholder's text, or braces, is written
// as it is and never filled again.
TEST_F(MmcPackTest, ValuesHoldingPlaceholdersAreNotFilledAgain) {
    // For example, filling the output a second time would turn the id 1.20.1${loader_version} into
    // 1.20.10.16.0. The "{}" cases cover text that a format function would treat as a field.
    struct Case {
        std::string id, loader;
    } cases[] = {
        {"1.20.1${loader_version}", "0.16.0"},
        {"1.20.1${lwjgl_uid}", "0.16.0"},
        {"1.20.1{}", "0.16.0{}"},
        {"1.20.1", "${mc_version}${loader_uid}"},
    };
    // The game ids are new to the world: they get 1.20.1's documents under their own names.
    httplib::Client client("127.0.0.1", world.server().port());
    auto base = client.Get("/mirror/mc-versions/version/manifest/1.20.1.json");
    // The result is false when the request itself failed, so it is tested before the status is
    // read.
    ASSERT_TRUE(base && base->status == 200);
    // Starts from the world's own list and appends to it, so the entries already there stay
    // available.
    auto intermediary = json::parse(world.intermediary_json());
    json libraries = json::array();
    for (const auto& lib : world.profile_libraries("1.20.1"))
        libraries.push_back({{"name", lib.name}, {"url", lib.url}});
    for (const auto& c : cases) {
        world.server().serve("/mirror/mc-versions/version/manifest/" + c.id + ".json", base->body);
        world.server().serve("/meta/v3/versions/libraries/" + c.id, libraries.dump());
        intermediary.push_back(
            {{"maven", "net.brenmarmc:solvane-intermediary:" + c.id}, {"version", c.id}, {"stable", true}});
    }
    // Served once after the loop, since the ids of all cases share this one document.
    world.server().serve("/meta/v3/versions/intermediary", intermediary.dump());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " with loader " + c.loader);
        // Looked up as 1.20.1 and then renamed, so the remaining fields keep values that the world
        // really serves.
        auto version = world.version("1.20.1");
        version.id = c.id;
        auto loader = world.loader(LoaderType::Fabric, "0.16.0");
        loader.version = c.loader;
        TempDir out;
        install(version, LoaderType::Fabric, loader, out.path(), false, false);
        auto inst = out.path() / ("Brenmar-" + c.id);
        // The expected text comes from plain replacement in the literal, so a placeholder inside
        // the id has to appear in the file exactly as it was given.
        EXPECT_EQ(read_file(inst / "instance.cfg"), replace_all(INSTANCE_CFG_1_20_1, "1.20.1", c.id));
        EXPECT_EQ(read_file(inst / "patches" / "net.fabricmc.intermediary.json"),
                  replace_all(expand(INTERMEDIARY_1_20_1, "1.20.1"), "1.20.1", c.id));
        // The quotes around 0.16.0 limit the replacement to complete values: the loader's
        // cachedVersion and version.
        EXPECT_EQ(read_file(inst / "mmc-pack.json"),
                  replace_all(replace_all(MMC_PACK_1_20_1, "1.20.1", c.id), "\"0.16.0\"", "\"" + c.loader + "\""));
        EXPECT_EQ(json::parse(read_file(inst / "patches" / "net.minecraft.json"))["version"], c.id);
    }
}

// The result path goes to the clipboard; without one the run fails after every entry is written,
// and the archive is still complete.
TEST_F(MmcPackTest, ProfilePathGoesToTheClipboard) {
    // Built from dir, because loc does not exist yet and fs::canonical would throw for it.
    auto archive = fs::canonical(dir.path()) / "instances" / "Brenmar-1.20.1.zip";
    // Cleared for the whole test, so that a Wayland session on the machine running it cannot be
    // used in place of the X server below.
    test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    {
        // Declared before the variable that reads its display name, so the server is also the last
        // of the two to go.
        test::Xvfb x;
        test::ScopedEnv display("DISPLAY", x.display().c_str());
        run("1.20.1", LoaderType::Fabric, "0.16.0", true, true);
        // An X selection is handed out by the program that owns it, on request. Reading it here,
        // after install has returned, works only if something still owns it.
        auto pasted = test::run_tool({"xclip", "-selection", "clipboard", "-o"});
        EXPECT_EQ(pasted.out, archive.string());
        // The folder run uses the same name without ".zip", so it does not collide with the
        // archive next to it.
        run("1.20.1", LoaderType::Fabric, "0.16.0", false, true);
        pasted = test::run_tool({"xclip", "-selection", "clipboard", "-o"});
        EXPECT_EQ(pasted.out, (archive.parent_path() / "Brenmar-1.20.1").string());
    }
    // Removed so that the checks at the end can only be met by an archive from the run that fails.
    fs::remove(archive);
    test::ScopedEnv display("DISPLAY", nullptr);
    // The message names the instance, so the path can be copied by hand.
    EXPECT_EQ(failure("1.20.1", LoaderType::Fabric, "0.16.0", true, true),
              "Failed to copy profile path; the instance was written to " + archive.string());
    auto check = test::run_tool({"unzip", "-t", archive.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(read_zip_entry(archive, "mmc-pack.json"), MMC_PACK_1_20_1);
}

struct PatchCase {
    std::string name;
    std::string launch; // the game launch document
    // Decides the LWJGL family: 3, 3.0 and 3.2.1 give the uid org.lwjgl3 and the macOS trait,
    // while 2 and 2.9.4 give org.lwjgl without that trait.
    std::string lwjgl;
    std::string expected; // the patch, compact; members after "libraries" up to "+..." only
    std::string warning;  // the one warning logged, "" for none
};

// The members that vary with the document, compact, from "mainClass" on (the rest is fixed).
std::string tail_of(const std::string& patch) {
    // Six members are dropped here; the main jar is among them and has its own check in the test.
    // What is left keeps its order, because json is the ordered variant, so the comparison covers
    // the order of members too.
    auto doc = json::parse(patch);
    json out = json::object();
    for (const auto& [key, value] : doc.items())
        if (key != "compatibleJavaMajors" && key != "formatVersion" && key != "mainJar" && key != "name" &&
            key != "uid" && key != "version")
            out[key] = value;
    return out.dump();
}

// Plain strings in arguments.game are joined with one space and their own spaces are kept: "--a",
// "  b  " and "c" give "--a   b   c". A filled game list wins over minecraftArguments, as "new"
// does over "old", but an empty list leaves the old string in use. Objects and numbers in either
// argument list are skipped.
TEST(GamePatchTest, DocumentShapesGiveTheirMembers) {
    // The client download that each usable document needs. The cases add the closing brace
    // themselves.
    const std::string dl = R"("downloads":{"client":{"url":"c"}})";
    // In the filter case, seven entries leave one. The asm and lwjgl libraries go without a
    // message, also when lwjgl stands in the artifact part, as in x:org.lwjgl-extra:1. The entries
    // {"name":5}, {"url":"u"} and "text" have no usable name and make up the 3 in the warning. The
    // singular wording has a case of its own.
    const PatchCase cases[] = {
        {"lwjgl 3, arguments.game",
         R"({"mainClass":"M","arguments":{"game":["--a",{"rules":[],"value":"--demo"},"  b  ","c"]},"libraries":[],)" +
             dl + "}",
         "3.2.1",
         R"({"libraries":[],"mainClass":"M","minecraftArguments":"--a   b   c","requires":[{"suggests":"3.2.1","uid":"org.lwjgl3"}],"+traits":["FirstThreadOnMacOS"]})",
         ""},
        {"lwjgl 2, minecraftArguments kept",
         R"({"minecraftArguments":" x  y ","arguments":{"game":[]},"libraries":[],)" + dl + "}", "2.9.4",
         R"({"libraries":[],"minecraftArguments":" x  y ","requires":[{"suggests":"2.9.4","uid":"org.lwjgl"}]})", ""},
        {"launchwrapper before the macOS trait",
         R"({"mainClass":"net.minecraft.launchwrapper.Launch","minecraftArguments":"old","arguments":{"game":["new"]},"libraries":[],)" +
             dl + "}",
         "3.0",
         R"({"libraries":[],"mainClass":"net.minecraft.launchwrapper.Launch","minecraftArguments":"new","requires":[{"suggests":"3.0","uid":"org.lwjgl3"}],"+traits":["texturepacks","FirstThreadOnMacOS"]})",
         ""},
        {"empty jvm array still written", R"({"arguments":{"jvm":[]},"libraries":[],)" + dl + "}", "2",
         R"({"libraries":[],"minecraftArguments":"","requires":[{"suggests":"2","uid":"org.lwjgl"}],"+jvmArgs":[]})",
         ""},
        {"conditional jvm arguments dropped",
         R"({"arguments":{"jvm":[{"rules":[],"value":["-XstartOnFirstThread"]},"-cp",7,"${classpath}"]},"libraries":[],)" +
             dl + "}",
         "2",
         R"({"libraries":[],"minecraftArguments":"","requires":[{"suggests":"2","uid":"org.lwjgl"}],"+jvmArgs":["-cp","${classpath}"]})",
         ""},
        {"libraries filtered, nameless ones left out",
         R"({"libraries":[{"name":"org.ow2.asm:asm:9.1"},{"name":"a:b:1"},{"name":"org.lwjgl.lwjgl:lwjgl:2.9.4"},{"name":5},{"url":"u"},"text",{"name":"x:org.lwjgl-extra:1"}],)" +
             dl + "}",
         "2",
         R"({"libraries":[{"name":"a:b:1"}],"minecraftArguments":"","requires":[{"suggests":"2","uid":"org.lwjgl"}]})",
         "Left out 3 libraries without a name from the game patch"},
        {"one nameless library", R"({"libraries":[null,{"name":"a:b:1","url":"u"}],)" + dl + "}", "2",
         R"({"libraries":[{"name":"a:b:1","url":"u"}],"minecraftArguments":"","requires":[{"suggests":"2","uid":"org.lwjgl"}]})",
         "Left out 1 library without a name from the game patch"},
        {"copied members in patch order, null ones left out",
         R"({"type":"release","releaseTime":"2020-01-01T00:00:00+00:00","assetIndex":{"id":"1"},"mainClass":null,"libraries":[],)" +
             dl + "}",
         "3",
         R"({"assetIndex":{"id":"1"},"libraries":[],"minecraftArguments":"","releaseTime":"2020-01-01T00:00:00+00:00","requires":[{"suggests":"3","uid":"org.lwjgl3"}],"type":"release"})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a warning from an earlier one is not counted again.
        test::LogCapture capture{brenmar::log::MMC_PACK};
        std::string patch = make_game_patch(json::parse(c.launch), "1.0", c.lwjgl);
        if (c.warning.empty()) {
            EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
        } else {
            EXPECT_THAT(capture.lines(), ElementsAre(c.warning));
        }
        EXPECT_EQ(tail_of(patch), c.expected);
        auto doc = json::parse(patch);
        // The client record is taken over whole as the artifact, and the game version passed in,
        // 1.0, becomes part of the jar's name.
        EXPECT_EQ(doc["mainJar"].dump(),
                  R"({"downloads":{"artifact":{"url":"c"}},"name":"com.mojang:minecraft:1.0:client"})");
        EXPECT_NE(patch.back(), '\n');
    }
}

TEST(GamePatchTest, DocumentsItCannotUseAreRefused) {
    // In turn: no downloads, no client, a null client, no libraries, libraries that are not an
    // array, an empty LWJGL version, and a document that is not an object.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"libraries":[]})", "3"},
        {R"({"downloads":{},"libraries":[]})", "3"},
        {R"({"downloads":{"client":null},"libraries":[]})", "3"},
        {R"({"downloads":{"client":{"url":"c"}}})", "3"},
        {R"({"downloads":{"client":{"url":"c"}},"libraries":{}})", "3"},
        {R"({"downloads":{"client":{"url":"c"}},"libraries":[]})", ""},
        {R"([])", "3"},
    };
    for (const auto& [launch, lwjgl] : cases) {
        SCOPED_TRACE(launch + " lwjgl " + lwjgl);
        // The texts are all valid JSON, so the parse passes and the exception has to come from
        // make_game_patch. A JSON library exception of another type would fail the check.
        EXPECT_THROW(make_game_patch(json::parse(launch), "1.0", lwjgl), InstallerError);
    }
}

} // namespace
} // namespace brenmar::actions::mmc_pack
