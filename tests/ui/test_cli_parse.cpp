// The command line's own functions, called in the test process: the command tree, the choice of
// versions and loaders, the arguments it takes apart.

#include "ui/cli.hpp"
#include "ui/cli_usage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace cli = brenmar::ui::cli;
using brenmar::InstallerError;
using brenmar::net::manifest::MinecraftVersion;
using brenmar::net::meta::IntermediaryMap;
using brenmar::net::meta::IntermediaryVersion;
using brenmar::net::meta::LoaderType;
using brenmar::net::meta::LoaderVersion;

namespace {

// The command tree after parsing args the way the program does.
std::unique_ptr<CLI::App> parsed(std::vector<std::string> args) {
    // Errors from parse are not caught here, so a case whose arguments the command tree rejects
    // ends its test with an exception instead of returning a half-filled tree.
    auto app = cli::build_command("brenmar-installer");
    args = cli::normalize_arguments(std::move(args));
    // CLI11's parse for a vector takes its arguments from the back, so they have to be reversed
    // after normalizing; in reading order the subcommand would be looked at last.
    std::reverse(args.begin(), args.end());
    app->parse(args);
    return app;
}

// Only the id differs between entries; the order of ids is kept and duplicates stay, which the
// cases on order and repeated ids rely on.
std::vector<MinecraftVersion> versions(std::initializer_list<const char*> ids) {
    std::vector<MinecraftVersion> result;
    for (const char* id : ids)
        result.push_back(MinecraftVersion{id, "release", "", {}, ""});
    return result;
}

// Each key is used as given, side suffix included: "s1-server" becomes an entry under that key,
// and no plain "s1" is added.
IntermediaryMap intermediary(std::initializer_list<const char*> keys) {
    IntermediaryMap map;
    for (const char* key : keys)
        map[key] = IntermediaryVersion{key, true, std::string("net.brenmar:intermediary:") + key};
    return map;
}

// The result of a resolution: the chosen text, or the error's message prefixed with "error: ".
template <typename F> std::string outcome(F&& resolve) {
    // Success and refusal end up as one string, so a table needs a single expected column.
    // Exceptions other than InstallerError pass through and fail the test.
    try {
        return resolve();
    } catch (const InstallerError& e) {
        return "error: " + e.message;
    }
}

} // namespace

// A plain key in the map serves both sides, while a key ending in "-client" or "-server" serves
// that side alone. With only "s1-server" in the map, the server gets "s1" and the client gets the
// server-only message. A version that is not in the list, or has no key of either form, is
// reported as not found.
TEST(CliResolution, MinecraftVersionBySide) {
    struct Case {
        const char* subcommand;
        const char* requested;
        std::vector<MinecraftVersion> supported;
        IntermediaryMap map;
        std::string expected;
    };
    const Case cases[] = {
        {"client", "1.20.1", versions({"1.20.1"}), intermediary({"1.20.1"}), "1.20.1"},
        {"server", "1.20.1", versions({"1.20.1"}), intermediary({"1.20.1"}), "1.20.1"},
        {"client", "b1.7.3", versions({"b1.7.3"}), intermediary({"b1.7.3-client", "b1.7.3-server"}), "b1.7.3"},
        {"server", "s1", versions({"s1"}), intermediary({"s1-server"}), "s1"},
        {"client", "s1", versions({"s1"}), intermediary({"s1-server"}),
         "error: Cannot install s1 for the client! This version is server-only!"},
        {"mmc", "s1", versions({"s1"}), intermediary({"s1-server"}),
         "error: Cannot install s1 for the client! This version is server-only!"},
        {"server", "c1", versions({"c1"}), intermediary({"c1-client"}),
         "error: Cannot install c1 for the server! This version is client-only!"},
        // Letter case counts.
        {"client", "A1", versions({"a1"}), intermediary({"a1"}),
         "error: Could not find Minecraft version A1 among supported versions!"},
        {"client", "9.9", versions({"1.20.1"}), intermediary({"1.20.1"}),
         "error: Could not find Minecraft version 9.9 among supported versions!"},
        // An empty map serves nothing, even for an entry that is in the list.
        {"client", "1.20.1", versions({"1.20.1"}), IntermediaryMap{},
         "error: Could not find Minecraft version 1.20.1 among supported versions!"},
        // The first entry with the id wins; a later duplicate is not looked at.
        {"client", "d", versions({"x", "d", "d"}), intermediary({"d"}), "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subcommand) + " " + c.requested);
        // The subcommand looked up below belongs to this tree, so the tree has to stay alive until
        // the resolution has returned.
        auto app = parsed({c.subcommand, "-m", c.requested});
        // The side is passed in separately from the subcommand; mmc counts as a client, which is
        // why its refusal reads "for the client".
        bool server = std::string(c.subcommand) == "server";
        EXPECT_EQ(
            outcome([&] {
                return cli::get_minecraft_version(*app->get_subcommand(c.subcommand), c.supported, c.map, server).id;
            }),
            c.expected);
    }
}

// The result follows the first argument, not the map: a, c and e come out in list order although
// the map was given e first. A key for either side is enough to keep a version (a, c), b and d go
// because they have no key, and "zz" adds nothing because the list lacks it.
TEST(CliResolution, SupportedVersionsKeepManifestOrder) {
    auto supported = cli::get_supported_versions(versions({"a", "b", "c", "d", "e"}),
                                                 intermediary({"e", "c-server", "a-client", "zz"}));
    std::vector<std::string> ids;
    for (const auto& v : supported)
        ids.push_back(v.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "e"}));
    // With an empty map no version is supported, and the result is an empty list, not an error.
    EXPECT_TRUE(cli::get_supported_versions(versions({"a"}), {}).empty());
}

// Without the option, or with "latest", the first entry of the list is chosen even when it is not
// stable, here 0.16.1-beta.1. Any other text must equal a version exactly: "0.16" does not match
// 0.16.0, and "Latest" is taken as a version name. An empty list gives a different message
// depending on whether a version was asked for.
TEST(CliResolution, LoaderVersion) {
    const std::vector<LoaderVersion> list = {
        {"0.16.1-beta.1", false, "m:l:0.16.1-beta.1", ".", 3},
        {"0.16.0", true, "m:l:0.16.0", ".", 2},
        {"0.15.0", true, "m:l:0.15.0", ".", 1},
    };
    struct Case {
        std::vector<std::string> extra;
        // Each row carries its own list so that the last two can pass an empty one; in the rows
        // below, the name means the outer three-entry list.
        std::vector<LoaderVersion> list;
        std::string expected;
    };
    const Case cases[] = {
        {{}, list, "0.16.1-beta.1"},
        {{"--loader-version", "latest"}, list, "0.16.1-beta.1"},
        {{"--loader-version", "0.15.0"}, list, "0.15.0"},
        {{"--loader-version", "0.16"}, list, "error: Could not find loader version: 0.16"},
        {{"--loader-version", "Latest"}, list, "error: Could not find loader version: Latest"},
        {{}, {}, "error: Failed to find loader version in list"},
        {{"--loader-version", "0.15.0"}, {}, "error: Could not find loader version: 0.15.0"},
    };
    for (const auto& c : cases) {
        // The client subcommand requires -m, so each case starts with it even though the game
        // version plays no part in choosing the loader.
        std::vector<std::string> args{"client", "-m", "1.20.1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.expected);
        auto app = parsed(args);
        EXPECT_EQ(outcome([&] { return cli::get_loader_version(*app->get_subcommand("client"), c.list).version; }),
                  c.expected);
    }
}

// The first row leaves the option out and gets Fabric as the default; the others show that the
// spelling's case does not matter for any of the four subcommands that take it.
TEST(CliResolution, LoaderTypeIgnoresCase) {
    const std::pair<std::vector<std::string>, LoaderType> cases[] = {
        {{"client", "-m", "x"}, LoaderType::Fabric},
        {{"client", "-m", "x", "--loader-type", "FABRIC"}, LoaderType::Fabric},
        {{"mmc", "-m", "x", "--loader-type", "Quilt"}, LoaderType::Quilt},
        {{"server", "-m", "x", "--loader-type", "QUILT"}, LoaderType::Quilt},
        {{"loader-versions", "--loader-type", "qUiLt"}, LoaderType::Quilt},
    };
    // Every row has to begin with its subcommand's name, since the lookup uses the first argument.
    // parsed works on a copy, so the row is still in its original order here.
    for (const auto& [args, expected] : cases) {
        auto app = parsed(args);
        EXPECT_EQ(cli::get_loader_type(*app->get_subcommand(args.front())), expected) << args.back();
    }
}

// The number of pieces is the number of spaces plus one, and empty pieces are kept: " a " has two
// spaces and gives "", "a", "". Empty text therefore gives one empty piece, not an empty list.
TEST(CliResolution, JavaArgsCutAtEverySpace) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"-Xmx2G -Xms1G", {"-Xmx2G", "-Xms1G"}},
        {"-Xmx64M  -Dx=1", {"-Xmx64M", "", "-Dx=1"}},
        {"-Xmx2G", {"-Xmx2G"}},
        {"", {""}},
        {" a ", {"", "a", ""}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(cli::split_java_args(text), expected) << '"' << text << '"';
}

TEST(CliResolution, LogFlagsAreTakenOutUnlessTheyAreAValue) {
    // The tree is only built, never parsed, so one serves all cases.
    auto app = cli::build_command("brenmar-installer");
    struct Case {
        // The arguments before and after the call: kept has lost the log flags, with the rest in
        // the same order.
        std::vector<std::string> args, kept;
        std::optional<std::string> filter;
        bool conflict;
    };
    const Case cases[] = {
        {{"-q", "client", "-m", "1.20.1"}, {"client", "-m", "1.20.1"}, "warn", false},
        {{"client", "-m", "1.20.1", "--verbose"}, {"client", "-m", "1.20.1"}, "debug", false},
        {{"-q", "game-versions", "--quiet"}, {"game-versions"}, "warn", false},
        // Both: neither filter, and a usage error.
        {{"-v", "game-versions", "--quiet"}, {"game-versions"}, std::nullopt, true},
        // The value of --args and of -m, and whatever comes after "--", stay as given.
        {{"server", "-m", "-v", "run", "--args", "-q"},
         {"server", "-m", "-v", "run", "--args", "-q"},
         std::nullopt,
         false},
        {{"game-versions", "--", "-q"}, {"game-versions", "--", "-q"}, std::nullopt, false},
    };
    // Taken by copy because the call removes flags from the vector it is given, and the table is
    // const.
    for (auto c : cases) {
        auto flags = cli::take_log_flags(*app, c.args);
        // Labelled with the kept arguments, as c.args has already been changed by the call.
        EXPECT_EQ(flags.filter(), c.filter) << testing::PrintToString(c.kept);
        EXPECT_EQ(flags.conflict(), c.conflict) << testing::PrintToString(c.kept);
        EXPECT_EQ(c.args, c.kept);
    }
}
