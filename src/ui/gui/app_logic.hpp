#pragma once

// The window state and the decisions taken over it, free of any toolkit: the frame code in
// draw.cpp reads and changes this state, the tests drive it directly.

#include "actions/selection.hpp"
#include "errors.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "net/progress.hpp"
#include "task.hpp"
#include "ui/gui/channel.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brenmar::ui::gui {

// The kind of installation the window prepares.
using Environment = actions::selection::Environment;

// The answer of a finished folder picker.
struct FilePickResult {
    std::string location;
    // The environment that was selected when the picker was opened.
    Environment environment = Environment::Client;
};

using FilePickChannel = Channel<std::optional<FilePickResult>>;

struct App;

// Work that a background task hands to the frame loop, run there with the window state.
using UiJob = std::function<void(App&)>;
using UiJobChannel = Channel<UiJob>;

// Everything an installation task needs, copied out of the window state at the click.
using InstallPlan = actions::selection::Installation;

// Why "Install" was refused: the dialog to show instead.
struct Refusal {
    std::string title;
    std::string message;
};

// The three version lists as their fetches left them.
struct Metadata {
    std::vector<net::manifest::MinecraftVersion> minecraft_versions;
    actions::selection::ListedIds intermediary_versions;
    net::meta::LoaderVersionMap loader_versions;
    // The first fetch's failure, the host it asked and its cause; empty when all three succeeded.
    std::string error;
    std::string error_host;
    InstallerError::Cause error_cause;
};

// How a finished installation ended.
struct Outcome {
    enum class Kind { Success, Failed, Cancelled, Abnormal };
    Kind kind = Kind::Success;
    // Success: where things went and what to do next. Failed: the error's text. Abnormal: the whole
    // dialog text.
    std::string message;
    // Failed: what the user can try about it; may be empty.
    std::string hint;
    InstallPlan plan;
};

// What the progress bar shows while an installation runs.
struct ProgressView {
    std::string text;
    // 0 to 1; negative while there is nothing to measure by.
    float fraction = -1.0f;
};

// The whole window state; touched only by the frame loop.
struct App {
    App();

    FilePickChannel::Sender file_pick_sender;
    FilePickChannel::Receiver file_pick_receiver;
    UiJobChannel::Sender job_sender;
    UiJobChannel::Receiver job_receiver;
    std::string minecraft_version;
    std::vector<net::manifest::MinecraftVersion> minecraft_versions;
    actions::selection::ListedIds intermediary_versions;
    std::vector<std::string> displayed_versions;
    std::string loader_version;
    std::string client_dir;
    std::string mmc_dir;
    std::string server_dir;
    net::meta::LoaderVersionMap loader_versions;
    // The running installation; its result is the action's sentence on where things went.
    std::optional<Task<std::string>> installation;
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

    // What the window keeps beyond the fields above, by concern: loading the lists, running an
    // installation, closing during one.

    // The fetch of the version lists.
    struct LoadState {
        // The fetch while it runs.
        std::optional<Task<Metadata>> task;
        // Why the last fetch fell short, the host it asked and its cause; empty when the lists
        // are complete.
        std::string error;
        std::string error_host;
        InstallerError::Cause error_cause;
    };
    // The running installation, beside its task in `installation`.
    struct RunState {
        // Its plan, and whether Cancel was pressed for it.
        std::optional<InstallPlan> plan;
        bool cancelling = false;
        // Progress stages begun in the process when it started.
        int stages_at_start = 0;
        // A line under "Install" about the last run ("Installation cancelled"); empty for none.
        std::string notice;
    };
    // Closing the window during an installation.
    struct CloseState {
        // The question whether to stop the installation is open, or was answered Yes.
        bool asking = false;
        bool confirmed = false;
    };
    // Which Java would run a server of the chosen game version: a line for the server tab, for
    // information only (the window never starts a server).
    struct JavaState {
        // The game version the line, or the search still going, is for.
        std::string version;
        std::optional<Task<std::string>> task;
        std::string line;
    };
    LoadState load;
    RunState run;
    CloseState close;
    JavaState java;

    // The initial state without the version lists: default locations, empty lists.
    static App initial();
    // The initial state with the version lists loaded on the calling thread.
    static App create();

    // Starts fetching the version lists in the background; the window wakes when they arrive.
    void start_loading();
    // Takes the version lists once their fetch has finished (start of each frame).
    void receive_metadata();
    // Puts fetched lists in place, keeping what the user chose where it still exists.
    void apply_metadata(Metadata metadata);

    // Recomputes displayed_versions from the manifest list, the environment and the toggles.
    void filter_minecraft_versions();

    // Keeps loader_version on an entry the loader version box offers; resets it to the first entry
    // offered when the family or "Show Betas" changed in this frame.
    void apply_loader_selection(bool family_changed, bool betas_clicked);

    // The location text of the current environment.
    std::string& current_location();

    // Takes at most one picker answer from the channel (start of each frame).
    void receive_file_pick();

    // Runs the jobs background tasks have handed over (start of each frame).
    void receive_jobs();

    // Opens the native folder picker in a background task and disables the window.
    void add_location_picker();

    // Checks the selection and starts the installation task, or shows why it cannot.
    void run_installation();

    // Stops the running installation: its transfers fail and it unwinds.
    void cancel_installation();

    // Hands a finished installation over to monitor_installation (start of each frame).
    void poll_installation();

    // True when the window may close now; during an installation it asks first, once.
    bool may_close();

    // Reports the outcome of a finished installation in dialogs.
    static void monitor_installation(Outcome outcome);

    // Takes a finished search for the server's Java, and starts one when the server tab shows a
    // game version the line is not for (each frame).
    void update_java();

  private:
    // Shows the question whether to stop the installation and quit; its answer comes back as a job.
    void ask_to_close();

    App(std::pair<FilePickChannel::Sender, FilePickChannel::Receiver> picks,
        std::pair<UiJobChannel::Sender, UiJobChannel::Receiver> jobs);
};

// The server tab's line on the Java that would run version's server: its need from the launch
// document, the choice among the installations found, or why none can. Fetches and searches; for a
// background task.
std::string java_note(const net::manifest::MinecraftVersion& version);

// Asks the window for a new frame; callable from any thread; does nothing while no window is open.
void wake_window();
// Sets what wake_window calls (nullptr: nothing).
void set_window_waker(void (*waker)());

// Runs fn on a task of its own and wakes the window once its result can be taken.
template <class F> auto spawn_waking(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto result = std::make_shared<std::promise<R>>();
    auto future = result->get_future();
    // The result is set before the wake, so the frame the wake causes finds the task finished.
    spawn([fn = std::forward<F>(fn), result]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                result->set_value();
            } else {
                result->set_value(fn());
            }
        } catch (...) {
            result->set_exception(std::current_exception());
        }
        wake_window();
    });
    return Task<R>(std::move(future));
}

// Fetches the three version lists, all started together and taken in turn, logging their counts.
// Never throws.
Metadata load_metadata();

// What the window shows of lists that did not load, under its red line: what to try first, then
// the host and the reason in short. The whole error is in the log, and shown on demand.
struct LoadErrorView {
    std::string hint;
    std::string summary;
};
// Empty while the lists load or once they have loaded.
LoadErrorView load_error_view(const App& app);

// A failed fetch's message without its URL, for an error whose cause has no words of its own
// ("error decoding response body: …"); what comes before " while fetching URL" otherwise.
std::string short_reason(std::string_view message);

// "Loading versions…", "Could not load the version lists: REASON", or empty.
std::string status_line(const App& app);

// The installation that a click on "Install" starts, or why it is refused.
std::variant<InstallPlan, Refusal> plan_installation(const App& app);

// Why "Install" cannot start now, for the line under it; empty when it can (or a run is going).
std::string install_blocker(const App& app);

// The secondary text of the success dialog: where things went, and what else was done.
std::string success_detail(const Outcome& outcome);

// The outcome of a finished installation task; cancelled tells whether Cancel was pressed for it.
Outcome outcome_of(Task<std::string>& task, bool cancelled, InstallPlan plan);

// The stage and the share done of the running installation. stage_seen: the run has begun a
// download stage; snapshot: the stage in progress, if any.
ProgressView progress_view(const std::optional<net::progress::Snapshot>& snapshot, bool stage_seen,
                           Environment environment, bool cancelling);

// The number of progress stages begun in the process so far (counted once the window watches).
int stages_begun();
// Starts counting progress stages; stage changes wake the window.
void watch_progress();

// The entries the loader version box offers, in list order: the stable ones, or all of them when
// "Show Betas" is on or the family has only betas.
std::vector<const net::meta::LoaderVersion*> offered_loader_versions(const App& app);
// A line under the loader row when betas are hidden but the family has nothing else; else empty.
std::string loader_note(const App& app);

// "Output Location" for a zipped instance, otherwise "Install Location".
const char* location_label(const App& app);

// Whether a version id is shown in the drop-down for the search text (substring, ignoring case).
bool matches_search(std::string_view id, std::string_view search);

// The dialog text for an installation that ended with something other than InstallerError.
std::string abnormal_end_message(std::exception_ptr error);

} // namespace brenmar::ui::gui
