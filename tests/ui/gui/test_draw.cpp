// The real frame code, run headless: an ImGui context with no platform or renderer behind it.

#include "log.hpp"
#include "support/log_capture.hpp"
#include "support/tempdir.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/draw.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

namespace brenmar::ui::gui {
namespace {

using net::meta::LoaderType;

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
    return l;
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(WIDTH, HEIGHT);
        io.DeltaTime = 1.0f / 60.0f;
        load_fonts(state);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        apply_style(false);

        app.minecraft_versions = {version("1.20.1", "release"), version("23w31a", "snapshot"),
                                  version("b1.7.3", "old_beta"), version("a0.2.8", "alpha_server")};
        app.intermediary_versions = {"1.20.1", "23w31a", "b1.7.3-client", "a0.2.8-server"};
        app.loader_versions = {{LoaderType::Fabric, {loader("0.16.1-beta.1"), loader("0.16.0")}},
                               {LoaderType::Quilt, {loader("0.26.0")}}};
        app.loader_version = "0.16.0";
        app.client_dir = "/home/user/.minecraft";
        app.mmc_dir = "/home/user";
        app.server_dir = "/home/user/server";
        app.filter_minecraft_versions();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame() {
        prepare_frame(state);
        ImGui::NewFrame();
        update(app, state);
        ImGui::Render();
    }

    ImVec4 rect(const std::string& name) const {
        for (const auto& [n, r] : state.widgets)
            if (n == name) return r;
        ADD_FAILURE() << "no widget " << name;
        return {};
    }

    // Moves the pointer onto a point, presses and releases, one frame each.
    void click_at(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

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
        const char* option;
    };
    const Case cases[] = {
        {Environment::Client, false, false, "generate_profile"},
        {Environment::Client, true, true, "generate_profile"},
        {Environment::Mmc, false, true, "generate_zip"},
        {Environment::Mmc, true, false, "copy_profile_path"},
        {Environment::Server, true, false, "download_server"},
    };
    for (const auto& c : cases) {
        app.environment = c.environment;
        std::promise<std::string> never;
        if (c.installing) app.installation = Task<std::string>(never.get_future());
        else app.installation.reset();
        state.version_list_open = c.list_open;
        for (int i = 0; i < 3; ++i) frame();

        ImGuiWindow* panel = ImGui::FindWindowByName("##central");
        ASSERT_NE(panel, nullptr);
        EXPECT_GT(panel->ContentSize.y, HEIGHT / 2);
        float needed = panel->ContentSize.y + ImGui::GetStyle().WindowPadding.y * 2.0f;
        EXPECT_LE(needed, HEIGHT) << "environment " << static_cast<int>(c.environment) << " installing "
                                  << c.installing;
        ImVec4 install = rect("install");
        EXPECT_LE(install.y + install.w, HEIGHT);
        EXPECT_GT(rect(c.option).z, 0.0f);
        for (const auto& [name, r] : state.widgets) EXPECT_LE(r.x + r.z, WIDTH) << name << " leaves the window";
        app.installation.reset();
    }
}

TEST_F(Frames, ClicksReachTheState) {
    frame();
    click("environment_server");
    EXPECT_EQ(app.environment, Environment::Server);
    EXPECT_EQ(app.displayed_versions, (std::vector<std::string>{"1.20.1"}));

    click("historical");
    EXPECT_TRUE(app.show_historical);
    EXPECT_EQ(app.displayed_versions, (std::vector<std::string>{"1.20.1", "a0.2.8"}));

    click("show_betas");
    EXPECT_TRUE(app.show_betas);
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
    for (char c : std::string("23w")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    frame();
    frame();
    EXPECT_EQ(app.minecraft_version, "23w");

    // Below the list, away from every widget.
    ImVec4 install = rect("install");
    click_at(ImVec2(install.x - 40.0f, install.y + install.w / 2));
    EXPECT_FALSE(state.version_list_open);
    EXPECT_EQ(app.minecraft_version, "23w");

    // Escape closes the list too, and keeps what was typed.
    ImGuiIO& io = ImGui::GetIO();
    constexpr int ESCAPE = 256;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    click("minecraft_version");
    ASSERT_TRUE(state.version_list_open);
    io.AddInputCharacter('1');
    frame();
    io.KeysDown[ESCAPE] = true;
    frame();
    io.KeysDown[ESCAPE] = false;
    frame();
    frame();
    EXPECT_FALSE(state.version_list_open);
    EXPECT_EQ(app.minecraft_version, "23w1");
}

TEST_F(Frames, TheKeyboardAloneReachesEveryControlInOrderAndInstalls) {
    test::ScopedEnv no_display("DISPLAY", nullptr);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    test::LogCapture log(log::GUI);
    ImGuiIO& io = ImGui::GetIO();
    enum Key { TAB = 300, ENTER, DOWN, UP, ESCAPE, SPACE };
    enable_keyboard(state, TAB);
    io.KeyMap[ImGuiKey_Enter] = ENTER;
    io.KeyMap[ImGuiKey_DownArrow] = DOWN;
    io.KeyMap[ImGuiKey_UpArrow] = UP;
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    io.KeyMap[ImGuiKey_Space] = SPACE;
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
        for (const auto& stop : state.tab_stops) {
            if (stop.id != id) continue;
            for (const auto& [name, r] : state.widgets)
                if (r.x == stop.rect.x && r.y == stop.rect.y) return name;
        }
        return "";
    };
    // A location this test cannot write to keeps the final Enter from starting a real run.
    app.client_dir.clear();
    frame();

    const std::vector<std::string> order = {"environment_client", "environment_mmc", "environment_server",
                                            "minecraft_version",  "snapshots",       "historical",
                                            "loader_type",        "loader_version",  "show_betas",
                                            "location",           "pick_location",   "generate_profile",
                                            "install"};
    for (const auto& name : order) {
        press(TAB);
        EXPECT_EQ(focused(), name);
    }
    press(TAB);
    EXPECT_EQ(focused(), "environment_client") << "Tab goes round";
    press(TAB, true);
    EXPECT_EQ(focused(), "install") << "Shift+Tab goes back";
    EXPECT_FALSE(GImGui->NavDisableHighlight) << "no focus ring";

    // Into the version field: typing narrows the drop-down, the arrows pick, Enter takes it.
    for (int i = 0; i < 4; ++i) press(TAB);
    ASSERT_EQ(focused(), "minecraft_version");
    EXPECT_EQ(GImGui->ActiveId, GImGui->NavId) << "the field is not ready for typing";
    EXPECT_TRUE(state.version_list_open);
    app.show_snapshots = true;
    app.filter_minecraft_versions();
    io.AddInputCharacter('1');
    frame();
    press(DOWN);
    press(DOWN);
    press(UP);
    press(ENTER);
    EXPECT_EQ(app.minecraft_version, "1.20.1");
    EXPECT_FALSE(state.version_list_open);

    // The drop-down closes when Tab leaves the field.
    press(TAB, true);
    press(TAB);
    ASSERT_EQ(focused(), "minecraft_version");
    EXPECT_TRUE(state.version_list_open);
    press(TAB);
    EXPECT_EQ(focused(), "snapshots");
    EXPECT_FALSE(state.version_list_open);

    // Enter on a check box toggles it; on Install, installs (here: refused for the empty location).
    press(ENTER);
    EXPECT_FALSE(app.show_snapshots);
    for (int i = 0; i < 8; ++i) press(TAB);
    ASSERT_EQ(focused(), "install");
    press(ENTER);
    // The dialog's own lines come from the desktop thread; they are written before the capture ends.
    EXPECT_TRUE(sync_desktop(std::chrono::seconds(5)));
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Displaying dialog: Installation Failed: No install location is selected"),
              lines.end());
}

TEST_F(Frames, PickingDisablesEveryControl) {
    app.picking_location = true;
    frame();
    click("environment_server");
    click("snapshots");
    EXPECT_EQ(app.environment, Environment::Client);
    EXPECT_FALSE(app.show_snapshots);
}

} // namespace
} // namespace brenmar::ui::gui
