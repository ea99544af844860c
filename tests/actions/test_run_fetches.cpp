// The documents an installation run fetches: the command line requests them together, each once,
// yet reports a failure as the one-after-another order would: the first document, in the order the
// run reads them, that failed, even when a later one failed first on the wire.

#include "actions/install_record.hpp"
#include "actions/jar_manifest.hpp"
#include "actions/server.hpp"
#include "support/bounded_wait.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brenmar::actions {
namespace {

using namespace std::chrono_literals;
using net::meta::LoaderType;
using test::MetadataWorld;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    // Every JSON document of the run, in the order the run reads them (paths on the world's server).
    std::vector<std::string> documents;
    // Asked for before the details tell whether they are the ones read: with a loader version
    // given, the documents of the id the side would have with the other kind of mappings.
    std::vector<std::string> speculative = {};
    // Libraries asked for while the details are still on their way: the intermediary list named
    // the profile, and nothing else the run does waits for the details.
    std::vector<std::string> early_jars = {};
};

// The maven path of the world's library jar of that name.
std::string jar_path(const std::string& name) { return "/maven/" + MetadataWorld::maven_path(name); }

const std::vector<RunCase>& run_cases() {
    static const std::vector<RunCase> cases = {
        {"server",
         {"server", "-m", "1.20.1", "--loader-version", "0.16.0", "--download-minecraft"},
         {"/mirror/mc-versions/version_manifest.json", "/meta/v3/versions/intermediary",
          "/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader", "/mirror/details/1.20.1.json",
          "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json", "/meta/v3/versions/libraries/1.20.1"},
         {"/meta/v3/versions/fabric-loader/1.20.1-server/0.16.0/server/json",
          "/meta/v3/versions/libraries/1.20.1-server"}},
        // Without the game's jar nothing waits for the details but their check.
        {"server without the game jar",
         {"server", "-m", "1.20.1", "--loader-version", "0.16.0"},
         {"/mirror/mc-versions/version_manifest.json", "/meta/v3/versions/intermediary",
          "/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader", "/mirror/details/1.20.1.json",
          "/meta/v3/versions/fabric-loader/1.20.1/0.16.0/server/json", "/meta/v3/versions/libraries/1.20.1"},
         {"/meta/v3/versions/fabric-loader/1.20.1-server/0.16.0/server/json",
          "/meta/v3/versions/libraries/1.20.1-server"},
         {jar_path("net.fabricmc:fabric-loader:0.16.0"), jar_path("net.brenmarmc:solvane-intermediary:1.20.1"),
          jar_path("net.brenmarmc:brenmar-mixin-extras:0.3.5")}},
        // "latest": the loader profile waits for the loader list.
        {"client",
         {"client", "-m", "1.20.1", "--generate-profile", "false"},
         {"/mirror/mc-versions/version_manifest.json", "/meta/v3/versions/intermediary",
          "/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader",
          "/mirror/mc-versions/version/manifest/1.20.1.json", "/mirror/details/1.20.1.json",
          "/mirror/launch/1.20.1/0.json", "/meta/v3/versions/fabric-loader/1.20.1/0.16.1-beta.1/profile/json",
          "/meta/v3/versions/libraries/1.20.1"}},
        // Split mappings: the client side's game id.
        {"mmc",
         {"mmc", "-m", "b1.7.3", "--loader-type", "quilt", "--loader-version", "0.26.0"},
         {"/mirror/mc-versions/version_manifest.json", "/meta/v3/versions/intermediary",
          "/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader", "/mirror/details/b1.7.3.json",
          "/mirror/launch/b1.7.3/0.json", "/mirror/launch/b1.7.3/1.json",
          "/mirror/mc-versions/version/manifest/b1.7.3.json", "/meta/v3/versions/libraries/b1.7.3-client"},
         {"/meta/v3/versions/libraries/b1.7.3"}},
    };
    return cases;
}

class RunFetches : public ::testing::Test {
  protected:
    test::ProcessResult run(const MetadataWorld& world, std::vector<std::string> args) {
        args.push_back("--dir");
        args.push_back((tmp_.path() / ("out-" + std::to_string(runs_++))).string());
        auto options = test::installer_options(world, tmp_.path() / "home", tmp_.path(), std::move(args));
        return test::run_process(options);
    }

    TempDir tmp_;
    int runs_ = 0;
};

// Serves body at path (with that status) once every document of named has been asked for (or
// after the wait's bound); the flag tells whether they all had.
std::shared_ptr<std::atomic<bool>> answer_once_requested(MetadataWorld& world, const std::string& path,
                                                         std::string body, std::vector<std::string> named,
                                                         int status = 200) {
    auto early = std::make_shared<std::atomic<bool>>(false);
    world.server().handle(path, [&world, named = std::move(named), early, body = std::move(body),
                                 status](const httplib::Request&, httplib::Response& res) {
        *early = test::eventually([&] {
            auto seen = world.server().requests();
            return std::all_of(named.begin(), named.end(), [&](const std::string& doc) {
                return std::find(seen.begin(), seen.end(), doc) != seen.end();
            });
        });
        res.status = status;
        res.set_content(body, "application/json");
    });
    return early;
}

TEST_F(RunFetches, ARunWithoutFailuresRequestsEveryDocumentOnce) {
    for (const RunCase& c : run_cases()) {
        SCOPED_TRACE(c.name);
        MetadataWorld world;
        auto result = run(world, c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, int> counts;
        for (const std::string& path : world.server().requests())
            ++counts[path];
        for (const std::string& doc : c.documents)
            EXPECT_EQ(counts[doc], 1) << doc;
        for (const std::string& doc : c.speculative)
            EXPECT_EQ(counts[doc], 1) << doc;
        // Nothing else but jars and their checksums: no document the run does not read or guess.
        for (const auto& [path, n] : counts) {
            if (path.ends_with(".jar") || path.ends_with(".jar.sha1")) continue;
            const bool read = std::find(c.documents.begin(), c.documents.end(), path) != c.documents.end();
            const bool guessed = std::find(c.speculative.begin(), c.speculative.end(), path) != c.speculative.end();
            EXPECT_TRUE(read || guessed) << path;
        }
    }
}

TEST_F(RunFetches, AFailureIsReportedForTheFirstFailingDocumentInReadingOrder) {
    for (const RunCase& c : run_cases()) {
        for (std::size_t failing = 0; failing < c.documents.size(); ++failing) {
            const std::string& doc = c.documents[failing];
            SCOPED_TRACE(std::string(c.name) + ": " + doc);
            MetadataWorld world;
            // This document fails late; every one read after it fails at once, so that it is
            // the last failure to arrive.
            for (std::size_t i = failing; i < c.documents.size(); ++i) {
                bool late = i == failing;
                world.server().handle(c.documents[i], [late](const httplib::Request&, httplib::Response& res) {
                    if (late) std::this_thread::sleep_for(300ms);
                    res.status = 500;
                    res.set_content("<html><body>500 Internal Server Error</body></html>", "text/html");
                });
            }
            auto result = run(world, c.args);
            // A run that hangs here would hang in the cases after it too.
            ASSERT_FALSE(result.timed_out) << result.err;
            EXPECT_EQ(result.status, 1) << result.err;
            auto at = result.err.rfind(test::ERROR_PREFIX);
            ASSERT_NE(at, std::string::npos) << result.err;
            std::string error_line = result.err.substr(at);
            EXPECT_THAT(error_line,
                        HasSubstr("HTTP status 500 Internal Server Error while fetching " + world.url() + doc));
        }
    }
}

// The loader profile and the profile libraries are named by the game's intermediary id, which the
// intermediary list tells as well as the details do: they are asked for while the details are
// still on their way (the details answer only once they have been, or after 5 s).
TEST_F(RunFetches, DocumentsNamedByTheIntermediaryIdDoNotWaitForTheDetails) {
    for (const RunCase& c : run_cases()) {
        SCOPED_TRACE(c.name);
        MetadataWorld world;
        std::string details;
        std::vector<std::string> named = c.early_jars;
        for (const std::string& doc : c.documents) {
            if (doc.starts_with("/mirror/details/")) details = doc;
            if (doc.starts_with("/meta/v3/versions/libraries/") || doc.ends_with("/profile/json") ||
                doc.ends_with("/server/json"))
                named.push_back(doc);
        }
        ASSERT_FALSE(details.empty());
        ASSERT_FALSE(named.empty());
        auto early =
            answer_once_requested(world, details, world.details_json(details.substr(16, details.size() - 21)), named);
        auto result = run(world, c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(*early) << "the details were answered before these were asked for: "
                            << ::testing::PrintToString(named);
    }
}

// With the loader version given, the loader profile and the profile libraries of both ids the
// side may use go out with the lists: the manifest answers only once they have been asked for (or
// after 5 s).
TEST_F(RunFetches, DocumentsOfAGivenLoaderVersionDoNotWaitForTheManifest) {
    for (const RunCase& c : run_cases()) {
        if (c.speculative.empty()) continue;
        SCOPED_TRACE(c.name);
        MetadataWorld world;
        std::vector<std::string> named = c.speculative;
        for (const std::string& doc : c.documents)
            if (doc.starts_with("/meta/v3/versions/libraries/") || doc.ends_with("/server/json")) named.push_back(doc);
        auto early =
            answer_once_requested(world, "/mirror/mc-versions/version_manifest.json", world.manifest_json(), named);
        auto result = run(world, c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(*early) << "the manifest was answered before these were asked for: "
                            << ::testing::PrintToString(named);
    }
}

// The libraries of the profile the intermediary list names go out before the details answer; the
// details decide all the same. When they name the other id, the run ends as if they had come first:
// with the profile they name, or with its failure, and nothing of the first profile is left; their
// own failure is told, and takes back the libraries brought meanwhile.
TEST_F(RunFetches, DetailsThatContradictTheListEndTheRunAsIfTheyHadComeFirst) {
    const std::string split_profile = "/meta/v3/versions/fabric-loader/1.20.1-server/0.16.0/server/json";
    struct Case {
        const char* name;
        bool shared_mappings; // what the details say; the list names the bare id
        int details_status;
        bool split_profile_served;
        // The end of the error line; empty: the run succeeds.
        std::string error;
        bool dry_run = false;
    };
    const Case cases[] = {
        {"the split profile", false, 200, true, ""},
        {"the split profile missing", false, 200, false, "while fetching @" + split_profile},
        {"failing details", true, 500, true,
         "HTTP status 500 Internal Server Error while fetching @/mirror/details/1.20.1.json"},
        {"a plan of the split profile", false, 200, true, "", true},
    };
    for (auto transport : {MetadataWorld::Transport::Http, MetadataWorld::Transport::Https}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (transport == MetadataWorld::Transport::Https ? " over HTTPS" : ""));
            MetadataWorld world(transport);
            auto details = nlohmann::ordered_json::parse(world.details_json("1.20.1"));
            details["sharedMappings"] = c.shared_mappings;
            // A plan asks for the checksum file alone.
            const std::string first_profile_jar =
                jar_path("net.brenmarmc:solvane-intermediary:1.20.1") + (c.dry_run ? ".sha1" : "");
            auto early = answer_once_requested(world, "/mirror/details/1.20.1.json",
                                               c.details_status == 200 ? details.dump() : "{}", {first_profile_jar},
                                               c.details_status);
            const std::string maven = world.maven_url();
            if (c.split_profile_served) {
                world.server().serve(split_profile,
                                     R"({"id":"fabric-loader-0.16.0-1.20.1-server","mainClass":"net.fabricmc.)"
                                     R"(loader.impl.launch.knot.KnotServer","libraries":[{"name":"net.fabricmc:)"
                                     R"(fabric-loader:0.16.0","url":")" +
                                         maven + R"("},{"name":"org.ow2.asm:asm:9.6","url":")" + maven + R"("}]})");
                world.server().serve("/meta/v3/versions/libraries/1.20.1-server", "[]");
            }
            const std::filesystem::path dir = tmp_.path() / ("out-" + std::to_string(runs_));
            std::vector<std::string> args = {"server", "-m", "1.20.1", "--loader-version", "0.16.0"};
            if (c.dry_run) args.insert(args.end(), {"--dry-run", "--json"});
            auto result = run(world, args);
            ASSERT_FALSE(result.timed_out) << result.err;
            EXPECT_TRUE(*early) << "the details were answered before the first profile's libraries were asked for";
            EXPECT_THAT(test::temporary_files(dir), ::testing::IsEmpty());
            std::vector<std::string> jars;
            std::error_code ec;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
                if (entry.path().extension() == ".jar")
                    jars.push_back(std::filesystem::relative(entry.path(), dir).string());
            if (!c.error.empty()) {
                EXPECT_EQ(result.status, 1) << result.err;
                std::string error = c.error;
                error.replace(error.find('@'), 1, world.url());
                EXPECT_TRUE(result.err.ends_with(error + "\n")) << result.err;
                // Neither the libraries brought meanwhile nor a record or launch jar of either profile.
                EXPECT_THAT(jars, ::testing::IsEmpty());
                EXPECT_FALSE(std::filesystem::exists(dir / ".brenmar-install.json"));
                EXPECT_FALSE(std::filesystem::exists(dir / "libraries" / "net" / "brenmarmc"));
                continue;
            }
            ASSERT_EQ(result.status, 0) << result.err;
            if (c.dry_run) {
                EXPECT_THAT(jars, ::testing::IsEmpty());
                EXPECT_EQ(nlohmann::json::parse(result.out)["download"],
                          nlohmann::json({"libraries/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar",
                                          "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"}));
                continue;
            }
            // The split profile's libraries only, in the record and on the class path.
            EXPECT_THAT(jars, ::testing::UnorderedElementsAre("fabric-server-launch.jar",
                                                              "libraries/net/fabricmc/fabric-loader/0.16.0/"
                                                              "fabric-loader-0.16.0.jar",
                                                              "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"));
            EXPECT_FALSE(std::filesystem::exists(dir / "libraries" / "net" / "brenmarmc"));
            auto record = install_record::read(dir);
            ASSERT_TRUE(record);
            std::vector<std::string> names;
            for (const auto& lib : record->libraries)
                names.push_back(lib.name);
            EXPECT_THAT(names,
                        ::testing::UnorderedElementsAre("net.fabricmc:fabric-loader:0.16.0", "org.ow2.asm:asm:9.6"));
            EXPECT_THAT(server::read_jar_manifest_attribute(dir / "fabric-server-launch.jar", "Class-Path"),
                        Not(HasSubstr("solvane-intermediary")));
        }
    }
}

// The window calls the action directly, without the command line's run around it.
TEST_F(RunFetches, AServerInstallWithTheGameJarFetchesTheVersionDetailsOnce) {
    MetadataWorld world;
    auto env = world.use();
    server::install(world.version("1.20.1"), LoaderType::Fabric, world.loader(LoaderType::Fabric, "0.16.0"),
                    tmp_.path() / "server", true);
    auto requests = world.server().requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mirror/details/1.20.1.json"), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/mirror/jars/1.20.1/server.jar"), 1);
}

} // namespace
} // namespace brenmar::actions
