#include "actions/server_libraries.hpp"

#include "actions/install_record.hpp"
#include "actions/jar_manifest.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "support/log_capture.hpp"
#include "support/metadata_world.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace brenmar::actions::server {
namespace {

namespace fs = std::filesystem;
using net::meta::LoaderType;
using test::MetadataWorld;
using test::read_file;
using test::TempDir;
using test::tree;
using test::write_file;

const std::string LOADER_15 = "libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
const std::string LOADER_16 = "libraries/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar";
const std::string ASM = "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar";

class ServerLibraries : public ::testing::Test {
  protected:
    void install(const std::string& loader, bool server_jar = true) {
        install_path(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, loader), loc,
                     server_jar);
    }
    std::string install_error(const std::string& loader) {
        try {
            install(loader);
        } catch (const InstallerError& e) {
            return e.message;
        }
        return "<no error>";
    }
    InstallPlan plan(const std::string& loader, bool server_jar = true) {
        return plan_install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, loader), loc,
                            server_jar);
    }
    // The jars requested from the maven repository, checksum files left out.
    std::vector<std::string> jar_requests() {
        std::vector<std::string> jars;
        for (const auto& path : world.server().requests())
            if (path.ends_with(".jar") && !path.starts_with("/mirror/")) jars.push_back(path);
        return jars;
    }
    std::vector<std::string> temporary_names() const {
        std::vector<std::string> found;
        for (const auto& [path, content] : tree(loc))
            if (path.find(".tmp-") != std::string::npos) found.push_back(path);
        return found;
    }
    install_record::Record record() const {
        auto r = install_record::read(loc);
        EXPECT_TRUE(r) << "no readable record";
        return r.value_or(install_record::Record{});
    }

    MetadataWorld world;
    test::ScopedEnv env = world.use();
    TempDir tmp;
    fs::path loc = tmp.path() / "server";
};

TEST_F(ServerLibraries, ARepeatInstallRequestsOnlyMetadataAndChecksums) {
    install("0.16.0");
    const auto first = record();
    EXPECT_EQ(first.family, "fabric");
    EXPECT_EQ(first.game, "1.20.1");
    EXPECT_EQ(first.loader, "0.16.0");
    EXPECT_EQ(first.launch_jar, "fabric-server-launch.jar");
    ASSERT_EQ(first.libraries.size(), 4u);
    for (const auto& lib : first.libraries) {
        const std::string jar = world.library_jar(lib.name);
        EXPECT_EQ(lib.file.path, "libraries/" + MetadataWorld::maven_path(lib.name));
        EXPECT_EQ(lib.file.size, jar.size());
        EXPECT_EQ(lib.file.sha1, MetadataWorld::sha1_hex(jar));
        EXPECT_TRUE(lib.verified) << lib.name;
    }
    ASSERT_TRUE(first.server_jar);
    EXPECT_EQ(first.server_jar->sha1, MetadataWorld::sha1_hex(world.game_jar("1.20.1", true)));

    world.server().clear_requests();
    test::LogCapture log{brenmar::log::SERVER};
    install("0.16.0");
    EXPECT_THAT(jar_requests(), testing::IsEmpty());
    EXPECT_THAT(world.server().requests(), testing::Contains(testing::EndsWith(".jar.sha1")).Times(4));
    EXPECT_THAT(log.lines(), testing::Contains("Downloaded 0 libraries! 4 were already in place and checked"));
    // Kept in the profile's order now, where the first install took them as they finished.
    auto by_path = [](install_record::Record r) {
        std::sort(r.libraries.begin(), r.libraries.end(),
                  [](const auto& a, const auto& b) { return a.file.path < b.file.path; });
        return install_record::to_json(r);
    };
    EXPECT_EQ(by_path(record()), by_path(first));
}

// A file of the right size with one byte changed, and one cut short: only those two are fetched
// again; a library taken from the profile's own sha1 and size is checked without a checksum file.
TEST_F(ServerLibraries, DamagedLibrariesAndOnlyThoseAreDownloadedAgain) {
    install("0.16.0");
    std::string damaged = read_file(loc / ASM);
    damaged[damaged.size() / 2] ^= 0x20;
    write_file(loc / ASM, damaged);
    const std::string intermediary =
        "libraries/net/brenmarmc/solvane-intermediary/1.20.1/solvane-intermediary-1.20.1.jar";
    write_file(loc / intermediary, read_file(loc / intermediary).substr(0, 10));

    world.server().clear_requests();
    install("0.16.0");
    EXPECT_THAT(jar_requests(), testing::UnorderedElementsAre("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar",
                                                              "/maven/" + intermediary.substr(10)));
    EXPECT_EQ(read_file(loc / ASM), world.library_jar("org.ow2.asm:asm:9.6"));
    EXPECT_EQ(read_file(loc / intermediary), world.library_jar("net.brenmarmc:solvane-intermediary:1.20.1"));
}

// A jar whose bytes are not what its repository publishes fails the install naming the library
// and both digests; nothing is stored under its name, not even over an older file, and no
// temporary file stays.
TEST_F(ServerLibraries, AChecksumMismatchFailsAndStoresNothing) {
    const std::string published = MetadataWorld::sha1_hex(world.library_jar("org.ow2.asm:asm:9.6"));
    const std::string other = test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"evil", "x"}});
    world.server().serve("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar", other, "application/java-archive");
    EXPECT_EQ(install_error("0.16.0"), "Failed to download libraries: org.ow2.asm:asm:9.6 from " + world.maven_url() +
                                           "org/ow2/asm/asm/9.6/asm-9.6.jar has SHA-1 " +
                                           MetadataWorld::sha1_hex(other) + ", but its repository publishes " +
                                           published);
    EXPECT_FALSE(fs::exists(loc / ASM));
    EXPECT_THAT(temporary_names(), testing::IsEmpty());
    EXPECT_FALSE(install_record::read(loc));

    write_file(loc / ASM, "an older file");
    EXPECT_THAT(install_error("0.16.0"), testing::HasSubstr("but its repository publishes " + published));
    EXPECT_EQ(read_file(loc / ASM), "an older file");
    EXPECT_THAT(temporary_names(), testing::IsEmpty());
}

// A repository without checksum files: a jar is checked only as a zip, recorded as unverified,
// and kept by the next install as the record holds it; a page that is no zip fails.
TEST_F(ServerLibraries, ARepositoryWithoutChecksums) {
    world.server().serve("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar.sha1", "Not Found", "text/plain", 404);
    {
        test::LogCapture log{brenmar::log::SERVER};
        install("0.16.0");
        EXPECT_THAT(log.lines(), testing::Contains("org.ow2.asm:asm:9.6: its repository publishes no checksum; it "
                                                   "was only checked to be a jar"));
    }
    const auto written = record();
    ASSERT_NE(written.library_at(ASM), nullptr);
    EXPECT_FALSE(written.library_at(ASM)->verified);
    EXPECT_TRUE(written.library_at(LOADER_16)->verified);

    world.server().clear_requests();
    install("0.16.0");
    EXPECT_THAT(jar_requests(), testing::IsEmpty());

    // Changed on disk, it no longer matches the record: downloaded again.
    write_file(loc / ASM, "changed");
    world.server().clear_requests();
    install("0.16.0");
    EXPECT_THAT(jar_requests(), testing::ElementsAre("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar"));

    fs::remove(loc / ASM);
    world.server().serve("/maven/org/ow2/asm/asm/9.6/asm-9.6.jar", "<html>Sorry, we moved</html>", "text/html");
    EXPECT_EQ(install_error("0.16.0"),
              "Failed to download libraries: org.ow2.asm:asm:9.6 from " + world.maven_url() +
                  "org/ow2/asm/asm/9.6/asm-9.6.jar is not a jar (no zip end record), and its repository publishes "
                  "no checksum to tell");
    EXPECT_FALSE(fs::exists(loc / ASM));
}

// A profile library that lists its own sha1 and size is checked against them, without a
// checksum request.
TEST_F(ServerLibraries, AProfileSha1AndSizeAreUsedDirectly) {
    const std::string jar = world.library_jar("org.ow2.asm:asm:9.6");
    auto serve = [&](const std::string& sha1) {
        world.server().serve(
            "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json",
            nlohmann::ordered_json{
                {"id", "p"},
                {"mainClass", "M"},
                {"libraries",
                 {{{"name", "org.ow2.asm:asm:9.6"}, {"url", world.maven_url()}, {"sha1", sha1}, {"size", jar.size()}}}}}
                .dump());
    };
    serve(MetadataWorld::sha1_hex(jar));
    install("0.16.0", false);
    EXPECT_THAT(world.server().requests(), testing::Not(testing::Contains("/maven/" + ASM.substr(10) + ".sha1")));
    EXPECT_EQ(read_file(loc / ASM), jar);

    fs::remove(loc / ASM);
    serve(std::string(40, '0'));
    EXPECT_THAT(install_error("0.16.0"), testing::AllOf(testing::HasSubstr("asm-9.6.jar from "),
                                                        testing::HasSubstr("has SHA-1 " + MetadataWorld::sha1_hex(jar) +
                                                                           ", expected " + std::string(40, '0'))));
    EXPECT_FALSE(fs::exists(loc / ASM));
}

// A loader update downloads the new loader alone and removes the old one's files with the folders
// they leave empty; what the user put there, below libraries/ too, stays.
TEST_F(ServerLibraries, ALoaderUpdateFetchesOneJarAndRemovesTheOldLoader) {
    install("0.15.11");
    write_file(loc / "libraries/net/fabricmc/mine.jar", "planted");
    write_file(loc / "mods/some-mod.jar", "mod");
    write_file(loc / "world/level.dat", "world");

    world.server().clear_requests();
    install("0.16.0");
    EXPECT_THAT(jar_requests(), testing::ElementsAre("/maven/" + LOADER_16.substr(10)));
    EXPECT_FALSE(fs::exists(loc / LOADER_15));
    EXPECT_FALSE(fs::exists(loc / "libraries/net/fabricmc/fabric-loader/0.15.11"));
    EXPECT_TRUE(fs::exists(loc / LOADER_16));
    EXPECT_EQ(read_file(loc / "libraries/net/fabricmc/mine.jar"), "planted");
    EXPECT_EQ(read_file(loc / "mods/some-mod.jar"), "mod");
    EXPECT_EQ(read_file(loc / "world/level.dat"), "world");
    EXPECT_EQ(record().loader, "0.16.0");
    EXPECT_EQ(read_jar_manifest_attribute(loc / "fabric-server-launch.jar", "Class-Path").find("0.15.11"),
              std::string::npos);
}

// An install that fails after its downloads leaves the previous record, so the next one that
// succeeds still removes what only that record named.
TEST_F(ServerLibraries, AnInstallCutShortBeforeThePruneIsFinishedByTheNext) {
    install("0.15.11");
    fs::remove(loc / "server.jar");
    world.server().serve("/mirror/jars/1.20.1/server.jar", "gone", "text/plain", 404);
    EXPECT_THAT(install_error("0.16.0"), testing::HasSubstr("404"));
    EXPECT_TRUE(fs::exists(loc / LOADER_15));
    EXPECT_TRUE(fs::exists(loc / LOADER_16));
    EXPECT_EQ(record().loader, "0.15.11");

    world.set_server_jar("1.20.1", world.game_jar("1.20.1", true));
    install("0.16.0");
    EXPECT_FALSE(fs::exists(loc / LOADER_15));
    EXPECT_EQ(record().loader, "0.16.0");
}

// A record that cannot be read is nothing known: no file is removed for it, the libraries are
// checked against their checksums all the same, and a record of this program's format replaces it.
TEST_F(ServerLibraries, AGarbageOrFutureRecordIsNothingKnown) {
    install("0.15.11");
    auto future = nlohmann::ordered_json::parse(read_file(loc / install_record::FILE_NAME));
    future["format"] = install_record::FORMAT + 1;
    for (const std::string& text : {std::string("{\"format\": 1, garbage"), future.dump()}) {
        SCOPED_TRACE(text.substr(0, 20));
        write_file(loc / install_record::FILE_NAME, text);
        world.server().clear_requests();
        install("0.16.0");
        EXPECT_THAT(jar_requests(), testing::ElementsAre("/maven/" + LOADER_16.substr(10)));
        EXPECT_TRUE(fs::exists(loc / LOADER_15)) << "removed on the word of a record that was not read";
        EXPECT_EQ(record().loader, "0.16.0");
        install("0.15.11");
    }
}

// The plan tells what an install would do and changes nothing at all.
TEST_F(ServerLibraries, APlanChangesNothingAndTellsTheTruth) {
    InstallPlan fresh = plan("0.16.0");
    EXPECT_FALSE(fs::exists(loc)) << "the plan made the folder";
    EXPECT_EQ(fresh.download.size(), 4u);
    EXPECT_THAT(fresh.reuse, testing::IsEmpty());
    EXPECT_THAT(fresh.remove, testing::IsEmpty());
    EXPECT_EQ(fresh.server_jar, "download");

    install("0.15.11");
    fs::create_directories(loc / ".fabric/cache");
    write_file(loc / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar", "damaged");
    const auto before = tree(loc);
    world.server().clear_requests();
    InstallPlan update = plan("0.16.0");
    EXPECT_EQ(tree(loc), before);
    EXPECT_THAT(jar_requests(), testing::IsEmpty());
    EXPECT_THAT(update.download, testing::ElementsAre(ASM, LOADER_16));
    EXPECT_EQ(update.reuse.size(), 2u);
    EXPECT_THAT(update.remove, testing::ElementsAre(".fabric", LOADER_15));
    EXPECT_EQ(update.server_jar, "reuse");
    EXPECT_EQ(plan("0.16.0", false).server_jar, "none");

    // The install then does just that.
    world.server().clear_requests();
    install("0.16.0");
    EXPECT_THAT(jar_requests(),
                testing::UnorderedElementsAre("/maven/" + ASM.substr(10), "/maven/" + LOADER_16.substr(10)));
    EXPECT_FALSE(fs::exists(loc / LOADER_15));
    InstallPlan after = plan("0.16.0");
    EXPECT_THAT(after.download, testing::IsEmpty());
    EXPECT_EQ(after.reuse.size(), 4u);
    EXPECT_THAT(after.remove, testing::IsEmpty());
}

} // namespace
} // namespace brenmar::actions::server
