// The rules both front ends choose an installation by: which side a game version's intermediary
// names serve, the refusals' texts, the type toggles of a listing, and the action each
// environment runs with its own options.

#include "actions/client.hpp"
#include "actions/selection.hpp"
#include "errors.hpp"
#include "support/metadata_world.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace brenmar::actions::selection {
namespace {

namespace fs = std::filesystem;
using net::meta::LoaderType;

TEST(SelectionSupport, TheIntermediaryNamesDecideTheSide) {
    struct Case {
        const char* what;
        std::set<std::string> names;
        std::string id;
        // Expected verdicts for the two calls below: client is the one with false as the second
        // argument, server the one with true.
        Support client, server;
    };
    const Case cases[] = {
        {"shared mappings", {"1.20.1"}, "1.20.1", Support::Supported, Support::Supported},
        {"split mappings", {"b1.7.3-client", "b1.7.3-server"}, "b1.7.3", Support::Supported, Support::Supported},
        {"client only", {"c-client"}, "c", Support::Supported, Support::OtherSideOnly},
        {"server only", {"a0.2.8-server"}, "a0.2.8", Support::OtherSideOnly, Support::Supported},
        // Names are matched whole, letter case included.
        {"a longer id", {"1.20.1"}, "1.20", Support::Unsupported, Support::Unsupported},
        {"another letter case", {"v-Client", "V"}, "v", Support::Unsupported, Support::Unsupported},
        {"no names", {}, "1.20.1", Support::Unsupported, Support::Unsupported},
    };
    for (const auto& c : cases) {
        // The lookup holds a reference to the current row, so it must not be used beyond this
        // iteration. Set membership compares whole strings, so any leniency about prefixes or case
        // would have to come from the code under test.
        const Listed listed = [&](const std::string& name) { return c.names.contains(name); };
        EXPECT_EQ(support(c.id, false, listed), c.client) << c.what;
        EXPECT_EQ(support(c.id, true, listed), c.server) << c.what;
        // OtherSideOnly counts as support here: the row for c has Supported and OtherSideOnly and
        // expects true. Only a row with Unsupported twice expects false.
        EXPECT_EQ(supported_by_either_side(c.id, listed),
                  c.client != Support::Unsupported || c.server != Support::Unsupported)
            << c.what;
    }
}

TEST(SelectionSupport, RefusalsNameTheVersionAndTheSides) {
    // The flag names the side that was asked for, true being the server, so the text ends with the
    // opposite side as the one the version has.
    EXPECT_EQ(other_side_only_message("c-only", true),
              "Cannot install c-only for the server! This version is client-only!");
    EXPECT_EQ(other_side_only_message("s-only", false),
              "Cannot install s-only for the client! This version is server-only!");
    EXPECT_EQ(unsupported_message("1.99"), "Could not find Minecraft version 1.99 among supported versions!");
    // A control character typed into the version reaches the message escaped.
    EXPECT_EQ(unsupported_message("1.20\n"), "Could not find Minecraft version 1.20\\x0a among supported versions!");
}

TEST(SelectionTypeFilter, ReleasesAlwaysTheRestWhenAskedFor) {
    struct Case {
        const char* type;
        // One expected answer for each setting of the two toggles, in the order they are tried
        // below: none, snapshots alone, historical alone, both.
        bool neither, snapshots, historical, both;
    };
    // Pending is the row that tells "either" from "both": each toggle alone still hides it, and it
    // appears only when the two are on together.
    const Case cases[] = {
        {"release", true, true, true, true},     {"snapshot", false, true, false, true},
        {"pending", false, false, false, true},  {"old_beta", false, false, true, true},
        {"old_alpha", false, false, true, true}, {"alpha_server", false, false, true, true},
        {"Release", false, false, true, true}, // not the release type: historical
    };
    for (const auto& c : cases) {
        net::manifest::MinecraftVersion version;
        version.id = "v";
        version.type = c.type;
        // The extra parentheses are needed because the preprocessor would take the comma inside
        // the braces as a separator between macro arguments.
        EXPECT_EQ((TypeFilter{false, false}.keeps(version)), c.neither) << c.type;
        EXPECT_EQ((TypeFilter{true, false}.keeps(version)), c.snapshots) << c.type;
        EXPECT_EQ((TypeFilter{false, true}.keeps(version)), c.historical) << c.type;
        EXPECT_EQ((TypeFilter{true, true}.keeps(version)), c.both) << c.type;
    }
}

// Each environment runs its own action and reads only its own options: every case turns the
// options of the other environments the opposite way, so a mix-up changes what is written.
TEST(SelectionInstall, EachEnvironmentRunsItsActionWithItsOptions) {
    test::TempDir dir;
    test::MetadataWorld world;
    // Declared after the world so that it is destroyed before the world it came from, and kept in
    // a variable so that it lasts through all the runs.
    auto env = world.use();
    const std::string client_id = "fabric-loader-0.16.0-1.20.1";
    struct Case {
        const char* what;
        Environment environment;
        // For the server without its jar, download_server is false and the other two are true. A
        // run that read either of those instead would write server.jar and fail the absent check.
        bool generate_profile, download_server, generate_zip;
        std::string error; // empty: the run succeeds
        // Paths relative to the case's own location. An empty list checks nothing.
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {"client without a profile",
         Environment::Client,
         false,
         true,
         true,
         "",
         {"versions/" + client_id + "/" + client_id + ".json"},
         {"launcher_profiles.json"}},
        // Refused before anything is written: the launcher's profiles are not there.
        {"client with a profile",
         Environment::Client,
         true,
         false,
         false,
         std::string(client::NO_PROFILES),
         {},
         {"versions"}},
        {"server with its jar",
         Environment::Server,
         false,
         true,
         false,
         "",
         {"fabric-server-launch.jar", "server.jar"},
         {}},
        {"server without its jar",
         Environment::Server,
         true,
         false,
         true,
         "",
         {"fabric-server-launch.jar"},
         {"server.jar"}},
        {"zipped instance", Environment::Mmc, false, false, true, "", {"Brenmar-1.20.1.zip"}, {"Brenmar-1.20.1"}},
        {"instance folder",
         Environment::Mmc,
         true,
         true,
         false,
         "",
         {"Brenmar-1.20.1/mmc-pack.json"},
         {"Brenmar-1.20.1.zip"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the absent checks meaningful: in a shared one, the
        // server.jar of the third case would still be there when the fourth expects none.
        const fs::path location = dir.path() / std::to_string(run++);
        Installation installation;
        installation.environment = c.environment;
        installation.version = world.version("1.20.1");
        installation.loader_type = LoaderType::Fabric;
        installation.loader = world.loader(LoaderType::Fabric, "0.16.0");
        installation.location = location;
        installation.generate_profile = c.generate_profile;
        installation.download_server = c.download_server;
        installation.generate_zip = c.generate_zip;
        // Stays empty when the run succeeds, so the single comparison after the try catches both
        // an unexpected failure, showing its text, and a refusal that did not come.
        std::string error;
        try {
            // The installation is moved from here, which is why it is built anew in every
            // iteration.
            EXPECT_FALSE(install(std::move(installation)).empty());
        } catch (const InstallerError& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error);
        // These checks run after a refusal too: the client with a profile must leave no versions
        // folder behind.
        for (const auto& name : c.present)
            EXPECT_TRUE(fs::exists(location / name)) << name;
        for (const auto& name : c.absent)
            EXPECT_FALSE(fs::exists(location / name)) << name;
    }
}

} // namespace
} // namespace brenmar::actions::selection
