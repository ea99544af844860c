// The real frame code, run headless: an ImGui context with no platform or renderer behind it.

#include "log.hpp"
#include "net/progress.hpp"
#include "support/log_capture.hpp"
#include "support/metadata_world.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/draw.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace brenmar::ui::gui {
namespace {

using net::meta::LoaderType;

// The fixture lays out in this size and the fit test measures against it; the centring test tries
// larger windows and then comes back to it.
constexpr float WIDTH = 630.0f;
constexpr float HEIGHT = 490.0f;

net::manifest::MinecraftVersion version(std::string id, std::string type) {
    net::manifest::MinecraftVersion v;
    v.id = std::move(id);
    v.type = std::move(type);
    return v;
}

net::meta::LoaderVersion loader(std::string v) {
    net::meta::LoaderVersion l;
    l.version = std::move(v);
    // A hyphen marks a pre-release: "0.16.1-beta.1" becomes unstable, "0.16.0" stable.
    l.stable = l.version.find('-') == std::string::npos;
    return l;
}

// The colours of the vertices the last frame drew inside a rectangle [x, y, w, h].
std::set<ImU32> colours_in(ImVec4 r) {
    // Reads the draw data of the last Render, so call it after frame() and before the next one. It
    // looks at vertices alone, with the edges counted as inside: a shape that crosses the
    // rectangle but has its corners outside adds nothing. The colours are packed as GetColorU32
    // packs them, so the two can be compared directly.
    std::set<ImU32> out;
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.pos.x >= r.x && v.pos.x <= r.x + r.z && v.pos.y >= r.y && v.pos.y <= r.y + r.w) out.insert(v.col);
    return out;
}

// The horizontal centre, with z as the width: x = 10 and z = 100 give 60.
float centre(ImVec4 r) { return r.x + r.z / 2.0f; }

// Each test gets a new fixture, and with it its own ImGui context, App and FrameState. Tests put
// input into ImGuiIO, run frames, and then read the result from app, or from the widget names and
// rectangles that the frame left in state.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its settings file, so window state
        // does not carry over from one run to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(WIDTH, HEIGHT);
        // With no platform layer to measure time, every frame counts as a sixtieth of a second,
        // however long it really takes.
        io.DeltaTime = 1.0f / 60.0f;
        load_fonts(state);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which a renderer would otherwise do and
        // which NewFrame needs. It has to follow load_fonts; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        apply_style(false);

        // One version of each kind, so that a filter that lets through too much or too little
        // shows up in displayed_versions.
        app.minecraft_versions = {version("1.20.1", "release"), version("23w31a", "snapshot"),
                                  version("b1.7.3", "old_beta"), version("a0.2.8", "alpha_server")};
        app.intermediary_versions = {"1.20.1", "23w31a", "b1.7.3-client", "a0.2.8-server"};
        app.loader_versions = {{LoaderType::Fabric, {loader("0.16.1-beta.1"), loader("0.16.0")}},
                               {LoaderType::Quilt, {loader("0.26.0")}}};
        app.loader_version = "0.16.0";
        app.client_dir = "/home/user/.minecraft";
        app.mmc_dir = "/home/user";
        app.server_dir = "/home/user/server";
        // Comes last because the filter has to see the lists set above.
        app.filter_minecraft_versions();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // NewFrame takes in whatever input a test has put into ImGuiIO, so input must be set before
    // the call. Some of ImGui's layout, such as a window's content size, is measured from the
    // frame before, which is why tests often run two or three frames after a change.
    void frame() {
        prepare_frame(state);
        ImGui::NewFrame();
        update(app, state);
        ImGui::Render();
    }

    // Gives the rectangle from the last frame as x, y, width, height. An unknown name fails the
    // test but does not stop it: the caller goes on with a rectangle of zeros.
    ImVec4 rect(const std::string& name) const {
        for (const auto& [n, r] : state.widgets)
            if (n == name) return r;
        ADD_FAILURE() << "no widget " << name;
        return {};
    }

    // Unlike rect, takes a missing widget as a valid answer, so it can check that something is not
    // shown.
    bool drawn(const std::string& name) const {
        return std::any_of(state.widgets.begin(), state.widgets.end(), [&](const auto& w) { return w.first == name; });
    }

    // Moves the pointer onto a point, presses and releases, one frame each.
    void click_at(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        // The pointer gets a frame of its own before the press, so the widget is already hovered
        // when the button goes down. It stays there after the click.
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    // Aims at where the widget was last drawn, so at least one frame must have run before the
    // first click.
    void click(const std::string& name) {
        ImVec4 r = rect(name);
        click_at(ImVec2(r.x + r.z / 2, r.y + r.w / 2));
    }

    App app;
    FrameState state;
};

TEST_F(Frames, EveryVariantFitsTheWindow) {
    struct Case {
        Environment environment;
        bool installing;
        bool list_open;
        // A widget that belongs to this environment's form and must be present in it.
        const char* option;
    };
    const Case cases[] = {
        {Environment::Client, false, false, "generate_profile"}, {Environment::Client, true, true, "generate_profile"},
        {Environment::Mmc, false, true, "generate_zip"},         {Environment::Mmc, true, false, "copy_profile_path"},
        {Environment::Server, true, false, "download_server"},
    };
    for (const auto& c : cases) {
        app.environment = c.environment;
        // A promise that is not fulfilled keeps its future pending, so the installation looks as
        // if it were still running. The task is reset at the end of the round, before this promise
        // goes out of scope and breaks the future.
        std::promise<std::string> never;
        if (c.installing)
            app.installation = Task<std::string>(never.get_future());
        else
            app.installation.reset();
        state.version_list_open = c.list_open;
        for (int i = 0; i < 3; ++i)
            frame();

        ImGuiWindow* panel = ImGui::FindWindowByName("##central");
        ASSERT_NE(panel, nullptr);
        // Guards the next check: an empty panel would fit any window.
        EXPECT_GT(panel->ContentSize.y, HEIGHT / 2);
        // ContentSize leaves out the padding, so it is added for top and bottom: with a padding of
        // 10, the content may take 470 of the 490 pixels.
        float needed = panel->ContentSize.y + ImGui::GetStyle().WindowPadding.y * 2.0f;
        EXPECT_LE(needed, HEIGHT) << "environment " << static_cast<int>(c.environment) << " installing "
                                  << c.installing;
        ImVec4 install = rect("install");
        EXPECT_LE(install.y + install.w, HEIGHT);
        EXPECT_GT(rect(c.option).z, 0.0f);
        for (const auto& [name, r] : state.widgets)
            EXPECT_LE(r.x + r.z, WIDTH) << name << " leaves the window";
        app.installation.reset();
    }
}

TEST_F(Frames, ClicksReachTheState) {
    frame();
    click("environment_server");
    EXPECT_EQ(app.environment, Environment::Server);
    // The snapshot and the two historical versions are still filtered out.
    EXPECT_EQ(app.displayed_versions, (std::vector<std::string>{"1.20.1"}));

    click("historical");
    EXPECT_TRUE(app.show_historical);
    // The a0.2.8 entry has a server counterpart in intermediary_versions, while b1.7.3 is there
    // only as "b1.7.3-client" and stays out of the server's list.
    EXPECT_EQ(app.displayed_versions, (std::vector<std::string>{"1.20.1", "a0.2.8"}));

    click("show_betas");
    EXPECT_TRUE(app.show_betas);
    // Allowing betas also picks the version again: 0.16.0 gives way to the beta at the head of the
    // Fabric list.
    EXPECT_EQ(app.loader_version, "0.16.1-beta.1");

    // Each environment keeps its own location; the field shows the current one.
    click("environment_mmc");
    EXPECT_EQ(app.environment, Environment::Mmc);
    click("generate_zip");
    EXPECT_FALSE(app.generate_zip);
    EXPECT_STREQ(location_label(app), "Install Location");
}

TEST_F(Frames, VersionListOpensWithTheFieldAndClosesOnAClickOutside) {
    frame();
    click("minecraft_version");
    EXPECT_TRUE(state.version_list_open);
    for (char c : std::string("23w"))
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    frame();
    frame();
    EXPECT_EQ(app.minecraft_version, "23w");

    // Below the list, away from every widget.
    ImVec4 install = rect("install");
    // A point 40 pixels left of the install button, at half its height.
    click_at(ImVec2(install.x - 40.0f, install.y + install.w / 2));
    EXPECT_FALSE(state.version_list_open);
    // Closing the list leaves the partial text alone and does not complete it to 23w31a.
    EXPECT_EQ(app.minecraft_version, "23w");

    // Escape closes the list too, and keeps what was typed.
    ImGuiIO& io = ImGui::GetIO();
    // An arbitrary slot in KeysDown. No platform layer fills KeyMap here, so the test ties ImGui's
    // key to a slot itself.
    constexpr int ESCAPE = 256;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    click("minecraft_version");
    ASSERT_TRUE(state.version_list_open);
    io.AddInputCharacter('1');
    frame();
    // ImGui's text input by itself goes back on Escape to the text it had when editing began,
    // which would be "23w" here. The check below therefore fails if the typed "1" is lost.
    io.KeysDown[ESCAPE] = true;
    frame();
    io.KeysDown[ESCAPE] = false;
    frame();
    frame();
    EXPECT_FALSE(state.version_list_open);
    EXPECT_EQ(app.minecraft_version, "23w1");
}

TEST_F(Frames, TheKeyboardAloneReachesEveryControlInOrderAndInstalls) {
    // With no display to open a dialog on, the outcome is read from the log. These guards are
    // declared before the capture, so they are undone after it ends.
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    test::LogCapture log(log::GUI);
    // A real run against the metadata world at the end, into a launcher folder of the test's own.
    test::MetadataWorld world;
    // Held to the end of the test, because the installation below needs the world as well as
    // load_metadata.
    auto env = world.use();
    test::TempDir home;
    test::write_file(home.path() / "launcher_profiles.json", R"({"profiles":{}})");
    app.apply_metadata(load_metadata());
    ImGuiIO& io = ImGui::GetIO();
    enum Key { TAB = 300, ENTER, DOWN, UP, ESCAPE, SPACE };
    enable_keyboard(state, TAB);
    io.KeyMap[ImGuiKey_Enter] = ENTER;
    io.KeyMap[ImGuiKey_DownArrow] = DOWN;
    io.KeyMap[ImGuiKey_UpArrow] = UP;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    io.KeyMap[ImGuiKey_Space] = SPACE;
    // Down for one frame and up for the next, so that ImGui sees a new press each time instead of
    // one key held down.
    auto press = [&](int key, bool shift = false) {
        io.KeyShift = shift;
        io.KeysDown[key] = true;
        frame();
        io.KeysDown[key] = false;
        io.KeyShift = false;
        frame();
    };
    // The name of the widget that has the keyboard: the one being edited, or else the focus.
    auto focused = [&]() -> std::string {
        ImGuiID id = GImGui->ActiveId ? GImGui->ActiveId : GImGui->NavId;
        // Tab stops carry an id but no name, so the stop is matched to a widget by its top left
        // corner. Exact comparison of the floats requires both lists to hold the very same
        // position.
        for (const auto& stop : state.tab_stops) {
            if (stop.id != id) continue;
            for (const auto& [name, r] : state.widgets)
                if (r.x == stop.rect.x && r.y == stop.rect.y) return name;
        }
        return "";
    };
    frame();
    frame();

    // Install cannot start without a version: Tab passes it by, and the window says what is missing.
    const std::vector<std::string> order = {"environment_client", "environment_mmc", "environment_server",
                                            "minecraft_version",  "snapshots",       "historical",
                                            "loader_type",        "loader_version",  "show_betas",
                                            "location",           "pick_location",   "generate_profile"};
    for (const auto& name : order) {
        press(TAB);
        EXPECT_EQ(focused(), name);
    }
    EXPECT_TRUE(drawn("install_blocker"));
    press(TAB);
    EXPECT_EQ(focused(), "environment_client") << "Tab goes round";
    press(TAB, true);
    EXPECT_EQ(focused(), "generate_profile") << "Shift+Tab goes back";
    EXPECT_FALSE(GImGui->NavDisableHighlight) << "no focus ring";

    // Into the version field: typing narrows the drop-down, the arrows pick, Enter takes it.
    for (int i = 0; i < 4; ++i)
        press(TAB);
    // Four Tabs from generate_profile: round to environment_client, then mmc, server and this
    // field.
    ASSERT_EQ(focused(), "minecraft_version");
    EXPECT_EQ(GImGui->ActiveId, GImGui->NavId) << "the field is not ready for typing";
    EXPECT_TRUE(state.version_list_open);
    // Set directly, since a click on the check box would take the keyboard out of the field. The
    // list then has to be filtered by hand.
    app.show_snapshots = true;
    app.filter_minecraft_versions();
    io.AddInputCharacter('1');
    io.AddInputCharacter('.');
    frame();
    press(DOWN);
    press(DOWN);
    press(UP);
    press(ENTER);
    EXPECT_EQ(app.minecraft_version, "1.20.1");
    EXPECT_FALSE(state.version_list_open);

    // The drop-down closes when Tab leaves the field.
    press(TAB, true);
    // Leaving and coming back opens the list again, which Enter had closed.
    press(TAB);
    ASSERT_EQ(focused(), "minecraft_version");
    EXPECT_TRUE(state.version_list_open);
    press(TAB);
    EXPECT_EQ(focused(), "snapshots");
    EXPECT_FALSE(state.version_list_open);

    // Enter on a check box toggles it; on Install, installs.
    press(ENTER);
    EXPECT_FALSE(app.show_snapshots);
    // Must be set before Install is pressed, or the run would go to the folder named in SetUp.
    app.client_dir = home.path().string();
    frame();
    EXPECT_FALSE(drawn("install_blocker"));
    // From snapshots it is seven stops to generate_profile; the eighth is install, which has
    // joined the round now that a version is chosen.
    for (int i = 0; i < 8; ++i)
        press(TAB);
    ASSERT_EQ(focused(), "install");
    press(ENTER);
    ASSERT_TRUE(app.installation.has_value()) << "Enter on Install started nothing";
    // The frames are needed as well as the waiting: it is a frame that notices the finished task
    // and clears app.installation. The loop sleeps for at most 1000 times 10 ms.
    for (int i = 0; i < 1000 && app.installation; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    ASSERT_FALSE(app.installation.has_value()) << "the run did not end within 10 s";
    // The report runs on a task of its own.
    auto reported = [&] {
        auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Displaying dialog: Installation Successful", 0) == 0;
        });
    };
    // No frames are run here, only up to 5 s of waiting for the log line.
    for (int i = 0; i < 500 && !reported(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reported()) << testing::PrintToString(log.lines());
    // The dialog's own lines come from the desktop thread; they are written before the capture ends.
    EXPECT_TRUE(sync_desktop(std::chrono::seconds(5)));
}

TEST_F(Frames, TabbingIntoTheVersionFieldKeepsItsText) {
    ImGuiIO& io = ImGui::GetIO();
    constexpr int TAB = 300, SPACE = 301;
    enable_keyboard(state, TAB);
    io.KeyMap[ImGuiKey_Space] = SPACE;
    app.minecraft_version = "1.2";
    frame();
    frame();
    for (int i = 0; i < 4; ++i) {
        io.KeysDown[TAB] = true;
        frame();
        io.KeysDown[TAB] = false;
        frame();
    }
    // The first stop that takes text is the version field, as it comes before the location in Tab
    // order.
    auto field = std::find_if(state.tab_stops.begin(), state.tab_stops.end(), [](const TabStop& t) { return t.text; });
    ASSERT_NE(field, state.tab_stops.end());
    ASSERT_EQ(GImGui->ActiveId, field->id) << "Tab did not reach the version field";
    // Typed at the end of "1.2" this gives "1.20". Had Tab selected the text, as ImGui does by
    // default, only "0" would be left.
    io.AddInputCharacter('0');
    frame();
    frame();
    EXPECT_EQ(app.minecraft_version, "1.20") << "the text was selected and replaced";
}

TEST_F(Frames, InstallStaysDisabledUntilTheChoiceCanBeInstalled) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    test::LogCapture log(log::GUI);
    frame();
    frame();
    ASSERT_TRUE(drawn("install_blocker"));
    click("install");
    EXPECT_FALSE(app.installation.has_value());
    // Lets the desktop thread finish first, so a dialog line written late cannot slip past the
    // check below.
    EXPECT_TRUE(sync_desktop(std::chrono::seconds(5)));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.rfind("Displaying dialog", 0), std::string::npos) << line;
    // Once there is a version, the line goes and Install would start.
    app.minecraft_version = "1.20.1";
    frame();
    EXPECT_FALSE(drawn("install_blocker"));
}

TEST_F(Frames, HeadingFormAndInstallShareTheirCentreAndShowBetasStaysPut) {
    ImGuiIO& io = ImGui::GetIO();
    struct Size {
        float width, height;
    };
    for (Size size : {Size{WIDTH, HEIGHT}, Size{1000.0f, 700.0f}, Size{1600.0f, 900.0f}}) {
        io.DisplaySize = ImVec2(size.width, size.height);
        for (int i = 0; i < 3; ++i)
            frame();
        // The tolerance leaves room for positions rounded to whole pixels.
        EXPECT_NEAR(centre(rect("heading")), centre(rect("form")), 1.5f) << size.width;
        EXPECT_NEAR(centre(rect("install")), centre(rect("form")), 1.5f) << size.width;
        // The options row starts where the form does.
        EXPECT_FLOAT_EQ(rect("generate_profile").x, rect("form").x) << size.width;
    }

    io.DisplaySize = ImVec2(WIDTH, HEIGHT);
    frame();
    frame();
    const float at = rect("show_betas").x;
    struct Choice {
        LoaderType type;
        bool betas;
    };
    const Choice choices[] = {{LoaderType::Fabric, true}, {LoaderType::Quilt, false}, {LoaderType::Fabric, false}};
    for (Choice c : choices) {
        app.loader_type = c.type;
        app.show_betas = c.betas;
        // The fields were set without the controls, so the selection has to be applied by hand.
        // The choices give version texts of different lengths, which must not push the check box
        // sideways.
        app.apply_loader_selection(true, false);
        frame();
        frame();
        EXPECT_FLOAT_EQ(rect("show_betas").x, at) << app.loader_version;
    }
}

TEST_F(Frames, AFamilyWithOnlyBetasOffersThemAndSaysSo) {
    // Both names contain a hyphen, so loader() marks them unstable and the family has no stable
    // version to offer.
    app.loader_versions[LoaderType::Quilt] = {loader("0.27.0-beta.2"), loader("0.27.0-beta.1")};
    frame();
    EXPECT_FALSE(drawn("loader_note"));
    app.loader_type = LoaderType::Quilt;
    app.apply_loader_selection(true, false);
    frame();
    EXPECT_EQ(app.loader_version, "0.27.0-beta.2");
    EXPECT_TRUE(drawn("loader_note"));
    // No Minecraft version is chosen here, so a blocker may well be shown; it just must not be
    // about the loader.
    EXPECT_FALSE(drawn("install_blocker") && install_blocker(app).find("Loader") != std::string::npos);
}

TEST_F(Frames, AListThatDidNotLoadShowsTheHintUnderItsLineThenTheReasonDimmer) {
    struct Case {
        std::string error;
        InstallerError::Cause::Kind cause;
        bool hint;
    };
    const Case cases[] = {
        {"could not connect to 127.0.0.1:9 (connection refused) while fetching "
         "https://127.0.0.1:9/v3/versions/intermediary",
         InstallerError::Cause::Kind::Connection, true},
        {"error decoding response body for url (https://127.0.0.1:9/v3/versions/intermediary): parse error",
         InstallerError::Cause::Kind::Other, false},
    };
    for (const auto& c : cases) {
        app.load.error = c.error;
        app.load.error_host = "127.0.0.1";
        app.load.error_cause.kind = c.cause;
        frame();
        frame();
        ASSERT_TRUE(drawn("load_error")) << c.error;
        // In these rectangles w is the height. From top to bottom the order checked is headline,
        // hint if there is one, reason, retry.
        ImVec4 headline = rect("load_error"), detail = rect("load_detail");
        EXPECT_GE(detail.y, headline.y + headline.w) << "the reason is not on a line of its own";
        auto colours = colours_in(detail);
        EXPECT_TRUE(colours.count(ImGui::GetColorU32(ImGuiCol_TextDisabled))) << "the reason is not drawn dimmer";
        EXPECT_FALSE(colours.count(ImGui::GetColorU32(ImGuiCol_Text)));
        EXPECT_LE(detail.y + detail.w, rect("retry").y);
        // The short reason fits on one line: the URL is not broken across lines.
        EXPECT_LE(detail.w, ImGui::GetTextLineHeightWithSpacing() * 1.5f) << c.error;
        EXPECT_EQ(drawn("load_hint"), c.hint) << c.error;
        if (c.hint) {
            EXPECT_GE(rect("load_hint").y, headline.y + headline.w);
            EXPECT_LE(rect("load_hint").y + rect("load_hint").w, detail.y);
        }
    }
}

TEST_F(Frames, TheProgressBarIsInTheAccentColourWithItsTextInOnePlace) {
    std::promise<std::string> never;
    app.installation = Task<std::string>(never.get_future());
    net::progress::Stage stage("Downloading libraries");
    net::progress::file_started();
    net::progress::file_length(1000);
    std::optional<ImVec4> text_at;
    // The first round only records where the text is; the later ones change the progress and
    // compare against it.
    for (std::uint64_t share : {100u, 400u, 450u}) {
        net::progress::received(share);
        frame();
        ImVec4 text = rect("progress_text");
        if (text_at) {
            EXPECT_FLOAT_EQ(text.x, text_at->x);
            EXPECT_FLOAT_EQ(text.y, text_at->y);
        }
        text_at = text;
        auto colours = colours_in(rect("progress"));
        EXPECT_TRUE(colours.count(ImGui::GetColorU32(ImGuiCol_CheckMark))) << "the bar is not in the accent colour";
    }
    // The progress functions take no handle, so the started file is finished here and not left
    // open for a later test in the same process.
    net::progress::file_finished();
    app.installation.reset();
}

TEST_F(Frames, PickingDisablesEveryControl) {
    // Set directly, so no folder dialog has to open. The clicks below then have to leave the
    // initial values as they were.
    app.picking_location = true;
    frame();
    click("environment_server");
    click("snapshots");
    EXPECT_EQ(app.environment, Environment::Client);
    EXPECT_FALSE(app.show_snapshots);
}

} // namespace
} // namespace brenmar::ui::gui
