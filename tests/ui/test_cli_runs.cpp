// The built program as a user runs it, against the metadata world on 127.0.0.1.

#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/terminal.hpp"
#include "version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <signal.h>

#include <filesystem>

#include <algorithm>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using brenmar::net::meta::LoaderType;

namespace {

using brenmar::test::ERROR_PREFIX;
using brenmar::test::MetadataWorld;
using brenmar::test::ProcessOptions;
using brenmar::test::ProcessResult;

// The arguments of a run, each in brackets, for a case's trace: "[client][-m][1.20.1]".
std::string bracketed(const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& a : args)
        shown += "[" + a + "]";
    return shown;
}

// True when the lines appear in text in this order.
bool in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return false;
        at += line.size();
    }
    return true;
}

class CliProcess : public brenmar::test::InstallerRun {
  protected:
    ProcessResult installer(std::vector<std::string> args, std::optional<std::filesystem::path> stdout_path = {},
                            bool stdout_closed = false) {
        ProcessOptions o = options(std::move(args));
        o.stdout_closed = stdout_closed;
        o.stdout_path = std::move(stdout_path);
        return InstallerRun::installer(o);
    }

    // The paths the world served, without their base prefix.
    std::vector<std::string> requests() { return world.server().requests(); }
};

const std::string MANIFEST = "/mirror/mc-versions/version_manifest.json";
const std::string INTERMEDIARY = "/meta/v3/versions/intermediary";
const std::string FABRIC_LIST = "/meta/v3/versions/fabric-loader";
const std::string QUILT_LIST = "/meta/v3/versions/quilt-loader";

} // namespace

TEST_F(CliProcess, UsageErrorsHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out_has, err_has;
    };
    const std::string h = home.string(), w = work.string();
    const Case cases[] = {
        // No argument at all: the window cannot open, so the help, as a usage error.
        {{}, 2, {}, {"Usage: brenmar-installer", "client", "mmc, prism", "game-versions", "loader-versions"}},
        {{"--help"},
         0,
         {"Usage: brenmar-installer", "Client installation for the official launcher",
          "Run without arguments to open the installer window."},
         {}},
        {{"-h"}, 0, {"Generate an instance for MultiMC/PrismLauncher", "List supported game versions"}, {}},
        {{"help", "server", "run"}, 0, {"Install and run the server", "--java PATH", "--args ARGS"}, {}},
        // Usage errors start "error: ", name what was wrong and whose help to read.
        {{"client", "--minecraft-verison", "1.20.1"},
         2,
         {},
         {"error: unknown option --minecraft-verison; did you mean --minecraft-version?\n"
          "Run 'brenmar-installer client --help' for more information.\n"}},
        {{"clinet", "-m", "1.20.1"},
         2,
         {},
         {"error: unknown subcommand clinet; did you mean client?\nRun 'brenmar-installer --help'"}},
        {{"client", "-m", "1.20.1", "-z", "false"},
         2,
         {},
         {"error: -z belongs to mmc\nRun 'brenmar-installer client --help'"}},
        {{"server", "run", "-m", "1.20.1"},
         2,
         {},
         {"error: -m belongs to server, before run\nRun 'brenmar-installer server run --help'"}},
        {{"--server", "-m", "1", "rn"},
         2,
         {},
         {"error: unexpected argument rn; did you mean run?\nRun 'brenmar-installer server --help'"}},
        {{"mmc", "-z", "maybe"}, 2, {}, {"\nRun 'brenmar-installer mmc --help' for more information.\n"}},
        {{"--bogus"}, 2, {}, {"error: unknown option --bogus\nRun 'brenmar-installer --help' for more information.\n"}},
        // An option several subcommands take names them all, the nearest first.
        {{"game-versions", "--loader-type", "quilt"},
         2,
         {},
         {"error: --loader-type belongs to loader-versions, client, mmc and server\n"}},
        {{"--loader-type", "quilt"},
         2,
         {},
         {"error: --loader-type belongs to client, mmc, server and loader-versions\n"}},
        {{"game-versions", "-m", "1.20.1"}, 2, {}, {"error: -m belongs to client, mmc, server and java\n"}},
        // Words that are empty or all dashes are named like any other.
        {{""}, 2, {}, {"error: unknown subcommand \"\"\nRun 'brenmar-installer --help' for more information.\n"}},
        {{"-"}, 2, {}, {"error: unknown subcommand -\nRun 'brenmar-installer --help'"}},
        {{"----"}, 2, {}, {"error: unknown option ----\nRun 'brenmar-installer --help'"}},
        {{"server", "----"}, 2, {}, {"error: unknown option ----\nRun 'brenmar-installer server --help'"}},
        {{"server", "-m", "1.20.1", ""},
         2,
         {},
         {"error: unexpected argument \"\"\nRun 'brenmar-installer server --help'"}},
        // Suggestions from the long spellings, the subcommands' flags and the other subcommands.
        {{"game-versions", "--snapshots"},
         2,
         {},
         {"error: unknown option --snapshots; did you mean --show-snapshots?\n"}},
        {{"--clinet", "-m", "1.20.1"}, 2, {}, {"error: unknown option --clinet; did you mean --client?\n"}},
        {{"client", "-m", "1.20.1", "--show-beta"},
         2,
         {},
         {"error: unknown option --show-beta; did you mean --show-betas (of loader-versions)?\n"}},
        {{"game-versions", "--loader-typ", "quilt"},
         2,
         {},
         {"error: unknown option --loader-typ; did you mean --loader-type (of loader-versions, client, mmc and "
          "server)?\n"}},
        {{"--hlep"}, 2, {}, {"error: unknown option --hlep; did you mean --help?\n"}},
        // A one-letter option is near only another case of itself, not every other letter.
        {{"-x"}, 2, {}, {"error: unknown option -x\n"}},
        {{"client", "-M", "1.20.1"}, 2, {}, {"error: unknown option -M; did you mean -m?\n"}},
        {{"client", "-k", "1.20.1"}, 2, {}, {"error: unknown option -k\n"}},
        // "help NAME" suggests as a bare NAME does.
        {{"help", "clinet"},
         2,
         {},
         {"error: unknown subcommand clinet; did you mean client?\nRun 'brenmar-installer --help'"}},
        {{"help", "nonsense"}, 2, {}, {"error: unknown subcommand nonsense\n"}},
        {{"help", "server", "rnu"},
         2,
         {},
         {"error: unknown subcommand rnu; did you mean run?\nRun 'brenmar-installer server --help'"}},
        {{"help", "server", "walk"}, 2, {}, {"error: unknown subcommand walk\n"}},
        // -q and -v ask for opposite things.
        {{"-q", "game-versions", "-v"},
         2,
         {},
         {"error: -q/--quiet and -v/--verbose cannot be used together\nRun 'brenmar-installer --help'"}},
        // A value left out, said in words, at the end or before the next option.
        {{"client", "-m"},
         2,
         {},
         {"error: -m needs a value (VERSION): Minecraft version to use\nRun 'brenmar-installer client --help'"}},
        {{"server", "-m", "--loader-type", "quilt"},
         2,
         {},
         {"error: -m needs a value (VERSION): Minecraft version to use\n"}},
        {{"--version"}, 0, {std::string("Brenmar Installer ") + brenmar::VERSION + "\n"}, {}},
        {{"-V"}, 0, {std::string("Brenmar Installer ") + brenmar::VERSION + "\n"}, {}},
        // The defaults of "dir" are the real folders of this run.
        {{"client", "--help"},
         0,
         {"Usage: brenmar-installer client -m VERSION [OPTIONS]\n", "DIR=" + h + "/.minecraft",
          "Installation directory", "Whether to generate a launch profile", "VERSION", "Minecraft version to use",
          "Loader type to use", "=fabric", "=latest", "\nExamples:\n  brenmar-installer client -m 1.20.1\n"},
         {}},
        {{"--prism", "--help"}, 0, {"DIR=" + w + "\n", "Output directory", "=false", "-z,--generate-zip"}, {}},
        {{"server", "-h"},
         0,
         {"DIR=" + w + "/server", "--download-minecraft", "Whether to download the minecraft server jar", "run"},
         {}},
        {{"loader-versions", "-h"}, 0, {"-b,--show-betas", "Include beta versions", "--loader-type"}, {}},
        {{"client"}, 2, {}, {"error: ", "--minecraft-version"}},
        {{"--mmc"}, 2, {}, {"error: ", "--minecraft-version"}},
        {{"client", "-m", "1.20.1", "--bogus"}, 2, {}, {"--bogus"}},
        {{"frobnicate"}, 2, {}, {"frobnicate"}},
        {{"--frobnicate"}, 2, {}, {"--frobnicate"}},
        {{"client", "-m", "1.20.1", "-p", "yes"}, 2, {}, {"yes"}},
        {{"mmc", "-m", "1.20.1", "--generate-zip", "TRUE"}, 2, {}, {"TRUE"}},
        {{"mmc", "-m", "1.20.1", "-c", ""}, 2, {}, {}},
        {{"client", "-m", "1.20.1", "--loader-type", "forge"}, 2, {}, {"forge"}},
        {{"loader-versions", "--loader-type", "Fabrik"}, 2, {}, {"Fabrik"}},
        {{"game-versions", "--show-historical=false"}, 2, {}, {"show-historical"}},
        // The server's own arguments go before "run".
        {{"server", "run", "-m", "1.20.1"}, 2, {}, {}},
        // The version option exists at the top level only.
        {{"game-versions", "--version"}, 2, {}, {"--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        world.server().clear_requests();
        auto r = installer(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& text : c.out_has)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const auto& text : c.err_has)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        EXPECT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
        // Every usage error's message, the line after the banner, starts with "error: ".
        if (c.status == 2 && !c.args.empty()) {
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 7), "error: ") << r.err;
        }
        // The parser answers before anything is fetched (the window, tried first without
        // arguments, loads its lists before it finds no display).
        if (!c.args.empty()) {
            EXPECT_TRUE(requests().empty()) << testing::PrintToString(requests());
        }
    }
}

TEST_F(CliProcess, ListingsAndRefusalsAgainstTheMetadata) {
    // The client's default folder has the launcher's profiles, so its refusals come from the lists.
    brenmar::test::write_file(home / ".minecraft" / "launcher_profiles.json", R"({"profiles":{}})");
    // A manifest that also holds a pending version, for the listing with both flags.
    auto manifest = nlohmann::ordered_json::parse(world.manifest_json());
    auto pending = manifest["versions"][0];
    pending["id"] = "p1";
    pending["type"] = "pending";
    manifest["versions"].push_back(pending);
    auto intermediary = nlohmann::ordered_json::parse(world.intermediary_json());
    auto p1 = intermediary[0];
    p1["version"] = "p1";
    intermediary.push_back(p1);

    enum class Docs { World, WithPending, Empty };
    struct Case {
        std::vector<std::string> args;
        Docs docs;
        std::string out;
        std::vector<std::string> requests;
        std::string error; // the message after the prefix, or empty for none
    };
    const std::vector<std::string> game = {MANIFEST, INTERMEDIARY};
    const std::vector<std::string> loaders = {FABRIC_LIST, QUILT_LIST};
    const std::vector<std::string> all = {MANIFEST, INTERMEDIARY, FABRIC_LIST, QUILT_LIST};
    const std::string games = "Available Minecraft versions:\n\n";
    const std::string fabric = "Latest Fabric Loader version: 0.16.1-beta.1\nAvailable Fabric Loader versions:\n";
    const std::string quilt = "Latest Quilt Loader version: 0.26.1-beta.1\nAvailable Quilt Loader versions:\n";
    const Case cases[] = {
        {{"game-versions"}, Docs::World, games + "1.20.1 \n", game, ""},
        {{"game-versions", "-s"}, Docs::World, games + "23w31a 1.20.1 \n", game, ""},
        {{"game-versions", "--show-historical"}, Docs::World, games + "1.20.1 b1.7.3 a0.2.8 \n", game, ""},
        {{"game-versions", "-s", "--show-historical"}, Docs::World, games + "23w31a 1.20.1 b1.7.3 a0.2.8 \n", game, ""},
        {{"game-versions", "--show-historical", "-s"},
         Docs::WithPending,
         games + "23w31a 1.20.1 b1.7.3 a0.2.8 p1 \n",
         game,
         ""},
        {{"game-versions", "-s"}, Docs::WithPending, games + "23w31a 1.20.1 \n", game, ""},
        {{"game-versions", "-s", "--show-historical"}, Docs::Empty, games + "\n", game, ""},
        {{"--list-game-versions"}, Docs::World, games + "1.20.1 \n", game, ""},
        {{"--list-minecraft-versions", "-s"}, Docs::World, games + "23w31a 1.20.1 \n", game, ""},
        {{"minecraft-versions"}, Docs::World, games + "1.20.1 \n", game, ""},
        {{"loader-versions"}, Docs::World, fabric + "0.16.0 0.15.11 \n", loaders, ""},
        {{"loader-versions", "-b"}, Docs::World, fabric + "0.16.1-beta.1 0.16.0 0.15.11 \n", loaders, ""},
        {{"--list-loader-versions", "--loader-type", "QUILT"}, Docs::World, quilt + "0.26.0 0.25.0 \n", loaders, ""},
        {{"loader-versions", "--show-betas", "--loader-type", "quilt"},
         Docs::World,
         quilt + "0.26.1-beta.1 0.26.0 0.25.0 \n",
         loaders,
         ""},
        {{"loader-versions", "-b"},
         Docs::Empty,
         "Latest Fabric Loader version: <not available>\nAvailable Fabric Loader versions:\n\n",
         loaders,
         ""},
        // For scripts: one JSON document, the same selection.
        {{"game-versions", "--json", "--show-historical"},
         Docs::World,
         R"({"versions":[{"id":"1.20.1","type":"release"},{"id":"b1.7.3","type":"old_beta"},)"
         R"({"id":"a0.2.8","type":"alpha_server"}]})"
         "\n",
         game,
         ""},
        {{"game-versions", "--json"}, Docs::Empty, "{\"versions\":[]}\n", game, ""},
        {{"loader-versions", "--loader-type", "Quilt", "--json"},
         Docs::World,
         R"({"loader":"quilt","latest":"0.26.1-beta.1","versions":[{"version":"0.26.0","stable":true},)"
         R"({"version":"0.25.0","stable":true}]})"
         "\n",
         loaders,
         ""},
        {{"loader-versions", "-b", "--json"},
         Docs::World,
         R"({"loader":"fabric","latest":"0.16.1-beta.1","versions":[{"version":"0.16.1-beta.1","stable":false},)"
         R"({"version":"0.16.0","stable":true},{"version":"0.15.11","stable":true}]})"
         "\n",
         loaders,
         ""},
        {{"loader-versions", "--json"},
         Docs::Empty,
         R"({"loader":"fabric","latest":null,"versions":[]})"
         "\n",
         loaders,
         ""},
        // -q and -v spell the log filter, wherever they stand.
        {{"-q", "game-versions"}, Docs::World, games + "1.20.1 \n", game, ""},
        {{"game-versions", "--verbose"}, Docs::World, games + "1.20.1 \n", game, ""},
        // Installations fetch all three lists before the version is looked at.
        {{"client", "-m", "7.7"},
         Docs::World,
         "",
         all,
         "Could not find Minecraft version 7.7 among supported versions!"},
        {{"--client", "-m", "1.2.5"},
         Docs::World,
         "",
         all,
         "Could not find Minecraft version 1.2.5 among supported versions!"},
        {{"--server", "-m", "1.20.1-server"},
         Docs::World,
         "",
         all,
         "Could not find Minecraft version 1.20.1-server among supported versions!"},
        {{"client", "-m", "a0.2.8"},
         Docs::World,
         "",
         all,
         "Cannot install a0.2.8 for the client! This version is server-only!"},
        {{"--prism", "-m", "a0.2.8", "--loader-type", "quilt"},
         Docs::World,
         "",
         all,
         "Cannot install a0.2.8 for the client! This version is server-only!"},
        {{"client", "-m", "1.20.1", "--loader-version", "0.14.0"},
         Docs::World,
         "",
         all,
         "Could not find loader version: 0.14.0"},
        {{"--mmc", "-m", "1.20.1"},
         Docs::Empty,
         "",
         all,
         "Could not find Minecraft version 1.20.1 among supported versions!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        auto& server = world.server();
        if (c.docs == Docs::World) {
            server.serve(MANIFEST, world.manifest_json());
            server.serve(INTERMEDIARY, world.intermediary_json());
            server.serve(FABRIC_LIST, world.loader_list_json(LoaderType::Fabric));
            server.serve(QUILT_LIST, world.loader_list_json(LoaderType::Quilt));
        } else if (c.docs == Docs::WithPending) {
            server.serve(MANIFEST, manifest.dump());
            server.serve(INTERMEDIARY, intermediary.dump());
        } else {
            server.serve(INTERMEDIARY, "[]");
            server.serve(FABRIC_LIST, "[]");
            server.serve(QUILT_LIST, "[]");
        }
        server.clear_requests();

        auto r = installer(c.args);
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.out);
        // The banner is an info line; debug shows every request.
        const bool quiet = c.args.front() == "-q", verbose = c.args.back() == "--verbose";
        EXPECT_EQ(r.err.find("Brenmar Installer v") != std::string::npos, !quiet) << r.err;
        EXPECT_EQ(r.err.find(" debug ") != std::string::npos, verbose) << r.err;
        // The lists are requested together, in no fixed order; an installation may also have
        // started documents of the version asked for before the lists refused it.
        auto got = requests();
        std::vector<std::string> lists;
        for (const auto& path : got)
            if (std::find(all.begin(), all.end(), path) != all.end()) lists.push_back(path);
        auto wanted = c.requests;
        std::sort(lists.begin(), lists.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(lists, wanted);
        if (c.requests != all) {
            EXPECT_EQ(got.size(), lists.size()) << testing::PrintToString(got);
        }
        if (c.error.empty())
            EXPECT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
        else
            EXPECT_TRUE(r.err.ends_with(ERROR_PREFIX + c.error + "\n")) << r.err;
        EXPECT_EQ(r.err.find("Installation complete!"), std::string::npos);
    }
}

TEST_F(CliProcess, FailedWritesAndFetchesAreReportedAsTheLastLine) {
    // A listing that cannot be written is an error of its own, also on a closed pipe.
    struct Case {
        std::optional<std::filesystem::path> stdout_path;
        bool stdout_closed;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/full", false, "I/O error: writing \"stdout\": No space left on device (os error 28)"},
        {std::nullopt, true, "I/O error: writing \"stdout\": Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        for (const char* listing : {"game-versions", "loader-versions"}) {
            SCOPED_TRACE(c.error + " " + listing);
            auto r = installer({listing}, c.stdout_path, c.stdout_closed);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.ends_with(ERROR_PREFIX + c.error + "\n")) << r.err;
        }
    }

    world.server().clear_requests();
    // The failing list answers once the other one has been asked for (or after a bounded wait,
    // which then fails below): a run that fails at once cancels what it has not sent yet.
    auto quilt_asked = std::make_shared<brenmar::test::Gate>();
    const std::string quilt = world.loader_list_json(LoaderType::Quilt);
    world.server().handle(QUILT_LIST, [quilt_asked, quilt](const httplib::Request&, httplib::Response& res) {
        quilt_asked->open();
        res.set_content(quilt, "application/json");
    });
    world.server().handle(FABRIC_LIST, [quilt_asked](const httplib::Request&, httplib::Response& res) {
        quilt_asked->pass(std::chrono::seconds(5));
        res.status = 502;
        res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
    });
    auto r = installer({"loader-versions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_NE(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // Both lists are requested together; the failing one is reported.
    auto got = requests();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{FABRIC_LIST, QUILT_LIST}));
    EXPECT_NE(r.err.find(world.url() + FABRIC_LIST), std::string::npos) << r.err;
}

namespace {

const std::vector<std::string> CLOSING_LINES = {
    "Installation complete!",
    "Brenmar has been successfully installed.",
    "Most mods require that you also download the Brenmar Standard Libraries mod and place it in your mods folder.",
    std::string("You can find it at ") + BRENMAR_TEST_COMPANION_URL,
};

bool requested(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// One entry of a zip archive, read with libzip ("" when it is missing).
std::string zip_entry(const std::filesystem::path& archive, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip) return "";
    std::string bytes;
    if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, buf, sizeof buf)) > 0)
            bytes.append(buf, static_cast<std::size_t>(n));
        zip_fclose(file);
    }
    zip_discard(zip);
    return bytes;
}

bool requested_suffix(const std::vector<std::string>& paths, const std::string& suffix) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.ends_with(suffix); });
}

} // namespace

TEST_F(CliProcess, InstallationsResolveTheLoaderAndReportTheOutcome) {
    const auto dir = [&](const char* name) { return (tmp.path() / name).string(); };
    std::filesystem::create_directories(tmp.path() / "mc");
    brenmar::test::write_file(tmp.path() / "mc" / "launcher_profiles.json", R"({"profiles":{}})");

    struct Case {
        std::vector<std::string> args;
        std::string fetched; // a document the run must fetch (the loader's, where the action reads it)
        std::string written; // a file the run must leave, relative to the temporary folder
        std::string error;   // the message after the prefix, or empty for success
        std::string entry{}; // when written is a zip: the entry to read
        std::string holds{}; // a text that file or entry holds
    };
    const std::string fabric_beta = "0.16.1-beta.1", quilt_beta = "0.26.1-beta.1";
    const std::string fabric_id = world.loader_launch_id(LoaderType::Fabric, "1.20.1", fabric_beta);
    const std::string quilt_id = world.loader_launch_id(LoaderType::Quilt, "1.20.1", quilt_beta);
    const Case cases[] = {
        // Without --loader-version the first record is installed, beta or not.
        {{"client", "-m", "1.20.1", "-d", dir("mc")},
         "/meta/v3/versions/fabric-loader/1.20.1/" + fabric_beta + "/profile/json",
         "mc/versions/" + fabric_id + "/" + fabric_id + ".json",
         ""},
        {{"--client", "-d", dir("plain"), "--loader-type", "QUILT", "-m", "1.20.1", "--generate-profile", "false"},
         "/meta/v3/versions/quilt-loader/1.20.1/" + quilt_beta + "/profile/json",
         "plain/versions/" + quilt_id + "/" + quilt_id + ".json",
         ""},
        {{"server", "-m", "a0.2.8", "-d", dir("srv"), "--loader-version", "0.15.11"},
         "/meta/v3/versions/fabric-loader/a0.2.8-server/0.15.11/server/json",
         "srv/fabric-server-launch.jar",
         ""},
        // The instance names the loader in its component list.
        {{"mmc", "-m", "b1.7.3", "-d", dir("instances"), "--loader-type", "Quilt", "-z", "false"},
         "/meta/v3/versions/libraries/b1.7.3-client",
         "instances/Brenmar-b1.7.3/mmc-pack.json",
         "",
         "",
         "\"cachedVersion\": \"" + quilt_beta + "\""},
        {{"--prism", "-m", "1.20.1", "-d", dir("instances"), "--loader-version", "0.16.0"},
         "/meta/v3/versions/libraries/1.20.1",
         "instances/Brenmar-1.20.1.zip",
         "",
         "mmc-pack.json",
         "\"cachedVersion\": \"0.16.0\""},
        // The instance folder of the first row is there already.
        {{"mmc", "-m", "b1.7.3", "-d", dir("instances"), "-z", "false"},
         "",
         "",
         "Instance already exists: " +
             (std::filesystem::weakly_canonical(dir("instances")) / "Brenmar-b1.7.3").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        world.server().clear_requests();
        auto r = installer(c.args);
        EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(r.out, "");
        auto paths = requests();
        ASSERT_GE(paths.size(), 4u);
        for (const std::string& list : {MANIFEST, INTERMEDIARY, FABRIC_LIST, QUILT_LIST})
            EXPECT_TRUE(requested(paths, list)) << list;
        if (!c.fetched.empty()) {
            EXPECT_TRUE(requested(paths, c.fetched)) << testing::PrintToString(paths);
        }
        if (!c.written.empty()) {
            const auto file = tmp.path() / c.written;
            EXPECT_TRUE(std::filesystem::exists(file)) << c.written;
            if (!c.holds.empty() && std::filesystem::exists(file)) {
                std::string text = c.entry.empty() ? brenmar::test::read_file(file) : zip_entry(file, c.entry);
                EXPECT_NE(text.find(c.holds), std::string::npos) << text;
            }
        }
        if (c.error.empty()) {
            EXPECT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
            EXPECT_TRUE(in_order(r.err, CLOSING_LINES)) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        } else {
            EXPECT_TRUE(r.err.ends_with(ERROR_PREFIX + c.error + "\n")) << r.err;
            EXPECT_EQ(r.err.find(CLOSING_LINES.front()), std::string::npos) << r.err;
        }
    }
    // "--generate-profile false" leaves the launcher's profiles alone.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "plain" / "launcher_profiles.json"));
    EXPECT_NE(brenmar::test::read_file(tmp.path() / "mc" / "launcher_profiles.json").find(fabric_id),
              std::string::npos);
}

TEST_F(CliProcess, SuccessSaysWhereTheFilesAreAndWhatToDoNext) {
    std::filesystem::create_directories(tmp.path() / "mc");
    brenmar::test::write_file(tmp.path() / "mc" / "launcher_profiles.json", R"({"profiles":{}})");
    const std::string mc = (tmp.path() / "mc").string(), srv = (tmp.path() / "my srv").string();
    const std::string inst = (tmp.path() / "inst").string();
    const std::string EULA =
        " (the first start stops to ask you to accept the EULA: set eula=true in eula.txt, then start it again)";
    struct Case {
        std::vector<std::string> args;
        std::string last;
    };
    const Case cases[] = {
        {{"client", "-m", "1.20.1", "-d", mc},
         "Profile 'Brenmar (Fabric) 1.20.1' added in " + mc + "; start the official launcher and choose it"},
        {{"client", "-m", "1.20.1", "-d", mc, "-p", "false", "--loader-version", "0.16.0"},
         "Version fabric-loader-0.16.0-1.20.1 installed in " + mc +
             "; choose it in a profile of the official launcher"},
        {{"mmc", "-m", "1.20.1", "-d", inst},
         "Instance zip written to " + inst +
             "/Brenmar-1.20.1.zip; import it in MultiMC/PrismLauncher: Add Instance → Import"},
        // The launchers' import takes no folder: the ways that work.
        {{"mmc", "-m", "1.20.1", "-d", inst + "2", "-z", "false"},
         "Instance folder written to " + inst +
             "2/Brenmar-1.20.1; copy it into the instances folder of MultiMC/PrismLauncher, or make a zip of it and "
             "import that there: Add Instance → Import"},
        {{"server", "-m", "1.20.1", "-d", srv, "--download-minecraft"},
         "Start it with: cd '" + srv + "' && java -jar fabric-server-launch.jar nogui" + EULA},
        {{"server", "-m", "1.20.1", "-d", srv + "2", "--loader-type", "quilt"},
         "Start it with: cd '" + srv + "2' && java -jar quilt-server-launch.jar nogui" + EULA +
             "; server.jar is not there yet: "
             "install again with --download-minecraft (or tick Download Minecraft Server), or put the game's server "
             "jar there "
             "as server.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto r = installer(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with("brenmar_installer::ui::cli] " + c.last + "\n")) << r.err;
    }
}

namespace {

// The texts of the progress line's draws in what a terminal showed: each piece after a "\r" that
// starts with the stage, up to the next "\r" or line end, without its escape sequences (CSI ones
// such as the clear-to-end and the styles, and the character-set choice "ESC ( B" that a
// terminal's style reset may hold), so that what is left is what takes columns.
std::vector<std::string> draws(const std::string& shown, const std::string& stage) {
    static const std::regex escapes("\x1b(\\[[0-9;?]*[@-~]|[()][0-9A-Za-z])");
    std::vector<std::string> out;
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        std::string piece = shown.substr(at + 1, shown.find('\r', at + 1) - at - 1);
        piece = piece.substr(0, piece.find('\n'));
        piece = std::regex_replace(piece, escapes, "");
        if (piece.rfind(stage, 0) == 0) out.push_back(piece);
    }
    return out;
}

} // namespace

TEST_F(CliProcess, ATerminalGetsAProgressLineThatFitsAPipeGetsTheLogLines) {
    // The game's server jar, some hundred KiB, comes slowly, in pieces over four seconds, so that the
    // line is drawn a few times, past the first second that shows no rate. The libraries' few KiB,
    // which count in the same stage, leave the time left to show.
    std::string filler(std::size_t{300} << 10, '\0');
    std::uint32_t seed = 7;
    for (auto& c : filler)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    world.set_server_jar("1.20.1", brenmar::test::make_jar("Manifest-Version: 1.0\r\n\r\n", {{"filler.bin", filler}}));
    const std::string jar = world.game_jar("1.20.1", true);
    ASSERT_LT(jar.size(), 1024u * 1024u);
    world.server().handle("/mirror/jars/1.20.1/server.jar", [jar](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            jar.size(), "application/java-archive", [jar](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t piece = std::min<std::size_t>(jar.size() / 16 + 1, jar.size() - offset);
                std::this_thread::sleep_for(std::chrono::milliseconds(260));
                sink.write(jar.data() + offset, piece);
                return true;
            });
    });
    // The game's jar comes with the libraries, in their stage.
    const std::string stage = "Downloading libraries and server jar ";
    struct Case {
        std::string name;
        int columns; // 0: a pipe, no terminal
        const char* term;
        bool escapes;                        // the terminal takes escape sequences
        std::vector<std::string> has, lacks; // in the line's widest draw
    };
    const Case cases[] = {
        {"pipe", 0, "xterm-256color", false, {}, {}},
        {"200 columns", 200, "xterm-256color", true, {" KiB  ", " KiB/s", " left", "/"}, {"MiB"}},
        // "Downloading libraries and server jar 4/5  12.3/302.1 KiB  123.4 KiB/s  0:01 left" is too
        // long: the time left and the rate go first.
        {"64 columns", 64, "xterm-256color", true, {" KiB"}, {" left", "KiB/s"}},
        {"dumb", 200, "dumb", false, {" KiB/s", " left"}, {}},
        {"unknown terminal", 200, "no-such-terminal", false, {" left"}, {}},
    };
    // The runs go at once, each into a folder of its own.
    std::vector<std::future<ProcessResult>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> args = {
            "server", "-m", "1.20.1", "-d", (tmp.path() / c.name).string(), "--download-minecraft"};
        ProcessOptions options = brenmar::test::installer_options(world, home, work, args);
        options.env.emplace_back("TERM", c.term);
        // Asks for colours where the terminal allows them; a terminal without escapes still gets none.
        options.env.emplace_back("BRENMAR_LOG_STYLE", "auto");
        options.env.emplace_back("COLORTERM", "truecolor");
        if (c.columns != 0) options = brenmar::test::on_a_terminal(options, c.columns);
        runs.push_back(std::async(std::launch::async, [options] { return brenmar::test::run_process(options); }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto dir = tmp.path() / c.name;
        auto r = runs[i].get();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string& shown = c.columns != 0 ? r.out : r.err;
        EXPECT_TRUE(std::filesystem::exists(dir / "server.jar"));
        auto lines = draws(shown, stage);
        if (c.columns == 0) {
            EXPECT_THAT(lines, testing::IsEmpty()) << shown;
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
            continue;
        }
        // Redrawn in place a few times, never wider than the terminal less its last column. What
        // a draw holds is judged on the widest of those that know the stage's whole size
        // ("12.3/302.1 KiB"): before the server jar's size is known (on a slow machine the
        // libraries may all be in by then) the line is shorter and may keep its rate.
        ASSERT_GE(lines.size(), 2u) << shown;
        static const std::regex sized("[0-9.]+/[0-9.]+ KiB");
        std::string widest;
        for (const auto& line : lines) {
            std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
            EXPECT_LT(text.size(), static_cast<std::size_t>(c.columns)) << text;
            if (std::regex_search(text, sized) && text.size() > widest.size()) widest = text;
        }
        ASSERT_FALSE(widest.empty()) << "no draw with the stage's size: " << shown;
        for (const auto& text : c.has)
            EXPECT_THAT(widest, testing::HasSubstr(text)) << testing::PrintToString(lines);
        for (const auto& text : c.lacks)
            EXPECT_THAT(widest, testing::Not(testing::HasSubstr(text))) << testing::PrintToString(lines);
        // Cleared before the next log line, which comes after it, at the start of a line.
        const std::string clear = std::string(c.escapes ? "\r\x1b[K" : "\r") + "Installed Brenmar Server";
        auto cleared = shown.find(clear, shown.rfind(stage));
        EXPECT_NE(cleared, std::string::npos) << shown;
        EXPECT_NE(shown.find("Installation complete!", cleared), std::string::npos) << shown;
        if (c.escapes) {
            EXPECT_NE(shown.find("\x1b[1m" + stage), std::string::npos) << "bold: " << shown;
        } else {
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        }
    }
}

// The control characters a terminal would act on (C0 but the line ends, DEL, C1 as UTF-8 or as
// a lone byte) that text holds, written out for a failure message; empty when none.
std::string controls_in(const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool utf8_c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        bool lone_c1 = c >= 0x80 && c <= 0x9f && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xc2);
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7f || utf8_c1 || lone_c1)
            found += testing::PrintToString(text.substr(i > 10 ? i - 10 : 0, 20)) + " ";
    }
    return found;
}

// Ids from a server reach a terminal with their control characters written out: a colour, a bell,
// a title or clipboard sequence, DEL and a C1 CSI, in a listing, in the log records, and in the
// error line and its hint; --json escapes them the JSON way.
TEST_F(CliProcess, ControlCharactersFromAServerNeverReachTheTerminal) {
    const std::vector<std::string> hostile = {"0.1\x1b[31m", "0.2\x07", "0.3\x7f",
                                              "0.4\xc2\x9b"
                                              "1m",
                                              "0.5\x1b]52;c;aGk=\x07"};
    auto list = nlohmann::json::array();
    for (const auto& v : hostile)
        list.push_back({{"separator", "."},
                        {"build", 1},
                        {"maven", "net.fabricmc:fabric-loader:" + v},
                        {"version", v},
                        {"stable", true}});
    world.server().serve(FABRIC_LIST, list.dump());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shows;
    };
    const Case cases[] = {
        {{"loader-versions", "--loader-type", "fabric"},
         0,
         {"Latest Fabric Loader version: 0.1\\x1b[31m\r\n",
          "0.1\\x1b[31m 0.2\\x07 0.3\\x7f 0.4\\u009b1m 0.5\\x1b]52;c;aGk=\\x07 \r\n"}},
        {{"loader-versions", "--loader-type", "fabric", "--json"},
         0,
         {R"("latest":"0.1\u001b[31m")", R"("0.2\u0007")", R"("0.3\u007f")", R"("0.4\u009b1m")"}},
        // The latest is taken: the log names it, and the error line the URL of its jar.
        {{"server", "-m", "1.20.1", "-d", (tmp.path() / "srv").string()},
         1,
         {"using Fabric Loader 0.1\\x1b[31m to ", ERROR_PREFIX}},
        {{"server", "-m", "1.20.1", "--loader-version", "0.", "-d", (tmp.path() / "srv").string()},
         1,
         {"hint: the closest known: 0.2\\x07, 0.3\\x7f", ERROR_PREFIX + "Could not find loader version: 0."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bracketed(c.args));
        ProcessOptions options = brenmar::test::installer_options(world, home, work, c.args);
        options.env.emplace_back("TERM", "dumb");
        options.env.emplace_back("BRENMAR_LOG_STYLE", "never");
        auto r = brenmar::test::run_process(brenmar::test::on_a_terminal(options, 200));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(controls_in(r.out), "") << r.out;
        for (const auto& text : c.shows)
            EXPECT_THAT(r.out, testing::HasSubstr(text));
    }
}

// The progress line from real transfers of known length: redrawn at most ten times a second, not
// shown when the log filter hides the stage's messages, and cleared by an interruption so that
// "Interrupted" stands alone.
TEST_F(CliProcess, TheProgressLineIsRateBoundFilteredAndClearedByAnInterruption) {
    const std::string jar = world.game_jar("1.20.1", true);
    auto release = std::make_shared<brenmar::test::Gate>();
    world.server().handle(
        "/mirror/jars/1.20.1/server.jar", [jar, release](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(jar.size(), "application/java-archive",
                                     [jar, release](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // Ten pieces, 100 ms apart; the last waits for the gate.
                                         std::size_t piece =
                                             std::min<std::size_t>(jar.size() / 10 + 1, jar.size() - offset);
                                         if (offset + piece >= jar.size())
                                             release->pass(std::chrono::seconds(5));
                                         else
                                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         sink.write(jar.data() + offset, piece);
                                         return true;
                                     });
        });
    // The game's jar comes with the libraries, in their stage.
    const std::string stage = "Downloading libraries and server jar ";
    struct Case {
        const char* name;
        const char* log; // BRENMAR_LOG
        bool interrupt;  // SIGINT once the line has been drawn twice
        bool line;       // a progress line is drawn
    };
    const Case cases[] = {
        {"drawn", "brenmar_installer=info", false, true},
        {"hidden by the filter", "warn", false, false},
        {"interrupted", "brenmar_installer=info", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.interrupt) release->open();
        auto dir = tmp.path() / c.name;
        std::vector<std::string> args = {"server", "-m", "1.20.1", "-d", dir.string(), "--download-minecraft"};
        ProcessOptions options = brenmar::test::installer_options(world, home, work, args);
        options.env.emplace_back("TERM", "xterm-256color");
        options.env.emplace_back("BRENMAR_LOG", c.log);
        options = c.interrupt ? brenmar::test::on_a_terminal_interrupted_at(options, 200, "[0-9.]+/[0-9.]+ KiB")
                              : brenmar::test::on_a_terminal(options, 200);
        auto started = std::chrono::steady_clock::now();
        auto r = brenmar::test::run_process(options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        release->open();
        auto lines = draws(r.out, stage);
        if (!c.line) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_THAT(lines, testing::IsEmpty()) << r.out;
            EXPECT_EQ(r.out.find(stage), std::string::npos) << r.out;
            continue;
        }
        ASSERT_GE(lines.size(), 2u) << r.out;
        // At most ten a second, with one to spare at either end.
        EXPECT_LE(static_cast<double>(lines.size()), 10 * seconds + 2)
            << lines.size() << " draws in " << seconds << " s";
        // Once the length has come, the line knows the total: "x/y KiB" (a few KiB).
        EXPECT_THAT(lines.back(), testing::MatchesRegex(".*[0-9.]+/[0-9.]+ KiB.*"));
        if (c.interrupt) {
            EXPECT_EQ(r.status, 130) << r.out;
            // The line is cleared just before "Interrupted", the last output.
            EXPECT_TRUE(r.out.ends_with("\r\x1b[KInterrupted\r\n")) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }
}

TEST_F(CliProcess, ServerRunStartsTheGivenJava) {
    // A "java" that records its arguments, one per line in brackets, and its working directory.
    const auto record = tmp.path() / "java-args.txt";
    const auto java = tmp.path() / "fake java";
    brenmar::test::write_file(java, "#!/bin/sh\npwd > '" + record.string() +
                                        "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
                                        "done >> '" +
                                        record.string() + "'\n");
    std::filesystem::permissions(java, std::filesystem::perms::owner_all);
    // Its home's release file says it can run the game.
    brenmar::test::write_file(tmp.path() / "release", "JAVA_VERSION=\"17.0.9\"\n");
    const auto srv = tmp.path() / "srv";

    // A fresh folder is installed first, with the game's server jar, and no extra java arguments.
    auto r = installer(
        {"server", "-m", "1.20.1", "-d", srv.string(), "--loader-type", "quilt", "run", "--java", java.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(in_order(r.err, CLOSING_LINES)) << r.err;
    const auto quilt_jar = std::filesystem::canonical(srv) / "quilt-server-launch.jar";
    EXPECT_EQ(brenmar::test::read_file(record), srv.string() + "\n[-jar]\n[" + quilt_jar.string() + "]\n[nogui]\n");
    EXPECT_TRUE(std::filesystem::exists(srv / "server.jar"));

    // Installed without the game's jar: "run" installs again, with the game's jar, since the server
    // cannot start without it.
    auto fabric_srv = tmp.path() / "fabric";
    r = installer({"server", "-m", "1.20.1", "-d", fabric_srv.string()});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
    world.server().clear_requests();
    r = installer({"--server", "--download-minecraft", "-m", "1.20.1", "-d", fabric_srv.string(), "run", "--java",
                   java.string(), "--args", "-Xmx64M  -Dx=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
    const auto fabric_jar = std::filesystem::canonical(fabric_srv) / "fabric-server-launch.jar";
    EXPECT_EQ(brenmar::test::read_file(record),
              fabric_srv.string() + "\n[-Xmx64M]\n[]\n[-Dx=1]\n[-jar]\n[" + fabric_jar.string() + "]\n[nogui]\n");
    EXPECT_TRUE(std::filesystem::exists(fabric_srv / "server.jar"));
    EXPECT_TRUE(requested_suffix(requests(), "/server.jar"));
    EXPECT_TRUE(requested_suffix(requests(), "/server/json"));

    // With both jars there, the launch jar for the same game version is used as it is.
    world.server().clear_requests();
    r = installer({"server", "-m", "1.20.1", "-d", fabric_srv.string(), "run", "--java", java.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(requested_suffix(requests(), "/server.jar"));
    EXPECT_FALSE(requested_suffix(requests(), "/server/json"));

    // A relative java is found from the working directory of the run, not from the server folder.
    std::filesystem::create_directories(work / "sub");
    std::filesystem::copy_file(java, work / "sub" / "java");
    std::filesystem::copy_file(tmp.path() / "release", work / "sub" / "release");
    std::filesystem::remove(record);
    r = installer({"server", "-m", "1.20.1", "-d", fabric_srv.string(), "run", "--java", "./sub/java"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(brenmar::test::read_file(record),
              fabric_srv.string() + "\n[-jar]\n[" + fabric_jar.string() + "]\n[nogui]\n");
}

TEST_F(CliProcess, ServerRunPassesJavasStatusOn) {
    const auto srv = tmp.path() / "srv";
    // The stand-in javas' home says they can run the game.
    brenmar::test::write_file(tmp.path() / "release", "JAVA_VERSION=\"17.0.9\"\n");
    const auto report = tmp.path() / "report.txt";
    const auto ready = tmp.path() / "ready";
    // A server that saves and stops on SIGINT, SIGTERM and SIGHUP, with a status of its own, after
    // a moment: the installer must pass the signal on and wait for it.
    const std::string waits = "sleep 30 >/dev/null 2>&1 </dev/null &\nchild=$!\n"
                              "for s in INT TERM HUP; do trap \"kill $child; echo got $s >> '" +
                              report.string() + "'; sleep 0.3; echo saved >> '" + report.string() +
                              "'; exit 42\" $s; done\n"
                              ": > '" +
                              ready.string() + "'\nwait $child\necho no signal >> '" + report.string() + "'\n";
    struct Case {
        std::string name;
        std::string script; // the stand-in java's body; empty: the real JVM
        int signal;         // sent to the installer once the server is up
        int status;
        std::string last; // the last line on stderr
        std::string reported;
    };
    const Case cases[] = {
        {"exits 3", "exit 3\n", 0, 3, "Java ended with status 3\n", ""},
        {"killed", "kill -KILL $$\n", 0, 128 + SIGKILL, "Java was ended by signal 9 (SIGKILL)\n", ""},
        // The world's launch jar names a main class that no jar holds: a real JVM refuses it.
        {"real JVM", "", 0, 1, "Java ended with status 1\n", ""},
        {"SIGTERM", waits, SIGTERM, 42, "Interrupted\n", "got TERM\nsaved\n"},
        {"SIGINT", waits, SIGINT, 42, "Interrupted\n", "got INT\nsaved\n"},
        {"SIGHUP", waits, SIGHUP, 42, "Interrupted\n", "got HUP\nsaved\n"},
        // A server that does not catch the signal ends by it.
        {"SIGTERM uncaught", ": > '" + ready.string() + "'\nexec sleep 30\n", SIGTERM, 128 + SIGTERM, "Interrupted\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report);
        std::filesystem::remove(ready);
        std::string java = "java";
        if (!c.script.empty()) {
            java = (tmp.path() / "java").string();
            brenmar::test::write_file(java, "#!/bin/sh\n" + c.script);
            std::filesystem::permissions(java, std::filesystem::perms::owner_all);
        }
        ProcessOptions options = brenmar::test::installer_options(
            world, home, work, {"server", "-m", "1.20.1", "-d", srv.string(), "run", "--java", java});
        if (c.signal != 0) {
            options.while_running = [&](pid_t pid) {
                // Installing comes first; the server says when it is up.
                if (brenmar::test::eventually([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(8)))
                    ::kill(pid, c.signal);
            };
        }
        auto r = brenmar::test::run_process(options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.last)) << r.err;
        // The line is the only verdict: the run did not complete, and it is no installer failure.
        EXPECT_EQ(r.err.find(CLOSING_LINES.front()), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(ERROR_PREFIX), std::string::npos) << r.err;
        // The server had finished saving when the installer ended.
        if (!c.reported.empty()) {
            EXPECT_EQ(brenmar::test::read_file(report), c.reported);
        }
    }
}

TEST_F(CliProcess, AHintComesWithItsErrorLineWhateverTheLogFilter) {
    const std::string inst = (tmp.path() / "inst").string();
    ASSERT_EQ(installer({"mmc", "-m", "1.20.1", "-d", inst, "-z", "false"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string hint, error;
    };
    const Case cases[] = {
        {{"client", "-m", "1.20", "-d", (tmp.path() / "mc").string(), "-p", "false"},
         "the closest known: 1.20.1; see `brenmar-installer game-versions --show-snapshots --show-historical`",
         "Could not find Minecraft version 1.20 among supported versions!"},
        {{"client", "-m", "1.20.1", "-d", (tmp.path() / "no launcher").string()},
         "Start the official launcher once, or install without a profile (-p false)",
         "Could not find a launcher_profiles json!"},
        {{"mmc", "-m", "1.20.1", "-d", inst, "-z", "false"},
         "Choose another folder with --dir, or write an instance zip instead (-z true)",
         "Instance already exists: " + inst + "/Brenmar-1.20.1"},
    };
    for (const char* filter : {"info", "warn", "off"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(filter) + " " + c.error);
            ProcessOptions options = brenmar::test::installer_options(world, home, work, c.args);
            options.env.emplace_back("BRENMAR_LOG", filter);
            auto r = brenmar::test::run_process(options);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.ends_with("hint: " + c.hint + "\n" + ERROR_PREFIX + c.error + "\n")) << r.err;
        }
    }
}

// What a user at a terminal reads is the messages alone, a warning marked as one; a log, a pipe,
// -v or a filter of the user's own keep the full records, and BRENMAR_LOG_FORMAT chooses either.
TEST_F(CliProcess, ATerminalGetsPlainSentencesLogsAndPipesGetFullRecords) {
    const std::vector<std::string> args = {"server", "-m", "1.20.1", "-d", "srv"};
    const std::string warning = "server.jar is not the 1.20.1 server: ";
    using Env = brenmar::test::EnvOverrides;
    struct Case {
        std::string name;
        bool terminal;
        Env env;
        std::vector<std::string> flags;
        bool human;
    };
    // The pipe comes first: its records are what the others show.
    const Case cases[] = {
        {"pipe", false, {}, {}, false},
        {"terminal", true, {}, {}, true},
        {"quiet terminal", true, {}, {"-q"}, true},
        {"unknown format asked", true, {{"BRENMAR_LOG_FORMAT", "plain"}}, {}, true},
        {"coloured terminal", true, {{"BRENMAR_LOG_STYLE", "always"}}, {}, true},
        {"verbose terminal", true, {}, {"-v"}, false},
        {"filter of the user's", true, {{"BRENMAR_LOG", "brenmar_installer=info"}}, {}, false},
        {"full asked", true, {{"BRENMAR_LOG_FORMAT", "full"}}, {}, false},
        {"human asked on a pipe", false, {{"BRENMAR_LOG_FORMAT", "human"}}, {}, true},
    };
    // The messages of the full records of a plain run, and their levels.
    std::vector<std::pair<std::string, std::string>> records;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run into the same fresh folder, whose server.jar is not the version's: the install
        // warns about it.
        std::filesystem::remove_all(work / "srv");
        std::filesystem::create_directories(work / "srv");
        brenmar::test::write_file(work / "srv" / "server.jar", "not a jar");
        std::vector<std::string> run_args = c.flags;
        run_args.insert(run_args.end(), args.begin(), args.end());
        ProcessOptions options = brenmar::test::installer_options(world, home, work, run_args);
        options.env.emplace_back("TERM", "xterm-256color");
        options.env.insert(options.env.end(), c.env.begin(), c.env.end());
        if (c.terminal) options = brenmar::test::on_a_terminal(options, 80);
        auto r = brenmar::test::run_process(options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string shown = c.terminal ? r.out : r.err;
        // A terminal ends its lines with "\r\n"; the progress line is drawn and cleared in between.
        std::vector<std::string> lines;
        for (std::string line : brenmar::test::lines(shown)) {
            if (line.ends_with('\r')) line.pop_back();
            if (auto cleared = line.rfind("\x1b[K"); cleared != std::string::npos) line.erase(0, cleared + 3);
            if (!line.empty()) lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty()) << shown;
        if (!c.human) {
            const std::regex full(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (\S+) brenmar_installer(::[a-z_:]+)?\] (.*))");
            std::vector<std::pair<std::string, std::string>> got;
            for (const auto& line : lines) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(line, m, full)) << line;
                got.emplace_back(m[1], m[3]);
            }
            if (c.name == "pipe") records = got;
            if (c.name == "verbose terminal") {
                EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](auto& g) { return g.first == "debug"; }));
            }
            continue;
        }
        if (c.name == "coloured terminal") {
            // Only the word that marks the warning is coloured.
            auto at = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(warning) != l.npos; });
            ASSERT_NE(at, lines.end()) << shown;
            EXPECT_THAT(*at,
                        testing::MatchesRegex("\x1b\\[[0-9;]+m(\x1b\\[[0-9;]+m)?warning\x1b\\[m: " + warning + ".*"));
            continue;
        }
        EXPECT_EQ(shown.find('\x1b' + std::string("[3")), std::string::npos) << shown;
        // The messages of the full records, byte for byte: a warning starts "warning: ".
        std::vector<std::string> expected;
        for (const auto& [level, message] : records)
            if (c.name != "quiet terminal" || level != "info")
                expected.push_back(level == "warning" ? "warning: " + message : message);
        if (c.name == "human asked on a pipe") {
            EXPECT_EQ(lines, expected);
        } else {
            // The terminal shows the same records with the progress line's draws in between.
            std::vector<std::string> kept;
            for (const auto& line : lines)
                if (!line.starts_with("Downloading libraries ") && !line.starts_with("Checking ")) kept.push_back(line);
            EXPECT_EQ(kept, expected) << shown;
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) {
            return l.starts_with("warning: " + warning);
        })) << shown;
    }
    EXPECT_FALSE(records.empty());
}

// A client install with a profile refuses a profiles file it could not update before its first
// request, whatever the log shows, and the error line is the last thing written.
TEST_F(CliProcess, AProfilesFileThatWouldBeRefusedIsRefusedBeforeAnyRequest) {
    struct Case {
        std::string name;
        std::optional<std::string> profiles; // launcher_profiles.json; nothing: none there
        std::string error;
    };
    const Case cases[] = {
        {"none", std::nullopt, "Could not find a launcher_profiles json!"},
        {"not JSON", "{\"profiles\":", "Failed to parse launcher_profiles.json json"},
        {"no profiles object", R"({"profiles":[]})", "\"profiles\" field must be an object"},
        {"the profile is no object", R"({"profiles":{"Brenmar (Quilt) 1.20.1":7}})",
         "Cannot update profile of name Brenmar (Quilt) 1.20.1 because it is not an object!"},
    };
    for (const auto& c : cases) {
        const auto mc = tmp.path() / c.name;
        std::filesystem::create_directories(mc);
        if (c.profiles) brenmar::test::write_file(mc / "launcher_profiles.json", *c.profiles);
        for (const char* flag : {"-q", "-v"}) {
            SCOPED_TRACE(c.name + " " + flag);
            world.server().clear_requests();
            auto r = installer({flag, "client", "-m", "1.20.1", "--loader-type", "quilt", "-d", mc.string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(requests(), testing::IsEmpty());
            // A line of its own, and nothing after it, not even a debug line.
            const auto at = r.err.rfind(ERROR_PREFIX);
            ASSERT_NE(at, std::string::npos) << r.err;
            EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
            EXPECT_EQ(r.err.substr(at), ERROR_PREFIX + c.error + "\n");
        }
    }
    // Without a profile the folder's profiles file is not looked at.
    auto r = installer({"client", "-m", "1.20.1", "-d", (tmp.path() / "none").string(), "-p", "false"});
    EXPECT_EQ(r.status, 0) << r.err;
}
