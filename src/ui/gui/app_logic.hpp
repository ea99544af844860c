#pragma once

// The window state and the decisions taken over it, free of any toolkit: the frame code in
// draw.cpp reads and changes this state, the tests drive it directly.

#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "task.hpp"
#include "ui/gui/channel.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brenmar::ui::gui {

enum class Environment { Client, Server, Mmc };

// The answer of a finished folder picker.
struct FilePickResult {
    std::string location;
    // The environment that was selected when the picker was opened.
    Environment environment = Environment::Client;
};

using FilePickChannel = Channel<std::optional<FilePickResult>>;

// Everything an installation task needs, copied out of the window state at the click.
struct InstallPlan {
    Environment environment = Environment::Client;
    net::manifest::MinecraftVersion version;
    net::meta::LoaderType loader_type = net::meta::LoaderType::Fabric;
    net::meta::LoaderVersion loader;
    std::filesystem::path location;
    // Client: create profile. Server: download the server jar. Mmc: generate zip.
    bool flag = false;
    // Mmc only: copy the profile path to the clipboard.
    bool copy_profile_path = false;
};

// Why "Install" was refused: the dialog to show instead.
struct Refusal {
    std::string title;
    std::string message;
};

// The whole window state; touched only by the frame loop.
struct App {
    App();

    FilePickChannel::Sender file_pick_sender;
    FilePickChannel::Receiver file_pick_receiver;
    std::string minecraft_version;
    std::vector<net::manifest::MinecraftVersion> minecraft_versions;
    std::vector<std::string> intermediary_versions;
    std::vector<std::string> displayed_versions;
    std::string loader_version;
    std::string client_dir;
    std::string mmc_dir;
    std::string server_dir;
    net::meta::LoaderVersionMap loader_versions;
    std::optional<Task<void>> installation;
    bool show_snapshots = false;
    bool show_historical = false;
    net::meta::LoaderType loader_type = net::meta::LoaderType::Fabric;
    bool show_betas = false;
    bool generate_profile = true;
    bool copy_profile_path = false;
    bool generate_zip = true;
    bool download_server = true;
    bool picking_location = false;
    Environment environment = Environment::Client;

    // Asks the toolkit for a new frame; callable from any thread. Empty when there is no window.
    std::function<void()> request_redraw;

    // Loads all metadata (failures leave their list empty) and builds the initial state.
    static App create();

    // Recomputes displayed_versions from the manifest list, the environment and the toggles.
    void filter_minecraft_versions();

    // Keeps loader_version on an entry of the selected family's list; resets it to the first
    // allowed entry when the family or "Show Betas" changed in this frame.
    void apply_loader_selection(bool family_changed, bool betas_clicked);

    // The location text of the current environment.
    std::string& current_location();

    // Takes at most one picker answer from the channel (start of each frame).
    void receive_file_pick();

    // Opens the native folder picker in a background task and disables the window.
    void add_location_picker();

    // Checks the selection and starts the installation task, or shows why it cannot.
    void run_installation();

    // Hands a finished installation over to monitor_installation (end of each frame).
    void poll_installation();

    // Reports the outcome of a finished installation task in dialogs.
    static void monitor_installation(Task<void> task);

private:
    explicit App(std::pair<FilePickChannel::Sender, FilePickChannel::Receiver> channel);
};

// The installation that a click on "Install" starts, or why it is refused.
std::variant<InstallPlan, Refusal> plan_installation(const App& app);

// Runs the action for a plan, on the calling thread. Throws InstallerError.
void run_plan(InstallPlan plan);

// "Output Location" for a zipped instance, otherwise "Install Location".
const char* location_label(const App& app);

// Whether a version id is shown in the drop-down for the search text (substring, ignoring case).
bool matches_search(std::string_view id, std::string_view search);

// The dialog text for an installation that ended with something other than InstallerError.
std::string abnormal_end_message(std::exception_ptr error);

} // namespace brenmar::ui::gui
