// The window's decisions, driven directly on its state without a window.

#include "net/url.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "text.hpp"
#include "ui/gui/app_logic.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brenmar::ui::gui {
namespace {

using net::manifest::MinecraftVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;
using Ids = std::vector<std::string>;
namespace fs = std::filesystem;

// Sets just the two members the tests here care about and leaves whatever else the struct holds at
// its default. A test that depends on another member has to set it itself. Both strings are taken
// by value and moved in.
MinecraftVersion version(std::string id, std::string type) {
    MinecraftVersion v;
    v.id = std::move(id);
    v.type = std::move(type);
    return v;
}

LoaderVersion loader(std::string v) {
    LoaderVersion l;
    l.version = std::move(v);
    // Stability is derived from the text: a hyphen marks a beta. "0.16.0" has none, so find
    // returns npos and the entry is stable; "0.16.1-beta.1" has one and is not. A fixture version
    // that is stable but contains a hyphen cannot be made with this helper.
    l.stable = l.version.find('-') == std::string::npos;
    return l;
}

// A manifest with one version per interesting case of the filter.
App filter_app() {
    App app;
    // The ids hint at the mapping each version gets in the next list, and the types cover release,
    // snapshot, pending and the two historical kinds. The order matters too, since the expected
    // lists below follow it.
    app.minecraft_versions = {
        version("r-plain", "release"),   version("r-client", "release"), version("r-server", "release"),
        version("snap", "snapshot"),     version("pend", "pending"),     version("beta", "old_beta"),
        version("alpha-c", "old_alpha"), version("absent", "release"),
    };
    // A bare id counts for both sides, while a "-client" or "-server" suffix limits the version to
    // that side. "absent" has no entry here and so must not be displayed, and "unrelated" matches
    // no manifest version and must not appear either.
    app.intermediary_versions = {"r-plain", "r-client-client", "r-server-server", "snap", "pend",
                                 "beta",    "alpha-c-client",  "unrelated"};
    return app;
}

TEST(VersionFilter, EveryEnvironmentAndToggleCombination) {
    struct Case {
        Environment environment;
        bool snapshots, historical;
        Ids expected;
    };
    // Snapshots alone adds "snap" but not "pend", which needs both toggles. Historical adds "beta"
    // and "alpha-c", yet the server rows lack "alpha-c" because its mapping is "alpha-c-client".
    // The Mmc rows equal the Client rows, as an instance is a client too. The vectors are compared
    // in order, so a filter that returned the right ids in another order would fail.
    const Case cases[] = {
        {Environment::Client, false, false, {"r-plain", "r-client"}},
        {Environment::Client, true, false, {"r-plain", "r-client", "snap"}},
        {Environment::Client, false, true, {"r-plain", "r-client", "beta", "alpha-c"}},
        {Environment::Client, true, true, {"r-plain", "r-client", "snap", "pend", "beta", "alpha-c"}},
        {Environment::Mmc, false, false, {"r-plain", "r-client"}},
        {Environment::Mmc, true, false, {"r-plain", "r-client", "snap"}},
        {Environment::Mmc, false, true, {"r-plain", "r-client", "beta", "alpha-c"}},
        {Environment::Mmc, true, true, {"r-plain", "r-client", "snap", "pend", "beta", "alpha-c"}},
        {Environment::Server, false, false, {"r-plain", "r-server"}},
        {Environment::Server, true, false, {"r-plain", "r-server", "snap"}},
        {Environment::Server, false, true, {"r-plain", "r-server", "beta"}},
        {Environment::Server, true, true, {"r-plain", "r-server", "snap", "pend", "beta"}},
    };
    for (const auto& c : cases) {
        App app = filter_app();
        app.environment = c.environment;
        app.show_snapshots = c.snapshots;
        app.show_historical = c.historical;
        // The displayed list is derived from the three settings above and is recomputed by this
        // call. The assignments are plain member writes, so code that changes one of them has to
        // run the filter afterwards.
        app.filter_minecraft_versions();
        EXPECT_EQ(app.displayed_versions, c.expected) << "environment " << static_cast<int>(c.environment)
                                                      << " snapshots " << c.snapshots << " historical " << c.historical;
    }
}

TEST(VersionFilter, KeepsTheTypedTextWhenItsVersionLeavesTheList) {
    App app = filter_app();
    app.minecraft_version = "r-client";
    app.environment = Environment::Server;
    // "r-client" is mapped for the client alone, so switching to the server drops it from the
    // displayed list. The filter must still leave the text field as it is: what is typed and what
    // is offered are separate state, and an unusable text is refused later, when an installation
    // is planned.
    app.filter_minecraft_versions();
    EXPECT_EQ(app.displayed_versions, (Ids{"r-plain", "r-server"}));
    EXPECT_EQ(app.minecraft_version, "r-client");
}

TEST(LoaderSelection, FollowsTheRule) {
    const net::meta::LoaderVersionMap lists = {
        {LoaderType::Fabric, {loader("0.16.1-beta.1"), loader("0.16.0"), loader("0.15.11")}},
        {LoaderType::Quilt, {loader("0.26.1-beta.1"), loader("0.26.0")}},
    };
    // The field before is the selection held when the rule runs and after is the one it must
    // leave. Without either flag a choice that is still offered stays. With either flag the first
    // suitable entry wins even if the old choice is listed: "0.15.11" stays in the third row, but
    // becomes "0.16.1-beta.1" when betas are clicked on and "0.16.0" after a switch of family.
    struct Case {
        const char* what;
        net::meta::LoaderVersionMap lists;
        LoaderType type;
        bool show_betas;
        std::string before;
        bool family_changed, betas_clicked;
        std::string after;
    };
    const Case cases[] = {
        // The box offers no betas while they are hidden, so none stays selected.
        {"a hidden beta gives way to the first stable", lists, LoaderType::Fabric, false, "0.16.1-beta.1", false, false,
         "0.16.0"},
        {"a shown beta stays", lists, LoaderType::Fabric, true, "0.16.1-beta.1", false, false, "0.16.1-beta.1"},
        {"a listed stable choice stays", lists, LoaderType::Fabric, false, "0.15.11", false, false, "0.15.11"},
        {"betas on: first entry", lists, LoaderType::Fabric, true, "0.15.11", false, true, "0.16.1-beta.1"},
        {"betas off: first stable", lists, LoaderType::Fabric, false, "0.16.1-beta.1", false, true, "0.16.0"},
        {"family switch: first stable", lists, LoaderType::Quilt, false, "0.16.0", true, false, "0.26.0"},
        {"family switch with betas: first", lists, LoaderType::Quilt, true, "0.16.0", true, false, "0.26.1-beta.1"},
        {"switch back to a family holding the text", lists, LoaderType::Fabric, false, "0.15.11", true, false,
         "0.16.0"},
        {"an unlisted choice is replaced", lists, LoaderType::Fabric, false, "", false, false, "0.16.0"},
        // A family with only betas offers them even while they are hidden.
        {"only betas while hidden",
         {{LoaderType::Fabric, {loader("1.1-beta"), loader("1.0-beta")}}},
         LoaderType::Fabric,
         false,
         "",
         false,
         false,
         "1.1-beta"},
        {"only betas: the choice stays",
         {{LoaderType::Fabric, {loader("1.1-beta"), loader("1.0-beta")}}},
         LoaderType::Fabric,
         false,
         "1.0-beta",
         false,
         false,
         "1.0-beta"},
        {"only betas: Show Betas clicked off",
         {{LoaderType::Fabric, {loader("1.1-beta"), loader("1.0-beta")}}},
         LoaderType::Fabric,
         false,
         "1.0-beta",
         false,
         true,
         "1.1-beta"},
        {"no list for the family",
         {{LoaderType::Quilt, {loader("0.26.0")}}},
         LoaderType::Fabric,
         false,
         "0.16.0",
         false,
         false,
         ""},
        {"an empty list", {{LoaderType::Fabric, {}}}, LoaderType::Fabric, true, "0.16.0", false, false, ""},
    };
    for (const auto& c : cases) {
        App app;
        app.loader_versions = c.lists;
        app.loader_type = c.type;
        app.show_betas = c.show_betas;
        app.loader_version = c.before;
        // The flags say what the user has just done, because the state alone cannot tell it:
        // show_betas and loader_type already hold their new values when the rule runs. They have
        // to be assigned before this call.
        app.apply_loader_selection(c.family_changed, c.betas_clicked);
        EXPECT_EQ(app.loader_version, c.after) << c.what;
        // Whatever is selected is an entry the box offers.
        auto offered = offered_loader_versions(app);
        bool offered_one =
            std::any_of(offered.begin(), offered.end(), [&](auto* v) { return v->version == app.loader_version; });
        // This ties the selection to the offered list in both directions. A non-empty selection
        // must be among the offered entries, and an empty one is allowed just where nothing is
        // offered under that text, as in the rows with no list or an empty list.
        EXPECT_EQ(offered_one, !app.loader_version.empty()) << c.what;
    }
}

TEST(LoaderSelection, SaysSoWhenAFamilyHasOnlyBetas) {
    App app;
    // One family has a stable entry and the other only a beta, so the note depends on which is
    // selected. The first check relies on a new App starting on Fabric, and the Quilt check on
    // betas being hidden by default.
    app.loader_versions = {{LoaderType::Fabric, {loader("0.16.0")}}, {LoaderType::Quilt, {loader("0.27.0-beta.2")}}};
    EXPECT_EQ(loader_note(app), "");
    app.loader_type = LoaderType::Quilt;
    EXPECT_EQ(loader_note(app), "Only beta versions of Quilt Loader are available");
    app.show_betas = true;
    EXPECT_EQ(loader_note(app), "") << "the betas are asked for";
    app.loader_versions.clear();
    app.show_betas = false;
    EXPECT_EQ(loader_note(app), "") << "no list: the load error says why";
}

// A state from which "Install" can start, unless a case spoils it.
App installable_app() {
    App app;
    // Besides one release and one snapshot that install everywhere, there are three releases that
    // fail for a different reason each: "c-only" has a client mapping, "s-only" a server mapping
    // and "unmapped" none. The tests below pick them by id to provoke a particular refusal.
    app.minecraft_versions = {version("1.20.1", "release"), version("23w31a", "snapshot"), version("c-only", "release"),
                              version("s-only", "release"), version("unmapped", "release")};
    app.intermediary_versions = {"1.20.1", "23w31a", "c-only-client", "s-only-server"};
    app.loader_versions = {{LoaderType::Fabric, {loader("0.16.0"), loader("0.15.11")}}};
    // The choice is deliberately the second listed entry. A plan that took the first of the list
    // instead of the selected one would then come out as "0.16.0" and be noticed.
    app.loader_version = "0.15.11";
    app.minecraft_version = "1.20.1";
    // Three different folders, so that a plan or a picker answer that reaches the wrong
    // environment shows up in the compared path.
    app.client_dir = "/c";
    app.mmc_dir = "/m";
    app.server_dir = "/s";
    return app;
}

TEST(PlanInstallation, RefusesWithTheReason) {
    struct Case {
        const char* what;
        // A plain function pointer takes lambdas without captures only. A case that needs outside
        // state must therefore reach it through static storage or create it inside the lambda.
        void (*spoil)(App&);
        std::string message;
    };
    const Case cases[] = {
        {"empty field", [](App& a) { a.minecraft_version.clear(); }, "No supported Minecraft version is selected"},
        {"other letter case", [](App& a) { a.minecraft_version = "23W31A"; },
         "No supported Minecraft version is selected"},
        {"trailing space", [](App& a) { a.minecraft_version = "1.20.1 "; },
         "No supported Minecraft version is selected"},
        {"no loader list", [](App& a) { a.loader_versions.clear(); }, "No Fabric Loader versions are available"},
        {"no list for the family", [](App& a) { a.loader_type = LoaderType::Quilt; },
         "No Quilt Loader versions are available"},
        {"loader version not listed", [](App& a) { a.loader_version = "9.9.9"; },
         "Fabric Loader version 9.9.9 is not available"},
        {"no loader version", [](App& a) { a.loader_version.clear(); }, "No Fabric Loader version is selected"},
        // The command line's messages, before anything is written.
        {"client-only version for the server",
         [](App& a) {
             a.minecraft_version = "c-only";
             a.environment = Environment::Server;
         },
         "Cannot install c-only for the server! This version is client-only!"},
        {"server-only version for an instance",
         [](App& a) {
             // An instance is judged by the client rules, so the expected message speaks of the
             // client although the environment is Mmc.
             a.minecraft_version = "s-only";
             a.environment = Environment::Mmc;
         },
         "Cannot install s-only for the client! This version is server-only!"},
        {"version without intermediary mappings",
         [](App& a) {
             a.minecraft_version = "unmapped";
             a.environment = Environment::Server;
         },
         "Could not find Minecraft version unmapped among supported versions!"},
        // Lists that could not be had are named as the reason, not the user's choice.
        {"manifest not loaded",
         [](App& a) {
             a.minecraft_versions.clear();
             a.load.error = "down";
         },
         "Could not load the version lists: down"},
        {"intermediary not loaded",
         [](App& a) {
             // The manifest is still filled here and "1.20.1" is in it, so the version itself
             // could be found. The load error has to win over the complaint about missing mappings
             // that the "unmapped" row gets.
             a.intermediary_versions.clear();
             a.load.error = "down";
         },
         "Could not load the version lists: down"},
        {"lists still loading",
         [](App& a) {
             std::promise<Metadata> never;
             a.load.task = Task<Metadata>(never.get_future());
         },
         "The version lists are still loading"},
    };
    for (const auto& c : cases) {
        // Each case spoils its own fresh state. Sharing one App between the rows would let an
        // earlier change cause a later refusal.
        App app = installable_app();
        c.spoil(app);
        auto plan = plan_installation(app);
        // The plan is a variant of a Refusal and an InstallPlan. get_if gives null when the other
        // alternative is held, and the ASSERT below ends the test there, before the pointer is
        // used.
        auto* refusal = std::get_if<Refusal>(&plan);
        ASSERT_NE(refusal, nullptr) << c.what;
        EXPECT_EQ(refusal->title, "Installation Failed") << c.what;
        EXPECT_EQ(refusal->message, c.message) << c.what;
    }
}

TEST(PlanInstallation, InstallSaysWhatIsMissing) {
    struct Case {
        const char* what;
        void (*change)(App&);
        std::string blocker;
    };
    // Static storage lets the lambdas use these promises without a capture and keeps them alive,
    // so their futures stay pending while the checks run. A promise hands out its future just
    // once, and a second get_future throws, so another case that needs a running task must bring
    // its own promise.
    static std::promise<std::string> never_installed;
    static std::promise<Metadata> never_loaded;
    const Case cases[] = {
        {"installable", [](App&) {}, ""},
        {"no version chosen", [](App& a) { a.minecraft_version.clear(); },
         "No supported Minecraft version is selected"},
        {"no location", [](App& a) { a.client_dir.clear(); }, "No install location is selected"},
        // The reason is shown under the heading; the line under Install only names the gap.
        {"lists did not load",
         [](App& a) {
             a.minecraft_versions.clear();
             a.load.error =
                 "could not connect to 127.0.0.1:9 (connection refused) while fetching https://127.0.0.1:9/mc";
         },
         "The version lists did not load"},
        // Whichever list is missing, nothing the user can do in the form helps.
        {"no intermediary list",
         [](App& a) {
             // Two things are missing at once: the chosen version and a list. The load failure
             // must be named first, since with the version check in front the line would ask for a
             // choice that cannot be made.
             a.minecraft_version.clear();
             a.intermediary_versions.clear();
             a.load.error =
                 "HTTP status 503 Service Unavailable for url (https://127.0.0.1:9/v3/versions/intermediary)";
         },
         "The version lists did not load"},
        {"no loader list",
         [](App& a) {
             a.loader_versions.clear();
             a.load.error =
                 "HTTP status 503 Service Unavailable for url (https://127.0.0.1:9/v3/versions/fabric-loader)";
         },
         "The version lists did not load"},
        {"lists loading", [](App& a) { a.load.task = Task<Metadata>(never_loaded.get_future()); },
         "The version lists are still loading"},
        {"a run is going",
         [](App& a) {
             // The cleared version would normally produce "No supported Minecraft version is
             // selected". While an installation task is held the result must be empty all the
             // same, so this row fails if the form is judged before the running task is looked at.
             a.minecraft_version.clear();
             a.installation = Task<std::string>(never_installed.get_future());
         },
         ""},
    };
    for (const auto& c : cases) {
        App app = installable_app();
        c.change(app);
        // An empty string means that there is nothing to say, which covers both a form ready to
        // install and a run in progress. A caller cannot tell the two apart from this result.
        EXPECT_EQ(install_blocker(app), c.blocker) << c.what;
    }
}

TEST(PlanInstallation, TakesTheInputsOfTheCurrentEnvironment) {
    struct Case {
        Environment environment;
        std::string location;
        bool generate_profile, download_server, generate_zip, copy_profile_path;
    };
    // With the same four options set for each row, download_server reaches the plan for the server
    // only and copy_profile_path for an instance only. The client row gets neither, although both
    // are on in the window. The location follows the environment in the same way.
    const Case cases[] = {
        {Environment::Client, "/c", false, false, false, false},
        {Environment::Server, "/s", false, true, false, false},
        {Environment::Mmc, "/m", false, false, false, true},
    };
    for (const auto& c : cases) {
        App app = installable_app();
        // A snapshot typed by hand is accepted though the drop-down does not offer it.
        app.minecraft_version = "23w31a";
        app.environment = c.environment;
        // Two options are off and two are on, so an option copied into the plan of an environment
        // it does not belong to shows up as an unexpected true.
        app.generate_profile = false;
        app.download_server = true;
        app.generate_zip = false;
        app.copy_profile_path = true;
        auto plan = plan_installation(app);
        auto* p = std::get_if<InstallPlan>(&plan);
        // A refusal would leave this pointer null. The ASSERT stops the test before the checks
        // below read through it.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->environment, c.environment);
        EXPECT_EQ(p->version.id, "23w31a");
        EXPECT_EQ(p->loader.version, "0.15.11");
        EXPECT_EQ(p->location, c.location);
        EXPECT_EQ(p->generate_profile, c.generate_profile);
        EXPECT_EQ(p->download_server, c.download_server);
        EXPECT_EQ(p->generate_zip, c.generate_zip);
        EXPECT_EQ(p->copy_profile_path, c.copy_profile_path);
    }
}

TEST(FilePick, AnswerLandsInTheEnvironmentOfThePicker) {
    App app = installable_app();
    app.picking_location = true;
    app.environment = Environment::Client;
    // The answer carries the environment for which the picker was opened, here the server, while
    // the window shows the client. The folder must go by the answer and not by the current
    // environment, because the user may switch while the picker is open.
    app.file_pick_sender.send(FilePickResult{"/picked", Environment::Server});
    app.receive_file_pick();
    EXPECT_FALSE(app.picking_location);
    EXPECT_EQ(app.server_dir, "/picked");
    EXPECT_EQ(app.client_dir, "/c");
    EXPECT_EQ(app.mmc_dir, "/m");

    // A cancelled picker only gives the window back.
    app.picking_location = true;
    // An empty optional stands for a picker closed without a choice. It still has to be sent:
    // picking_location is cleared by receiving an answer, so a picker that ended silently would
    // leave the flag set.
    app.file_pick_sender.send(std::nullopt);
    app.receive_file_pick();
    EXPECT_FALSE(app.picking_location);
    EXPECT_EQ(app.server_dir, "/picked");
    EXPECT_EQ(app.client_dir, "/c");

    // Nothing sent: nothing changes.
    app.picking_location = true;
    // Receiving does not wait for an answer. With an empty channel it returns with
    // picking_location still true, which fits a picker that is still open.
    app.receive_file_pick();
    EXPECT_TRUE(app.picking_location);
}

TEST(Installation, FinishedTaskIsTakenOverOnce) {
    // The report of the finished task may try a dialog; there is no display to show it on.
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    App app;
    std::promise<std::string> running;
    // The future has no value yet, so the poll must leave the task in place and return without
    // waiting for it. A poll that blocked would hang here, as the promise is fulfilled only at the
    // end of the test.
    app.installation = Task<std::string>(running.get_future());
    app.poll_installation();
    EXPECT_TRUE(app.installation.has_value()) << "a running task stays";

    std::promise<std::string> done;
    // The failure is stored in the future before the poll, as a background run would leave it. The
    // poll has to take the exception over and drop the task; an exception that escaped from it
    // would fail this test.
    done.set_exception(std::make_exception_ptr(InstallerError("boom")));
    app.installation = Task<std::string>(done.get_future());
    app.poll_installation();
    EXPECT_FALSE(app.installation.has_value());
    // The first promise is fulfilled before it goes out of scope. Destroyed without a value, it
    // would store a broken_promise error for whoever still held its future.
    running.set_value("");
}

TEST(Installation, ACancelledRunEndsWithANoticeAndOtherFailuresWithADialog) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    using ErrorKind = InstallerError::Kind;
    // Returns a task that has already failed. The promise may go at the end of the lambda because
    // the shared state already has its result and stays alive through the future.
    auto failed_task = [](const char* message, ErrorKind kind = ErrorKind::Failure) {
        std::promise<std::string> done;
        done.set_exception(std::make_exception_ptr(InstallerError(message, kind)));
        return Task<std::string>(done.get_future());
    };
    struct Case {
        const char* what;
        const char* error; // nullptr: the run succeeded
        ErrorKind error_kind;
        bool cancel_pressed;
        Outcome::Kind kind;
    };
    // The first rows end as Cancelled through the pressed button or the error's kind, and either
    // is enough. Without both, a Failure stays Failed even with the text "Installation cancelled".
    // A run that returned a value is a Success although Cancel was pressed, since its work is
    // complete.
    const Case cases[] = {
        {"cancelled transfer", "Installation cancelled", ErrorKind::Cancelled, true, Outcome::Kind::Cancelled},
        {"another error after Cancel", "Failed to download libraries: Installation cancelled", ErrorKind::Failure, true,
         Outcome::Kind::Cancelled},
        // The error's kind tells, not its text.
        {"cancelled requests without the window's Cancel", "Installation cancelled", ErrorKind::Cancelled, false,
         Outcome::Kind::Cancelled},
        {"a failure that reads like a cancel", "Installation cancelled", ErrorKind::Failure, false,
         Outcome::Kind::Failed},
        {"a failure without Cancel", "error storing /x: No space left on device", ErrorKind::Failure, false,
         Outcome::Kind::Failed},
        {"done before Cancel took effect", nullptr, ErrorKind::Failure, true, Outcome::Kind::Success},
    };
    for (const auto& c : cases) {
        Task<std::string> task;
        if (c.error) {
            task = failed_task(c.error, c.error_kind);
        } else {
            std::promise<std::string> done;
            done.set_value("Profile added");
            task = Task<std::string>(done.get_future());
        }
        EXPECT_EQ(outcome_of(task, c.cancel_pressed, InstallPlan{}).kind, c.kind) << c.what;
    }

    // The frame loop takes a cancelled run over: a line in the window, Install usable again.
    App app;
    // The poll reads more than the task: the plan and the cancelling flag belong to the same run,
    // so they are set here as a started and then cancelled run would have them.
    app.installation = failed_task("Installation cancelled", ErrorKind::Cancelled);
    app.run.plan = InstallPlan{};
    app.run.cancelling = true;
    app.poll_installation();
    EXPECT_FALSE(app.installation.has_value());
    // The flag must be cleared together with the task. Left set, it would make the next run count
    // as cancelled, since a pressed Cancel turns an ordinary failure into a cancelled outcome.
    EXPECT_FALSE(app.run.cancelling);
    EXPECT_EQ(app.run.notice, "Installation cancelled");
}

TEST(Installation, ANoticeOfTheLastRunGoesWhenTheNextAttemptStarts) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    App app = installable_app();
    app.run.notice = "Installation cancelled";
    // Refused (a dialog says why): the line about the cancelled run goes all the same.
    app.minecraft_version.clear();
    // With the version cleared the plan is a refusal, so no task is started. The notice must
    // therefore be dropped before or regardless of the planning, not just on the path that starts
    // a run.
    app.run_installation();
    EXPECT_EQ(app.run.notice, "");
    EXPECT_FALSE(app.installation.has_value());
}

TEST(Installation, TheSuccessDialogSaysWhenThePathWasCopied) {
    struct Case {
        Environment environment;
        bool copy;
        bool says_copied;
    };
    const Case cases[] = {
        {Environment::Mmc, true, true},
        {Environment::Mmc, false, false},
        // The flag belongs to instances only.
        {Environment::Client, true, false},
    };
    for (const auto& c : cases) {
        Outcome outcome;
        outcome.message = "Instance zip written to /tmp/Brenmar-1.20.1.zip";
        outcome.plan.environment = c.environment;
        outcome.plan.copy_profile_path = c.copy;
        std::string detail = success_detail(outcome);
        // rfind with position 0 can match at the very start only, so this is a prefix check: the
        // run's own message comes first and the remark about the clipboard follows it.
        EXPECT_EQ(detail.rfind(outcome.message, 0), 0u) << detail;
        EXPECT_EQ(detail.find("copied to the clipboard") != std::string::npos, c.says_copied) << detail;
    }
}

TEST(Installation, ProgressNamesTheStageAndItsShare) {
    using net::progress::Snapshot;
    auto snapshot = [](std::size_t files_done, std::size_t files_total, std::uint64_t done, std::uint64_t total,
                       bool known) {
        Snapshot s;
        s.stage = "Downloading libraries";
        s.files_done = files_done;
        s.files_total = files_total;
        s.bytes_done = done;
        s.bytes_total = total;
        s.total_known = known;
        return s;
    };
    struct Case {
        const char* what;
        std::optional<Snapshot> snapshot;
        bool stage_seen;
        Environment environment;
        bool cancelling;
        std::string text_starts;
        float fraction;
    };
    // A fraction of -1 means that no share can be given. Known bytes give 1 MiB of 4 MiB, or 0.25;
    // without lengths the files count, 3 of 4, or 0.75. A single file of unknown length offers
    // neither, so both count and share are left out. With no snapshot, stage_seen separates the
    // time before the downloads from the time after them, and cancelling overrides known numbers.
    const Case cases[] = {
        {"before any download", std::nullopt, false, Environment::Server, false, "Fetching metadata", -1.0f},
        {"after the downloads, an instance", std::nullopt, true, Environment::Mmc, false, "Writing instance", -1.0f},
        {"after the downloads, a server", std::nullopt, true, Environment::Server, false, "Finishing", -1.0f},
        {"bytes known", snapshot(1, 4, 1024 * 1024, 4 * 1024 * 1024, true), true, Environment::Server, false,
         "Downloading libraries 1/4  1.0/4.0 MiB", 0.25f},
        {"lengths unknown: files", snapshot(3, 4, 5, 0, false), true, Environment::Server, false,
         "Downloading libraries 3/4", 0.75f},
        {"one file of unknown length", snapshot(0, 1, 5, 0, false), true, Environment::Server, false,
         "Downloading libraries", -1.0f},
        {"cancel pressed", snapshot(1, 4, 1, 4, true), true, Environment::Server, true, "Cancelling", -1.0f},
    };
    for (const auto& c : cases) {
        ProgressView view = progress_view(c.snapshot, c.stage_seen, c.environment, c.cancelling);
        // Only the beginning is compared, so the wording may go on after it without breaking the
        // test. In the row with one file this does not rule out a count after the stage name.
        EXPECT_EQ(view.text.rfind(c.text_starts, 0), 0u) << c.what << ": " << view.text;
        EXPECT_FLOAT_EQ(view.fraction, c.fraction) << c.what;
    }
}

TEST(Texts, LocationLabelSearchAndUtf8) {
    App app;
    EXPECT_STREQ(location_label(app), "Install Location");
    app.environment = Environment::Mmc;
    // A new App has the zip option on, so an instance is first written out as a file and the label
    // says Output. With the option off it is installed into a folder, and the label is the same as
    // for the client.
    EXPECT_STREQ(location_label(app), "Output Location");
    app.generate_zip = false;
    EXPECT_STREQ(location_label(app), "Install Location");

    struct Search {
        const char* id;
        const char* search;
        bool shown;
    };
    // The search is a run of characters inside the id, compared without regard to letter case on
    // either side. "1.18.2" holds 1, a dot and 8 in that order but not side by side, so "1.8" must
    // not find it, while "b1.8.1" matches in the middle. An empty search shows the id, and an id
    // shorter than the search, "1.20" for "1.20.1", does not match.
    const Search searches[] = {
        {"1.18.2", "1.8", false}, {"1.8.9", "1.8", true}, {"b1.8.1", "1.8", true},   {"1.20.1", "1.8", false},
        {"23W31A", "w31a", true}, {"1.20.1", "", true},   {"rd-132211", "RD", true}, {"1.20", "1.20.1", false},
    };
    for (const auto& s : searches)
        EXPECT_EQ(matches_search(s.id, s.search), s.shown) << s.id << " / " << s.search;

    struct Utf8 {
        std::string bytes;
        bool valid;
    };
    const Utf8 texts[] = {
        {"/home/user", true},
        {"/tmp/\xc3\xa9t\xc3\xa9", true},
        {"\xf0\x9f\x8e\xae", true},
        {"/tmp/\xff", false},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
    };
    for (const auto& t : texts)
        EXPECT_EQ(text::is_valid_utf8(t.bytes), t.valid) << t.bytes;
}

TEST(Texts, DialogsHaveAShortHeadlineAskLastAndEnterIsSafe) {
    struct Case {
        std::string message, detail, question;
        std::string primary, secondary;
    };
    const Case cases[] = {
        {"Brenmar has been successfully installed.", "Profile added", "Most mods require BSL.\nOpen its page?",
         "Brenmar has been successfully installed.", "Profile added\n\nMost mods require BSL.\nOpen its page?"},
        {"Stop the installation and quit?", "", "", "Stop the installation and quit?", ""},
        {"Headline\nMore", "", "Open it?", "Headline", "More\n\nOpen it?"},
        {"No supported Minecraft version is selected", "", "", "No supported Minecraft version is selected", ""},
        {"Failed to install: could not connect to 127.0.0.1:9 (connection refused) while fetching "
         "https://127.0.0.1:9/x",
         "Check your network", "", "Failed to install",
         "could not connect to 127.0.0.1:9 (connection refused) while fetching https://127.0.0.1:9/x\n\nCheck your "
         "network"},
        {"Failed to install: short", "", "", "Failed to install: short", ""},
    };
    for (const auto& c : cases) {
        Dialog dialog = make_dialog(DialogLevel::Info, "T", c.message, c.detail);
        // make_dialog takes no question, so it is set afterwards. The texts are built from the
        // dialog when they are asked for, which is why this must come before dialog_text and
        // logged_message.
        dialog.question = c.question;
        DialogText text = dialog_text(dialog);
        EXPECT_EQ(text.primary, c.primary);
        EXPECT_EQ(text.secondary, c.secondary);
        // The log has the whole text, the question on its own line.
        EXPECT_EQ(logged_message(dialog), c.question.empty() ? c.message : c.message + "\n" + c.question);
    }
    // The default answer follows the buttons, Ok for a plain dialog and Yes for a Yes/No one,
    // until default_answer is set explicitly. A question whose Yes does harm has to set No itself.
    Dialog question = make_dialog(DialogLevel::Info, "Q", "Stop?");
    EXPECT_EQ(default_answer(question), DialogAnswer::Ok);
    question.buttons = DialogButtons::YesNo;
    EXPECT_EQ(default_answer(question), DialogAnswer::Yes);
    question.default_answer = DialogAnswer::No;
    EXPECT_EQ(default_answer(question), DialogAnswer::No);
}

TEST(FilePick, ThePickerStartsInTheLocationsFolderOrHome) {
    test::TempDir temp;
    const fs::path home = temp.path() / "home", game = temp.path() / "game";
    // The answer depends on what exists on disk, so the folders and the file are made first.
    // "instances" and "new" are left out on purpose: the search has to climb two levels from there
    // to reach the game folder.
    fs::create_directories(home);
    fs::create_directories(game);
    test::write_file(temp.path() / "file", "");
    struct Case {
        std::string location;
        fs::path folder;
    };
    // A location that names a file gives the folder around it, as a picker cannot start inside a
    // file. An empty location has no folder above it to climb to and falls back to the home folder
    // that is passed in.
    const Case cases[] = {
        {game.string(), game},
        // Not made yet: the nearest folder above it.
        {(game / "instances" / "new").string(), game},
        {(temp.path() / "file").string(), temp.path()},
        {"", home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(picker_folder(c.location, home.string()), c.folder.string()) << c.location;
}

TEST(Texts, AFailedFetchsReasonLosesItsUrl) {
    struct Case {
        std::string message, reason;
    };
    // Two forms of URL are removed. " while fetching" goes with everything after it, including the
    // redirect remark. " for url (...)" sits in the middle, so just that part is cut and ": parse
    // error" is kept. A message without either form comes back unchanged.
    const Case cases[] = {
        {"could not connect to 127.0.0.1:9 (connection refused) while fetching https://127.0.0.1:9/v3/x",
         "could not connect to 127.0.0.1:9 (connection refused)"},
        {"HTTP status 503 Service Unavailable while fetching https://h/x (redirected to https://i/y)",
         "HTTP status 503 Service Unavailable"},
        {"error decoding response body for url (https://h/x): parse error",
         "error decoding response body: parse error"},
        {"Vulkan is not available", "Vulkan is not available"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(short_reason(c.message), c.reason) << c.message;
}

TEST(Texts, TheListErrorNamesTheHostOnceWithTheReasonAndTheHintFromTheCause) {
    using Kind = InstallerError::Cause::Kind;
    struct Case {
        std::string error;
        InstallerError::Cause cause;
        std::string summary;
        bool hint;
    };
    // The first reason already names its host, so no host is put in front. The second does not,
    // and gets "m:9" from the cause, the server that answered after the redirect, rather than the
    // one first asked. The third has an empty cause and falls back to error_host and the shortened
    // message. The hint is expected for the connection failure alone.
    const Case cases[] = {
        {"could not connect to 127.0.0.1:9 (connection refused) while fetching https://127.0.0.1:9/v3/x",
         {Kind::Connection, 7, 0, "127.0.0.1:9", "could not connect to 127.0.0.1:9 (connection refused)"},
         "could not connect to 127.0.0.1:9 (connection refused)",
         true},
        {"HTTP status 503 Service Unavailable while fetching https://127.0.0.1:8/v3/x (redirected to https://m:9/x)",
         {Kind::Status, 0, 503, "m:9", "HTTP status 503 Service Unavailable"},
         "m:9: HTTP status 503 Service Unavailable",
         false},
        // No words of its own: the message without its URL, and the host the list was asked of.
        {"error decoding response body for url (https://127.0.0.1:8/v3/x): parse error",
         {},
         "127.0.0.1:8: error decoding response body: parse error",
         false},
    };
    for (const auto& c : cases) {
        App app;
        app.load.error = c.error;
        // The same host is set for each case, but it may show up in the last summary only. In the
        // other rows it would reveal that the cause was ignored.
        app.load.error_host = "127.0.0.1:8";
        app.load.error_cause = c.cause;
        const LoadErrorView view = load_error_view(app);
        EXPECT_EQ(view.summary, c.summary) << c.error;
        EXPECT_EQ(!view.hint.empty(), c.hint) << c.error;
    }
}

TEST(Texts, WindowScaleFollowsGdkScaleAsGdkReadsIt) {
    struct Case {
        float content;
        const char* gdk_scale;
        float scale;
    };
    // The two factors are multiplied: 1.5 with "2" gives 3.0. An unset, empty, zero, negative or
    // non-numeric GDK_SCALE counts as 1, and so does a content scale of 0.0, which with "3" gives
    // 3.0. A value of "99" is bounded, giving 8.0.
    const Case cases[] = {
        {1.0f, nullptr, 1.0f}, {1.5f, nullptr, 1.5f}, {1.0f, "2", 2.0f}, {1.5f, "2", 3.0f}, {1.0f, "0", 1.0f},
        {1.0f, "x", 1.0f},     {1.0f, "-2", 1.0f},    {1.0f, "", 1.0f},  {0.0f, "3", 3.0f}, {1.0f, "99", 8.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(window_scale(c.content, c.gdk_scale), c.scale)
            << c.content << " " << (c.gdk_scale ? c.gdk_scale : "unset");
}

TEST(AppCreate, LoadsTheWorldAndStartsOnTheFirstStableFabricEntry) {
    test::MetadataWorld world;
    auto env = world.use();
    App app = App::create();
    EXPECT_EQ(app.minecraft_versions.size(), world.versions().size());
    EXPECT_EQ(app.intermediary_versions.size(), 5u);
    EXPECT_EQ(app.loader_versions.size(), 2u);
    // The first entry, 0.16.1-beta.1, is a beta and "Show Betas" is off.
    EXPECT_EQ(app.loader_version, "0.16.0");
    // The fixture has five intermediary entries, yet one version is displayed with the toggles at
    // their defaults. The text field stays empty: the window preselects a loader version but
    // leaves the Minecraft version to the user.
    EXPECT_EQ(app.displayed_versions, (Ids{"1.20.1"}));
    EXPECT_TRUE(app.minecraft_version.empty());
    EXPECT_FALSE(app.installation.has_value());
}

// Waits (bounded) until the background fetch of the lists has finished, then takes it.
void finish_loading(App& app) {
    // At most 500 waits of 10 ms, which makes the 5 s named in the message. The loop ends early
    // once the task is finished, and does not wait at all when no task is held.
    for (int i = 0; i < 500 && app.load.task && !app.load.task->is_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A failed ASSERT returns from this helper, not from the test that called it. The test then
    // goes on without the lists, so its later checks may fail as well; the message here names the
    // actual cause. ASSERT also requires the helper to return void.
    ASSERT_TRUE(!app.load.task || app.load.task->is_finished()) << "the version lists did not arrive within 5 s";
    app.receive_metadata();
}

TEST(AppCreate, LoadsInTheBackgroundAndRetryFillsAListThatFailed) {
    test::MetadataWorld world;
    auto env = world.use();
    // The handler reads the flag on the server's side while the test changes it, hence an atomic.
    // Flipping it repairs the same address, so the retry needs no new server or setting.
    std::atomic<bool> broken{true};
    world.server().handle("/meta/v3/versions/intermediary", [&](const httplib::Request&, httplib::Response& res) {
        if (broken)
            res.set_content("down for maintenance", "text/plain");
        else
            res.set_content(world.intermediary_json(), "application/json");
    });

    App app = App::initial();
    EXPECT_TRUE(app.minecraft_versions.empty());
    app.start_loading();
    EXPECT_EQ(status_line(app), "Loading versions\xe2\x80\xa6");
    finish_loading(app);
    // A prefix check: the address that failed is pinned, while the JSON parser's own words after
    // it are left open.
    EXPECT_EQ(status_line(app).rfind("Could not load the version lists: error decoding response body for url (" +
                                         world.meta_url() + "/v3/versions/intermediary)",
                                     0),
              0u)
        << status_line(app);
    // One failed list does not discard the others. The manifest has arrived and is kept, but
    // nothing is displayed, because a version needs an intermediary entry to pass the filter.
    EXPECT_EQ(app.minecraft_versions.size(), world.versions().size());
    EXPECT_TRUE(app.displayed_versions.empty());
    app.minecraft_version = "1.20.1";
    auto refused = plan_installation(app);
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    // The refusal and the status line must carry the same text, so the dialog and the window do
    // not give two different reasons for one failure.
    EXPECT_EQ(std::get<Refusal>(refused).message, status_line(app));
    // Nothing can be selected without the intermediary list: the line under Install says why.
    app.minecraft_version.clear();
    EXPECT_EQ(install_blocker(app), "The version lists did not load");
    // Under the red line: the host asked, and the reason without the URL the log names.
    EXPECT_EQ(load_error_view(app).summary,
              net::url::host_with_port(world.meta_url()) + ": " + short_reason(app.load.error));
    app.minecraft_version = "1.20.1";

    broken = false;
    // A second start on the same App has to replace the failed attempt: the error goes, the
    // missing list is filled and the displayed versions are filtered anew. The version typed in
    // the meantime must survive, as the checks below and the final plan show.
    app.start_loading();
    finish_loading(app);
    EXPECT_EQ(status_line(app), "");
    EXPECT_EQ(app.displayed_versions, (Ids{"1.20.1"}));
    EXPECT_EQ(app.minecraft_version, "1.20.1");
    EXPECT_EQ(app.loader_version, "0.16.0");
    EXPECT_TRUE(std::holds_alternative<InstallPlan>(plan_installation(app)));
}

TEST(AppCreate, OpensWithEmptyListsWhenEveryFetchFails) {
    test::FixtureServer nothing; // answers 404 pages, never JSON
    // Both addresses point to the one server without fixtures, so the manifest and the metadata
    // requests fail alike. They are set before App::create, which does the loading, and must stay
    // in place until it returns.
    test::ScopedEnv manifest("BRENMAR_MANIFEST_URL", nothing.url().c_str());
    test::ScopedEnv meta("BRENMAR_META_URL", nothing.url().c_str());
    App app = App::create();
    EXPECT_TRUE(app.minecraft_versions.empty());
    EXPECT_TRUE(app.intermediary_versions.empty());
    EXPECT_TRUE(app.loader_versions.empty());
    EXPECT_TRUE(app.displayed_versions.empty());
    // With no loader list there is nothing to select, so the text is empty rather than a leftover
    // or a guess. Reaching this line also shows that App::create reports failed fetches through
    // its state and does not throw.
    EXPECT_EQ(app.loader_version, "");
}

} // namespace
} // namespace brenmar::ui::gui
