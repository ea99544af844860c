// The real program with its window on a private X server, against the metadata world.

#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/java_home.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "ui/gui/x_session.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

namespace brenmar::test {
namespace {

namespace fs = std::filesystem;

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
void request_close(const std::string& display, const std::string& window) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) throw std::runtime_error("cannot open display " + display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(x);
}

// What the program logged of a dialog it showed: its buttons left to right, the one Enter presses
// and its texts, as one line ("" when it showed none of that title).
std::string dialog_shown(const std::string& log, const std::string& title) {
    const std::string marker = "Dialog shown: " + title + " | ";
    auto at = log.rfind(marker);
    if (at == std::string::npos) return {};
    return log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
}

struct ShownButton {
    std::string label;
    int left = 0, right = 0;
};

// The buttons of a dialog_shown line, left to right.
std::vector<ShownButton> shown_buttons(const std::string& shown) {
    std::vector<ShownButton> out;
    static const std::regex button(R"(([A-Za-z][A-Za-z ]*)@(-?\d+)-(-?\d+))");
    auto start = shown.find("buttons: "), end = shown.find(" | Enter: ");
    if (start == std::string::npos || end == std::string::npos) return out;
    std::string row = shown.substr(start + 9, end - start - 9);
    for (std::sregex_iterator it(row.begin(), row.end(), button), last; it != last; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str())});
    return out;
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        home = temp.path() / "home";
        fs::create_directories(home / ".minecraft");
        write_file(home / ".minecraft" / "launcher_profiles.json", R"({"profiles":{}})");
    }

    EnvOverrides env() const {
        auto out = quiet_desktop_env(x->display(), home);
        for (auto& [name, value] : world.env())
            out.emplace_back(name, value);
        return out;
    }

    // Starts the program and waits for its window; with lists_loaded, also until the version
    // lists are in and drawn.
    std::unique_ptr<InstallerWindow> start(bool lists_loaded = true, EnvOverrides extra = {}) {
        auto log = temp.path() / ("log-" + std::to_string(++starts) + ".txt");
        auto vars = env();
        for (auto& v : extra)
            vars.push_back(std::move(v));
        auto window = std::make_unique<InstallerWindow>(x->display(), vars, temp.path(), log);
        window->widgets();
        window->window_id();
        if (lists_loaded && !window->wait_for_log("Status: lists loaded"))
            throw std::runtime_error("the version lists were not shown:\n" + window->log());
        return window;
    }

    // Types a version and clicks "Install".
    void start_install(const InstallerWindow& window) {
        window.click("minecraft_version");
        window.type("1.20.1");
        // A click beside the button closes the version list.
        auto install = window.widgets().at("install");
        window.click_at(install[0] - 40, install[1] + install[3] / 2);
        window.click("install");
    }

    // Waits for the dialog that ends an installation; the success dialog's window id, or "" when
    // the failure dialog came instead (the log names the reason) or neither did.
    std::string success_dialog(const InstallerWindow& window) {
        // The run takes what it takes; the wait gives up only once the program has gone quiet.
        if (!window.wait_for_log("Dialog shown: Installation ")) {
            ADD_FAILURE() << "no dialog after Install, and nothing logged for " << PATIENCE.count() << " s";
            return {};
        }
        std::string dialog = window.wait_for_window("^Installation (Successful|Failed)$");
        if (dialog.empty()) {
            ADD_FAILURE() << "the dialog was logged but is not on the display";
            return {};
        }
        if (x_command(x->display(), {"xdotool", "getwindowname", dialog}).out != "Installation Successful\n") {
            ADD_FAILURE() << "Installation Failed came instead of Installation Successful";
            return {};
        }
        return dialog;
    }

    // Types a version, clicks "Install" and waits for the success dialog; its window id or "".
    std::string install_client(const InstallerWindow& window) {
        start_install(window);
        return success_dialog(window);
    }

    // Holds every request for path at the returned gate, after sending the first half of body.
    std::shared_ptr<Gate> hold(const std::string& path, std::string body) {
        const std::size_t half = body.size() / 2;
        return test::hold(world.server(), path, std::move(body), half);
    }

    // Puts the window under a window manager, on a screen of the given size; before start().
    void manage(const std::string& screen = "1024x768x24") {
        wm.reset();
        x = std::make_unique<Xvfb>(screen);
        wm = std::make_unique<WindowManager>(x->display());
    }

    // Gives a dialog the keyboard, as a click on it would (the window manager may move it first).
    void focus_dialog(const std::string& dialog) const {
        if (wm)
            x_command(x->display(), {"xdotool", "windowactivate", "--sync", dialog});
        else
            x_command(x->display(), {"xdotool", "windowfocus", "--sync", dialog});
    }

    TempDir temp;
    fs::path home;
    int starts = 0;
    std::unique_ptr<Xvfb> x = std::make_unique<Xvfb>();
    std::unique_ptr<WindowManager> wm;
    MetadataWorld world;
};

// The height of a window as the window system has it.
int window_height(const std::string& display, const std::string& window) {
    auto info = x_command(display, {"xwininfo", "-id", window}).out;
    auto at = info.find("Height: ");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 8));
}

TEST_F(Window, HasItsTitleSizeIconAndLabels) {
    auto window = start();
    const std::string id = window->window_id();

    auto info = x_command(x->display(), {"xwininfo", "-id", id});
    EXPECT_NE(info.out.find("\"Brenmar Installer " + std::string(brenmar::VERSION) + "\""), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Width: 630\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 490\n"), std::string::npos) << info.out;

    // The class the desktop entry names in StartupWMClass.
    EXPECT_EQ(x_command(x->display(), {"xprop", "-id", id, "WM_CLASS"}).out,
              "WM_CLASS(STRING) = \"brenmar-installer\", \"brenmar-installer\"\n");

    auto icon =
        x_command(x->display(), {"xprop", "-len", "4000000", "-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    EXPECT_EQ(icon.out.rfind("_NET_WM_ICON(CARDINAL) = 512, 512, ", 0), 0u) << icon.out.substr(0, 200);
    // One 512x512 image and nothing else: two sizes plus one value per pixel.
    EXPECT_EQ(std::count(icon.out.begin(), icon.out.end(), ','), 2 + 512 * 512 - 1);

    // The screenshot once the frame with the lists is on screen.
    ASSERT_TRUE(window->wait_for_log_after("Status: lists loaded", "Frame shown")) << window->log();
    auto shot = temp.path() / "window.png";
    auto big = temp.path() / "window-big.png";
    ASSERT_EQ(x_command(x->display(), {"import", "-window", id, shot.string()}, COMPUTE_SECONDS).status, 0);
    // Twice the size reads more reliably.
    auto resized =
        x_command(x->display(), {"convert", shot.string(), "-resize", "200%", big.string()}, COMPUTE_SECONDS);
    ASSERT_EQ(resized.status, 0) << resized.err;
    auto ocr = x_command(x->display(), {"tesseract", big.string(), "stdout"}, COMPUTE_SECONDS);
    ASSERT_EQ(ocr.status, 0) << ocr.err;
    for (const char* label :
         {"Brenmar Installer", "Environment", "Client (Official Launcher)", "MultiMC/PrismLauncher", "Server",
          "Minecraft Version", "Snapshots", "Historical Versions", "Loader", "Fabric Loader", "Version:", "0.16.0",
          "Show Betas", "Install Location", "Pick Location", "Generate Profile", "Install"})
        EXPECT_NE(ocr.out.find(label), std::string::npos) << label << " not read in:\n" << ocr.out;
}

TEST_F(Window, KeepsDrawingAfterAResizeWithEverythingCentred) {
    auto window = start();
    auto install = window->widgets().at("install");
    x_command(x->display(), {"xdotool", "windowsize", window->window_id(), "800", "600"});
    // The centred button moves by half the growth once a frame is drawn on the new swapchain.
    std::string moved = "\"install\":[" + std::to_string(install[0] + (800 - 630) / 2) + ",";
    ASSERT_TRUE(window->wait_for_log(moved)) << window->log();
    auto widgets = window->widgets();
    auto centre = [&](const char* name) { return widgets.at(name)[0] + widgets.at(name)[2] / 2; };
    EXPECT_NEAR(centre("heading"), centre("form"), 2) << window->log();
    EXPECT_NEAR(centre("install"), centre("form"), 2) << window->log();
    // A click lands where the control now is.
    window->click("environment_server");
    EXPECT_TRUE(eventually([&] { return window->widgets().count("download_server") == 1; }, PATIENCE)) << window->log();
}

// The server tab says which Java would run the server, for information: the window starts none.
TEST_F(Window, TheServerTabShowsWhichJavaWouldRunTheServer) {
    const fs::path jdk = temp.path() / "jdk-17";
    test::make_java_home(jdk, {.release = "17.0.9"});
    auto window = start(true, {{"JAVA_HOME", jdk.string()}, {"BRENMAR_JAVA_DIRS", ""}});
    window->click("environment_server");
    window->click("minecraft_version");
    window->type("1.20.1");
    auto install = window->widgets().at("install");
    window->click_at(install[0] - 40, install[1] + install[3] / 2);
    EXPECT_TRUE(
        window->wait_for_log("Server Java: Java 17 would run this server: " + fs::canonical(jdk).string() + "\n"))
        << window->log();
    EXPECT_TRUE(eventually([&] { return window->widgets().count("java_note") == 1; }, PATIENCE)) << window->log();
    EXPECT_FALSE(fs::exists(jdk / "run"));
}

TEST_F(Window, SelectsTheFirstStableLoaderUntilBetasAreShown) {
    auto window = start();
    // The first Fabric entry, 0.16.1-beta.1, is a beta: hidden, and so not selected.
    EXPECT_TRUE(window->wait_for_log("Loader selection: Fabric Loader 0.16.0; offered: 0.16.0 0.15.11\n"))
        << window->log();
    window->click("show_betas");
    EXPECT_TRUE(
        window->wait_for_log("Loader selection: Fabric Loader 0.16.1-beta.1; offered: 0.16.1-beta.1 0.16.0 0.15.11\n"))
        << window->log();
}

TEST_F(Window, InstallWaitsForAVersionAndSaysWhatIsMissing) {
    auto window = start();
    ASSERT_TRUE(window->wait_for_log("Install: disabled: No supported Minecraft version is selected")) << window->log();
    EXPECT_EQ(window->widgets().count("install_blocker"), 1u);
    window->click("install");
    EXPECT_FALSE(window->wait_for_log("Displaying dialog", std::chrono::milliseconds(500))) << window->log();
    window->click("minecraft_version");
    window->type("1.20.1");
    EXPECT_TRUE(window->wait_for_log("Install: ready")) << window->log();
}

TEST_F(Window, CancelledPickKeepsTheLocationAndAClientInstallWritesBothDocuments) {
    auto window = start();

    window->click("pick_location");
    std::string picker;
    eventually(
        [&] {
            auto dialogs = dialog_windows(x->display());
            if (!dialogs.empty()) picker = dialogs.front();
            return !picker.empty();
        },
        PATIENCE, std::chrono::milliseconds(100));
    ASSERT_FALSE(picker.empty()) << "no folder picker\n" << window->log();
    EXPECT_EQ(wait_for_window(x->display(), "^Select install location$"), picker);
    EXPECT_EQ(transient_for(x->display(), picker), window->window_id()) << "the picker is not over the window";
    // In the location's folder, not at "Recent", and smaller than the screen.
    EXPECT_TRUE(window->wait_for_log("Picker folder: " + (home / ".minecraft").string() + "\n")) << window->log();
    auto picker_info = x_command(x->display(), {"xwininfo", "-id", picker}).out;
    EXPECT_NE(picker_info.find("Width: 800\n"), std::string::npos) << picker_info;
    EXPECT_NE(picker_info.find("Height: 600\n"), std::string::npos) << picker_info;
    x_command(x->display(), {"xdotool", "windowfocus", "--sync", picker});
    x_command(x->display(), {"xdotool", "key", "Escape"});
    ASSERT_TRUE(
        eventually([&] { return dialog_windows(x->display()).empty(); }, PATIENCE, std::chrono::milliseconds(100)))
        << "the picker stayed open";

    EXPECT_NE(install_client(*window), "") << window->log();
    // The cancelled pick left the location at its default, so that is where the documents are.
    fs::path versions = home / ".minecraft" / "versions";
    std::string loader_id = world.loader_launch_id(net::meta::LoaderType::Fabric, "1.20.1", "0.16.0");
    ASSERT_TRUE(fs::exists(versions / "1.20.1-vanilla" / "1.20.1-vanilla.json")) << window->log();
    EXPECT_EQ(read_file(versions / "1.20.1-vanilla" / "1.20.1-vanilla.json"), world.game_launch_json("1.20.1"));
    EXPECT_TRUE(fs::exists(versions / loader_id / (loader_id + ".json"))) << window->log();
}

TEST_F(Window, ServerAndInstanceInstallsWriteIntoTheirOwnLocations) {
    struct Case {
        const char* environment;
        fs::path expected;
        fs::path absent;
    };
    // The working directory is the test's folder: the instance and the server go there by default.
    const Case cases[] = {
        {"environment_server", temp.path() / "server" / "fabric-server-launch.jar", temp.path() / "Brenmar-1.20.1.zip"},
        {"environment_mmc", temp.path() / "Brenmar-1.20.1.zip", temp.path() / "server" / "fabric-server-launch.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        fs::remove_all(temp.path() / "server");
        fs::remove(temp.path() / "Brenmar-1.20.1.zip");
        auto window = start();
        window->click(c.environment);
        const bool instance = std::string(c.environment) == "environment_mmc";
        // The instance's path goes to the clipboard (xclip on this display), and its dialog says so.
        if (instance) {
            ASSERT_TRUE(eventually([&] { return window->widgets().count("copy_profile_path") == 1; }, PATIENCE));
            window->click("copy_profile_path");
        }
        EXPECT_NE(install_client(*window), "") << window->log();
        EXPECT_TRUE(fs::exists(c.expected)) << window->log();
        EXPECT_FALSE(fs::exists(c.absent));
        EXPECT_EQ(fs::exists(home / ".minecraft" / "versions"), false);
        EXPECT_EQ(window->log().find("The instance's path was copied to the clipboard.") != std::string::npos, instance)
            << window->log();
        if (instance) {
            EXPECT_EQ(x_command(x->display(), {"xclip", "-selection", "clipboard", "-o"}).out, c.expected.string());
        }
    }
}

TEST_F(Window, OpenModPageOnTheSuccessDialogOpensTheCompanionPage) {
    // The desktop's browser for https is a script that notes what it was asked to open.
    fs::path opened = temp.path() / "opened.txt";
    fs::path browser = temp.path() / "browser.sh";
    write_file(browser, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + "\n");
    fs::permissions(browser, fs::perms::owner_all);
    write_file(home / ".local/share/applications/test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    write_file(home / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                                               "x-scheme-handler/http=test-browser.desktop\n");

    auto window = start();
    std::string dialog = install_client(*window);
    ASSERT_NE(dialog, "") << window->log();
    x_command(x->display(), {"xdotool", "windowfocus", "--sync", dialog});
    x_command(x->display(), {"xdotool", "key", "alt+m"});
    // The script may still be writing; its one line ends the file.
    ASSERT_TRUE(eventually([&] { return fs::exists(opened) && !read_file(opened).empty(); }, PATIENCE))
        << "the browser was not asked to open a page\n"
        << window->log();
    EXPECT_EQ(read_file(opened), BRENMAR_TEST_COMPANION_URL);
    EXPECT_EQ(window->log().find("Failed to open modrinth"), std::string::npos);
}

TEST_F(Window, OpenFolderShowsTheLocationAndKeepsTheSuccessDialog) {
    // The desktop's file manager is a script that notes what it was asked to open.
    fs::path opened = temp.path() / "opened.txt";
    fs::path files = temp.path() / "files.sh";
    write_file(files, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + "\n");
    fs::permissions(files, fs::perms::owner_all);
    write_file(home / ".local/share/applications/test-files.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Files\nExec=" + files.string() +
                   " %f\nMimeType=inode/directory;\n");
    write_file(home / ".config/mimeapps.list", "[Default Applications]\ninode/directory=test-files.desktop\n");

    auto window = start();
    std::string dialog = install_client(*window);
    ASSERT_NE(dialog, "") << window->log();
    EXPECT_EQ(transient_for(x->display(), dialog), window->window_id()) << "the dialog is not over the window";
    // Centred on the window: the two centres meet (within a few pixels of rounding).
    auto centre = [&](const std::string& id) {
        auto info = x_command(x->display(), {"xwininfo", "-id", id}).out;
        auto number = [&](const std::string& key) {
            auto at = info.find(key);
            return at == std::string::npos ? -100000 : std::stoi(info.substr(at + key.size()));
        };
        return std::pair{number("Absolute upper-left X:") + number("Width:") / 2,
                         number("Absolute upper-left Y:") + number("Height:") / 2};
    };
    auto [wx, wy] = centre(window->window_id());
    auto [dx, dy] = centre(dialog);
    EXPECT_LE(std::abs(wx - dx), 4) << wx << " " << dx;
    EXPECT_LE(std::abs(wy - dy), 4) << wy << " " << dy;

    // The desktop's order: Open Mod Page on the right beside Close, Open Folder apart on the left;
    // a short bold headline over plain text that asks its question last.
    std::string shown = dialog_shown(window->log(), "Installation Successful");
    auto buttons = shown_buttons(shown);
    ASSERT_EQ(buttons.size(), 3u) << shown;
    EXPECT_EQ(buttons[0].label, "Open Folder");
    EXPECT_EQ(buttons[1].label, "Close");
    EXPECT_EQ(buttons[2].label, "Open Mod Page");
    EXPECT_GT(buttons[1].left - buttons[0].right, 3 * (buttons[2].left - buttons[1].right)) << shown;
    EXPECT_NE(shown.find(" | Enter: Open Mod Page | focus ring: shown | bold: Brenmar has been successfully installed. "
                         "| plain: Profile 'Brenmar (Fabric) 1.20.1' added"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(shown.ends_with("place it in your mods folder.\\nWould you like to open BSL's modrinth page now?"))
        << shown;
    x_command(x->display(), {"xdotool", "windowfocus", "--sync", dialog});
    x_command(x->display(), {"xdotool", "key", "alt+o"});
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while ((!fs::exists(opened) || read_file(opened).empty()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(opened)) << "no file manager was started\n" << window->log();
    EXPECT_EQ(read_file(opened), (home / ".minecraft").string());
    auto dialogs = dialog_windows(x->display());
    EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), dialog), dialogs.end()) << "Open Folder closed the dialog";
}

TEST_F(Window, AFailedInstallShowsTheErrorWithWhatToTry) {
    fs::remove(home / ".minecraft" / "launcher_profiles.json");
    auto window = start();
    start_install(*window);
    std::string dialog = wait_for_window(x->display(), "^Installation Failed$");
    ASSERT_NE(dialog, "") << window->log();
    EXPECT_NE(window->log().find("Displaying dialog: Installation Failed: Failed to install: Could not find a "
                                 "launcher_profiles json!"),
              std::string::npos)
        << window->log();
    EXPECT_NE(window->log().find("Dialog detail: Start the official launcher once, or install without a profile"),
              std::string::npos);
    EXPECT_EQ(transient_for(x->display(), dialog), window->window_id());
}

TEST_F(Window, StartsWithOpenGLWhenVulkanCannot) {
    auto window = start(true, {{"VK_ICD_FILENAMES", (temp.path() / "no-driver.json").string()}});
    EXPECT_NE(window->log().find("drawing with OpenGL 3"), std::string::npos) << window->log();
    EXPECT_NE(install_client(*window), "") << window->log();
}

TEST_F(Window, FollowsTheDesktopScaleWithinTheScreen) {
    {
        // The desktop's scale as X resources carry it (what xrdb would set).
        ASSERT_EQ(x_command(x->display(), {"xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
                                           "RESOURCE_MANAGER", "Xft.dpi:\t144\n"})
                      .status,
                  0);
        auto window = start();
        auto info = x_command(x->display(), {"xwininfo", "-id", window->window_id()});
        EXPECT_NE(info.out.find("Width: 945\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Height: 735\n"), std::string::npos) << info.out;
        // Install is 100 points at the 1.5 zoom, times 1.5 again.
        EXPECT_EQ(window->widgets().at("install")[2], 225) << window->log();
        x_command(x->display(), {"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
    }
    {
        // GDK_SCALE, as the GTK dialogs follow it: twice the first size would be 1260 by 980, more
        // than the 1024 by 768 screen, so the window takes the screen and no more.
        auto window = start(true, {{"GDK_SCALE", "2"}});
        auto info = x_command(x->display(), {"xwininfo", "-id", window->window_id()});
        EXPECT_NE(info.out.find("Width: 1024\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Height: 768\n"), std::string::npos) << info.out;
        EXPECT_EQ(window->widgets().at("install")[2], 300) << window->log();
    }
}

TEST_F(Window, UnderAWindowManagerItFitsTheWorkAreaWithItsFrameAtAnyScale) {
    manage("1600x1000x24");
    auto window = start(true, {{"GDK_SCALE", "2"}});
    const std::string id = window->window_id();
    auto info = x_command(x->display(), {"xwininfo", "-id", id}).out;
    auto number = [&](const std::string& key) {
        auto at = info.find(key);
        return at == std::string::npos ? -100000 : std::stoi(info.substr(at + key.size()));
    };
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5": left, right, top, bottom.
    auto extents = x_command(x->display(), {"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(extents, m, std::regex(R"((\d+), (\d+), (\d+), (\d+))"))) << extents;
    const int top = std::stoi(m[3]), bottom = std::stoi(m[4]);
    EXPECT_GT(top, 0) << "no frame: " << extents;
    EXPECT_EQ(number("Width: "), 1260) << info;
    EXPECT_LE(top + number("Height: ") + bottom, 1000) << info << extents;
    EXPECT_GE(number("Absolute upper-left Y: ") - top, 0) << info;
    EXPECT_LE(number("Absolute upper-left Y: ") + number("Height: ") + bottom, 1000) << info;
}

TEST_F(Window, GrowsToItsContentAndShrinksBackAfterRetryAlsoUnderABusyWindowManager) {
    // The intermediary list fails as often as told: last with a status, which pushes Install below
    // the first size, and before that with a reason long enough to push it further.
    auto failures = std::make_shared<std::atomic<int>>(0);
    world.server().handle("/meta/v3/versions/intermediary", [failures, text = world.intermediary_json()](
                                                                const httplib::Request&, httplib::Response& res) {
        const int left = --*failures;
        if (left < 0) return res.set_content(text, "application/json");
        if (left == 0) {
            // The JSON reader quotes the unfinished string in its reason.
            res.set_content("\"" + std::string(400, 'x'), "application/json");
            return;
        }
        res.status = 503;
        res.set_content("down", "text/plain");
    });
    const std::string failed = "Status: Could not load the version lists: ";
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "bare X server");
        if (managed) manage();
        *failures = 2;
        auto window = start(false);
        ASSERT_TRUE(window->wait_for_log(failed, PATIENCE)) << window->log();
        const std::string id = window->window_id();
        EXPECT_TRUE(window->follow([&] { return window_height(x->display(), id) > 490; }))
            << "the window did not grow to its content\n"
            << window->log();
        auto install = window->widgets().at("install");
        EXPECT_LE(install[1] + install[3], window_height(x->display(), id)) << window->log();

        // A Retry that fails with a longer reason, then one that fills the lists, while the window
        // manager answers none of the window's requests: it answers them all at once afterwards,
        // each late. Without the reason the window goes back to its first size.
        // Retry by the keyboard: a paused window manager holds every click (it grabs them for its
        // click-to-focus). Retry is the first control; it keeps the focus while it is drawn.
        if (wm) wm->pause();
        window->keys({"Tab", "Return"});
        EXPECT_TRUE(window->follow([&] { return count(window->log(), failed + "error decoding") == 1; }))
            << window->log();
        window->keys({"Return"});
        ASSERT_TRUE(window->wait_for_log("Status: lists loaded")) << window->log();
        if (wm) wm->resume();
        EXPECT_TRUE(window->follow([&] { return window_height(x->display(), id) == 490; }))
            << "the window stayed " << window_height(x->display(), id) << " high\n"
            << window->log();
        // And stays there: no late answer moves it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(window_height(x->display(), id), 490) << window->log();
    }
}

TEST_F(Window, FirstFrameComesBeforeTheListsWhichFillInWithoutInput) {
    auto gate = std::make_shared<Gate>();
    world.server().handle("/mirror/mc-versions/version_manifest.json",
                          [gate, text = world.manifest_json()](const httplib::Request&, httplib::Response& res) {
                              gate->pass();
                              res.set_content(text, "application/json");
                          });
    auto window = start(false);
    ASSERT_TRUE(window->wait_for_log("First frame drawn", PATIENCE)) << "no first frame\n" << window->log();
    ASSERT_TRUE(gate->wait_arrivals(1, PATIENCE)) << "the manifest was not asked for\n" << window->log();
    EXPECT_NE(window->log().find("Status: Loading versions\xe2\x80\xa6"), std::string::npos) << window->log();
    EXPECT_EQ(window->log().find("Loaded "), std::string::npos) << window->log();
    // Let the window settle into waiting, then send nothing: the finished fetch alone must wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gate->open();
    EXPECT_TRUE(window->wait_for_log("Status: lists loaded", PATIENCE)) << "the lists were not drawn\n"
                                                                        << window->log();
    EXPECT_NE(window->log().find("Filtered 1 valid minecraft versions to display out of 5 total"), std::string::npos);
}

TEST_F(Window, AFailedListShowsItsReasonAndRetryFillsIt) {
    auto broken = std::make_shared<std::atomic<bool>>(true);
    world.server().handle("/meta/v3/versions/fabric-loader",
                          [broken, text = world.loader_list_json(net::meta::LoaderType::Fabric)](
                              const httplib::Request&, httplib::Response& res) {
                              if (*broken) {
                                  res.status = 503;
                                  res.set_content("down for maintenance", "text/plain");
                              } else {
                                  res.set_content(text, "application/json");
                              }
                          });
    auto window = start(false);
    ASSERT_TRUE(window->wait_for_log("Status: Could not load the version lists: ", PATIENCE)) << window->log();
    ASSERT_EQ(window->widgets().count("retry"), 1u) << window->log();

    *broken = false;
    window->click("retry");
    ASSERT_TRUE(window->wait_for_log("Status: lists loaded", PATIENCE)) << "Retry did not fill the lists\n"
                                                                        << window->log();
    EXPECT_EQ(window->widgets().count("retry"), 0u);
    EXPECT_NE(install_client(*window), "") << window->log();
}

TEST_F(Window, ProgressBarAndCancelDuringAHeldDownload) {
    auto gate = hold("/mirror/jars/1.20.1/server.jar", world.game_jar("1.20.1", true));
    auto window = start();
    window->click("environment_server");
    start_install(*window);
    ASSERT_TRUE(gate->wait_arrivals(1, PATIENCE)) << "the server jar was not asked for\n" << window->log();
    ASSERT_TRUE(window->wait_for_log("Progress stage: Downloading libraries and server jar", PATIENCE))
        << window->log();
    auto widgets = window->widgets();
    ASSERT_EQ(widgets.count("progress"), 1u) << window->log();
    ASSERT_EQ(widgets.count("cancel"), 1u) << window->log();
    const fs::path server = temp.path() / "server";
    // The writer thread stores the first half under a temporary name, in its own time.
    EXPECT_TRUE(window->follow([&] { return !temporary_files(server).empty(); })) << "no partial server jar";

    window->click("cancel");
    EXPECT_TRUE(window->wait_for_log("Installation cancelled", PATIENCE)) << "the run did not stop\n" << window->log();
    gate->open();
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (window->widgets().count("cancel") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(window->widgets().count("cancel"), 0u) << "Cancel stayed on screen\n" << window->log();
    EXPECT_EQ(window->widgets().count("notice"), 1u) << "no line about the cancelled run\n" << window->log();
    EXPECT_EQ(temporary_files(server), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(server / "server.jar"));
    EXPECT_EQ(window->log().find("Displaying dialog: Installation Failed"), std::string::npos) << window->log();

    // The line belongs to the cancelled run: the next one starts without it.
    window->click("install");
    EXPECT_TRUE(eventually([&] { return window->widgets().count("notice") == 0; }, PATIENCE)) << window->log();
    EXPECT_NE(success_dialog(*window), "") << window->log();
}

// The window's server install checks what is there: a loader update over an install of the command
// line keeps the matching libraries (the progress shows them being checked), downloads the new
// loader and removes the old one.
TEST_F(Window, AServerInstallChecksKeepsAndRemovesLibraries) {
    const fs::path server = temp.path() / "server";
    const std::string old_loader = "libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    auto first = run_process(
        installer_options(world, home, temp.path(), {"server", "-m", "1.20.1", "--loader-version", "0.15.11"}));
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(server / old_loader));
    // Held, so that the check is still going on when a frame is drawn.
    const std::string asm_sha1 = "/maven/org/ow2/asm/asm/9.6/asm-9.6.jar.sha1";
    auto gate =
        test::hold(world.server(), asm_sha1, MetadataWorld::sha1_hex(world.library_jar("org.ow2.asm:asm:9.6")), 0);
    world.server().clear_requests();
    auto window = start();
    window->click("environment_server");
    start_install(*window);
    ASSERT_TRUE(window->wait_for_log("Progress stage: Checking and downloading libraries", PATIENCE)) << window->log();
    gate->open();
    EXPECT_NE(success_dialog(*window), "") << window->log();
    EXPECT_FALSE(fs::exists(server / old_loader));
    EXPECT_TRUE(fs::exists(server / "libraries/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar"));
    for (const auto& path : world.server().requests()) {
        if (path.starts_with("/maven/") && path.ends_with(".jar")) {
            EXPECT_EQ(path, "/maven/net/fabricmc/fabric-loader/0.16.0/fabric-loader-0.16.0.jar");
        }
    }
}

TEST_F(Window, UnderAWindowManagerClosingDuringARunAsksFirstWithKeepInstallingFocused) {
    manage();
    auto gate = hold("/mirror/jars/1.20.1/server.jar", world.game_jar("1.20.1", true));
    auto window = start();
    window->click("environment_server");
    start_install(*window);
    ASSERT_TRUE(gate->wait_arrivals(1, PATIENCE)) << "the server jar was not asked for\n" << window->log();

    request_close(x->display(), window->window_id());
    std::string question = wait_for_window(x->display(), "^Installation Running$");
    ASSERT_NE(question, "") << "no question\n" << window->log();
    EXPECT_NE(window->log().find("Displaying dialog: Installation Running: Stop the installation and quit?\n"),
              std::string::npos)
        << window->log();
    // The question sits on top of the main window.
    EXPECT_EQ(transient_for(x->display(), question), window->window_id());
    // The safe answer is the default, focused with its ring showing; the other on the right.
    ASSERT_TRUE(window->wait_for_log("Dialog shown: Installation Running |")) << window->log();
    std::string shown = dialog_shown(window->log(), "Installation Running");
    EXPECT_NE(shown.find(" | Enter: Keep Installing | focus ring: shown | plain: Stop the installation and quit?"),
              std::string::npos)
        << shown;
    auto buttons = shown_buttons(shown);
    ASSERT_EQ(buttons.size(), 2u) << shown;
    EXPECT_EQ(buttons[0].label, "Keep Installing");
    EXPECT_EQ(buttons[1].label, "Stop and Quit");

    // Tab goes to the other button before the text; Escape keeps the installation.
    focus_dialog(question);
    x_command(x->display(), {"xdotool", "key", "Tab"});
    EXPECT_TRUE(window->wait_for_log("Dialog focus: Installation Running | Stop and Quit\n")) << window->log();
    x_command(x->display(), {"xdotool", "key", "Tab"});
    EXPECT_TRUE(window->wait_for_log("Dialog focus: Installation Running | text\n")) << window->log();
    x_command(x->display(), {"xdotool", "key", "Escape"});
    ASSERT_TRUE(eventually([&] { return dialog_windows(x->display()).empty(); }, PATIENCE))
        << "Escape left the question open";
    EXPECT_FALSE(window->wait_exit(std::chrono::milliseconds(500))) << "Escape closed the window\n" << window->log();

    // Enter keeps it too.
    request_close(x->display(), window->window_id());
    question = wait_for_window(x->display(), "^Installation Running$");
    ASSERT_NE(question, "") << "no question the second time\n" << window->log();
    focus_dialog(question);
    x_command(x->display(), {"xdotool", "key", "Return"});
    ASSERT_TRUE(eventually([&] { return dialog_windows(x->display()).empty(); }, PATIENCE))
        << "Enter left the question open";
    EXPECT_FALSE(window->wait_exit(std::chrono::milliseconds(500))) << "Enter closed the window\n" << window->log();

    request_close(x->display(), window->window_id());
    question = wait_for_window(x->display(), "^Installation Running$");
    ASSERT_NE(question, "") << "no question the third time\n" << window->log();
    focus_dialog(question);
    x_command(x->display(), {"xdotool", "key", "alt+s"});
    EXPECT_EQ(window->wait_exit(PATIENCE), std::optional<int>(1)) << window->log();
    gate->open();
    EXPECT_NE(window->log().find("Interrupted"), std::string::npos) << window->log();
    EXPECT_EQ(temporary_files(temp.path() / "server"), std::vector<std::string>{});
}

TEST_F(Window, AWindowDestroyedFromOutsideEndsWithALogLineAndNoHelp) {
    for (const char* renderer : {"Vulkan", "OpenGL"}) {
        SCOPED_TRACE(renderer);
        EnvOverrides extra;
        if (std::string(renderer) == "OpenGL")
            extra = {{"VK_ICD_FILENAMES", (temp.path() / "no-driver.json").string()}};
        auto window = start(true, extra);
        ASSERT_TRUE(window->wait_for_log("First frame drawn")) << window->log();
        x_command(x->display(), {"xdotool", "windowclose", window->window_id()});
        EXPECT_EQ(window->wait_exit(PATIENCE), std::optional<int>(1)) << window->log();
        const std::string log = window->log();
        EXPECT_NE(log.find("error brenmar_installer::ui::gui] The window was closed from outside: its drawing surface "
                           "is gone\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Usage: "), std::string::npos) << log;
        EXPECT_EQ(log.find("Displaying dialog"), std::string::npos) << log;
    }
}

TEST_F(Window, KeyboardAloneInstallsAClientProfile) {
    auto window = start();
    // Tab to the version field, type, pick the entry with the arrows, Tab on to Install.
    window->keys({"Tab", "Tab", "Tab", "Tab", "1", "period", "2", "0", "Down", "Return"});
    window->keys(std::vector<std::string>(9, "Tab"));
    window->keys({"Return"});
    ASSERT_NE(success_dialog(*window), "") << window->log();
    EXPECT_NE(window->log().find("Dialog detail: Profile 'Brenmar (Fabric) 1.20.1' added"), std::string::npos)
        << window->log();
    EXPECT_NE(read_file(home / ".minecraft" / "launcher_profiles.json").find("Brenmar (Fabric) 1.20.1"),
              std::string::npos);
}

EnvOverrides with(EnvOverrides env, const EnvOverrides& more) {
    for (const auto& v : more)
        env.push_back(v);
    return env;
}

TEST(WindowCannotRun, LogsTheErrorPrintsTheHelpAndExitsWith2) {
    MetadataWorld world;
    TempDir temp;
    Xvfb x;
    // A copy of the program without the window module beside it.
    fs::copy_file(BRENMAR_BINARY, temp.path() / "brenmar-installer");
    fs::permissions(temp.path() / "brenmar-installer", fs::perms::owner_all, fs::perm_options::add);

    struct Case {
        const char* what;
        fs::path program;
        EnvOverrides env;
        const char* error;
        // Only a loaded module has the means to show a dialog.
        bool dialog;
    };
    const Case cases[] = {
        {"no display", BRENMAR_BINARY, {{"DISPLAY", std::nullopt}}, "DISPLAY", true},
        {"no window module",
         temp.path() / "brenmar-installer",
         {{"DISPLAY", std::nullopt}},
         "libbrenmar-gui.so",
         false},
        // No Vulkan driver, and an OpenGL that stops short of version 3.
        {"neither Vulkan nor OpenGL 3", BRENMAR_BINARY,
         with(quiet_desktop_env(x.display(), temp.path()), {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}),
         "Vulkan cannot draw into a window here; OpenGL 3 cannot draw either: ", true},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.program = c.program;
        options.env = c.env;
        options.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
        options.env.emplace_back("BRENMAR_LOG_STYLE", "never");
        options.env.emplace_back("LSAN_OPTIONS", lsan_options());
        options.env.emplace_back("VK_ICD_FILENAMES", (temp.path() / "no-driver.json").string());
        for (auto& [name, value] : world.env())
            options.env.emplace_back(name, value);
        auto result = run_process(options);
        EXPECT_FALSE(result.timed_out) << c.what << "\n" << result.err;
        EXPECT_EQ(result.status, 2) << c.what << "\n" << result.err;
        auto error_line = result.err.find("error brenmar_installer::ui::gui] ");
        ASSERT_NE(error_line, std::string::npos) << c.what << "\n" << result.err;
        EXPECT_NE(result.err.substr(error_line, result.err.find('\n', error_line) - error_line).find(c.error),
                  std::string::npos)
            << c.what << "\n"
            << result.err;
        EXPECT_NE((result.out + result.err).find("Usage: "), std::string::npos) << c.what;
        EXPECT_EQ(result.err.find("Displaying dialog: Brenmar Installer Error: ") != std::string::npos, c.dialog)
            << c.what << "\n"
            << result.err;
    }
}

} // namespace
} // namespace brenmar::test
