// The real frame code, run headless: an ImGui context with no platform or renderer behind it.

#include "ui/gui/draw.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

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
        std::promise<void> never;
        if (c.installing) app.installation = Task<void>(never.get_future());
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
