#include "ui/gui/app_logic.hpp"

#include "actions/selection.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/url.hpp"
#include "settings.hpp"
#include "ui/hints.hpp"
#include "ui/locations.hpp"
#include "util/immortal.hpp"
#include "util/string.hpp"

#include <algorithm>
#include <atomic>

namespace brenmar::ui::gui {

namespace {

using net::meta::LoaderType;
using net::meta::LoaderVersion;

spdlog::logger& logger() { return log::get(log::GUI); }

} // namespace

App::App() : App(FilePickChannel::make(), UiJobChannel::make()) {}

// make() returns both ends of a channel together, and each end has its own member; delegating here
// lets the pairs be taken apart without creating the channels twice.
App::App(std::pair<FilePickChannel::Sender, FilePickChannel::Receiver> picks,
         std::pair<UiJobChannel::Sender, UiJobChannel::Receiver> jobs)
    : file_pick_sender(std::move(picks.first)), file_pick_receiver(std::move(picks.second)),
      job_sender(std::move(jobs.first)), job_receiver(std::move(jobs.second)) {}

// The state before a list has loaded: the default folders are filled in and there is nothing to
// display yet.
App App::initial() {
    App app;
    app.client_dir = dot_minecraft_location();
    app.mmc_dir = ui::current_location();
    app.server_dir = server_location();
    app.filter_minecraft_versions();
    return app;
}

// Fetches the lists within the call and returns only when they have arrived or failed.
// start_loading does the same work without holding up its caller.
App App::create() {
    App app = initial();
    app.apply_metadata(load_metadata());
    return app;
}

Metadata load_metadata() {
    logger().info("Loading versions...");
    Metadata out;
    // A list that cannot be had stays empty; the first reason, and the host it came from, are kept
    // for the window to show.
    auto attempt = [&](const std::string& base_url, auto&& fetch) {
        std::string error;
        InstallerError::Cause cause;
        try {
            fetch();
            return;
        } catch (const InstallerError& e) {
            error = e.message;
            cause = e.cause;
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!out.error.empty()) return;
        out.error = std::move(error);
        out.error_cause = std::move(cause);
        out.error_host = net::url::host_with_port(base_url);
    };
    // The three lists are requested together and taken in this order.
    auto versions = net::manifest::start_versions();
    auto intermediary = net::meta::start_intermediary_versions();
    auto loaders = net::meta::start_loader_versions();
    attempt(settings::manifest_url(), [&] { out.minecraft_versions = versions.get().versions; });
    attempt(settings::meta_url(),
            [&] { out.intermediary_versions = actions::selection::listed_ids(intermediary.get()); });
    logger().info("Loaded {} Minecraft versions", out.minecraft_versions.size());
    logger().info("Loaded {} Intermediary versions", out.intermediary_versions.size());
    attempt(settings::meta_url(), [&] { out.loader_versions = loaders.get(); });
    logger().info("Loaded versions for {} loaders", out.loader_versions.size());
    return out;
}

void App::receive_metadata() {
    if (!load.task || !load.task->is_finished()) return;
    // The task is taken out before get(), which may throw: load.task means "still loading" to
    // status_line and plan_installation and has to be empty either way.
    Task<Metadata> finished = std::move(*load.task);
    load.task.reset();
    try {
        apply_metadata(finished.get());
    } catch (const std::exception& e) {
        // get() threw before anything was applied, so the lists keep what they held before.
        load.error = e.what();
    }
}

void App::apply_metadata(Metadata metadata) {
    minecraft_versions = std::move(metadata.minecraft_versions);
    intermediary_versions = std::move(metadata.intermediary_versions);
    loader_versions = std::move(metadata.loader_versions);
    load.error = std::move(metadata.error);
    load.error_host = std::move(metadata.error_host);
    load.error_cause = std::move(metadata.error_cause);
    if (!load.error.empty()) logger().warn("Could not load the version lists: {}", load.error);
    // A choice made before stays while the new list offers it; otherwise the first entry offered.
    apply_loader_selection(false, false);
    filter_minecraft_versions();
}

std::string short_reason(std::string_view message) {
    std::string_view text = message;
    // "REASON while fetching URL (redirected to URL)": the reason put first, the URL last.
    if (auto fetching = text.find(" while fetching "); fetching != std::string_view::npos)
        text = text.substr(0, fetching);
    // "error decoding response body for url (URL): DETAIL".
    std::string out(text);
    constexpr std::string_view FOR_URL = " for url (";
    if (auto url = out.find(FOR_URL); url != std::string::npos)
        if (auto close = out.find(')', url + FOR_URL.size()); close != std::string::npos)
            out.erase(url, close + 1 - url);
    return out;
}

LoadErrorView load_error_view(const App& app) {
    LoadErrorView view;
    if (app.load.task || app.load.error.empty()) return view;
    const InstallerError::Cause& cause = app.load.error_cause;
    view.hint = hint_for(cause);
    // The request's own words without its URL where it has them; else the message, cut down.
    std::string reason = cause.reason.empty() ? short_reason(app.load.error) : cause.reason;
    // The host that failed (the last hop of a redirect), else the one the list was asked of; named
    // once: a reason such as a refused connection names it already.
    const std::string& host = cause.host.empty() ? app.load.error_host : cause.host;
    view.summary = host.empty() || reason.find(host) != std::string::npos ? reason : host + ": " + reason;
    return view;
}

// A running load hides an older error, and an empty text means there is nothing to report.
std::string status_line(const App& app) {
    if (app.load.task) return "Loading versions\xe2\x80\xa6";
    if (!app.load.error.empty()) return "Could not load the version lists: " + app.load.error;
    return {};
}

void App::filter_minecraft_versions() {
    const actions::selection::Listed listed = actions::selection::listed_in(intermediary_versions);
    const bool server = actions::selection::is_server(environment);
    const actions::selection::TypeFilter types{show_snapshots, show_historical};
    std::vector<std::string> shown;
    for (const auto& version : minecraft_versions) {
        if (actions::selection::support(version.id, server, listed) != actions::selection::Support::Supported) continue;
        if (types.keeps(version)) shown.push_back(version.id);
    }
    displayed_versions = std::move(shown);
    logger().info("Filtered {} valid minecraft versions to display out of {} total", displayed_versions.size(),
                  minecraft_versions.size());
}

// Keeps the selected version only if it is still offered and neither flag is set. A change of
// family or a click on the betas option moves the selection to the first version offered, even
// when the old one is still there.
void App::apply_loader_selection(bool family_changed, bool betas_clicked) {
    auto offered = offered_loader_versions(*this);
    bool present = std::any_of(offered.begin(), offered.end(),
                               [&](const LoaderVersion* v) { return v->version == loader_version; });
    if (present && !family_changed && !betas_clicked) return;
    // Nothing offered (no list, or an empty one): nothing is selected.
    loader_version = offered.empty() ? std::string() : offered.front()->version;
}

namespace {

// The selected family's list of loader versions; nullptr when it did not load.
const std::vector<LoaderVersion>* loader_list(const App& app) {
    auto it = app.loader_versions.find(app.loader_type);
    return it == app.loader_versions.end() ? nullptr : &it->second;
}

// Whether the selected family's list has entries, none of them stable.
bool only_betas(const App& app) {
    const auto* list = loader_list(app);
    return list && !list->empty() &&
           std::none_of(list->begin(), list->end(), [](const LoaderVersion& v) { return v.is_stable(); });
}

} // namespace

// The pointers lead into app.loader_versions and are valid until that map changes, as it does in
// apply_metadata; use them at once and do not store them.
std::vector<const LoaderVersion*> offered_loader_versions(const App& app) {
    std::vector<const LoaderVersion*> out;
    const auto* list = loader_list(app);
    if (!list) return out;
    // A family that has only betas offers them rather than nothing.
    const bool all = app.show_betas || only_betas(app);
    for (const auto& v : *list)
        if (all || v.is_stable()) out.push_back(&v);
    return out;
}

// Speaks up only when offered_loader_versions shows betas that the user did not ask for; with
// show_betas on, or a stable version in the list, the text is empty.
std::string loader_note(const App& app) {
    if (app.show_betas || !only_betas(app)) return {};
    return "Only beta versions of " + std::string(net::meta::loader_display_name(app.loader_type)) +
           " Loader are available";
}

// Returns the member itself, so writing through it changes the folder of the selected environment
// and leaves the other two alone.
std::string& App::current_location() {
    switch (environment) {
    case Environment::Server:
        return server_dir;
    case Environment::Mmc:
        return mmc_dir;
    case Environment::Client:
        break;
    }
    return client_dir;
}

void App::receive_file_pick() {
    auto message = file_pick_receiver.try_recv();
    if (!message) return;
    // Any message means that the picker has closed. An empty one is a picker closed without a
    // choice: it ends the picking and keeps the old folder.
    picking_location = false;
    if (!*message) return;
    // The answer belongs to the environment selected when the picker opened.
    auto& result = **message;
    switch (result.environment) {
    case Environment::Client:
        client_dir = result.location;
        break;
    case Environment::Mmc:
        mmc_dir = result.location;
        break;
    case Environment::Server:
        server_dir = result.location;
        break;
    }
}

// Runs jobs until the channel has none left, so a job queued by another job is run in the same
// call.
void App::receive_jobs() {
    while (auto job = job_receiver.try_recv())
        if (*job) (*job)(*this);
}

void App::poll_installation() {
    if (!installation || !installation->is_finished()) return;
    // Taken out first, so that the rest of the state sees no installation while its result is
    // handled.
    Task<std::string> finished = std::move(*installation);
    installation.reset();
    // The plan and the cancelling flag have to be read before they are reset below. A run without
    // a stored plan is reported with an empty one.
    Outcome outcome = outcome_of(finished, run.cancelling, run.plan ? std::move(*run.plan) : InstallPlan{});
    run.plan.reset();
    run.cancelling = false;
    if (outcome.kind == Outcome::Kind::Cancelled) {
        // The user asked for it: a line in the window, not a failure dialog.
        logger().info("Installation cancelled");
        run.notice = "Installation cancelled";
        return;
    }
    try {
        // Success, failure and an abnormal end are handed to monitor_installation in a task of
        // their own, which takes over the outcome. If that task cannot start, only the log says
        // so.
        spawn([outcome = std::move(outcome)]() mutable { monitor_installation(std::move(outcome)); });
    } catch (const std::exception& e) {
        logger().error("{}", e.what());
    }
}

// Answers true when nothing would be interrupted, which includes a run that has finished but was
// not collected yet. Otherwise the first call asks the question, and later calls answer false
// without asking it again.
bool App::may_close() {
    if (close.confirmed || !installation || installation->is_finished()) return true;
    if (close.asking) return false;
    close.asking = true;
    try {
        ask_to_close();
    } catch (const std::exception& e) {
        // Without the question the window could never be closed.
        logger().error("{}", e.what());
        return true;
    }
    return false;
}

Outcome outcome_of(Task<std::string>& task, bool cancelled, InstallPlan plan) {
    Outcome outcome;
    outcome.plan = std::move(plan);
    try {
        outcome.message = task.get();
    } catch (const InstallerError& e) {
        // Cancelling fails the transfers in flight; whatever the run reports then is the cancel.
        const bool cancel = cancelled || e.kind == InstallerError::Kind::Cancelled;
        outcome.kind = cancel ? Outcome::Kind::Cancelled : Outcome::Kind::Failed;
        outcome.message = e.message;
        outcome.hint = hint_for(e);
    } catch (...) {
        outcome.kind = Outcome::Kind::Abnormal;
        outcome.message = abnormal_end_message(std::current_exception());
    }
    return outcome;
}

std::variant<InstallPlan, Refusal> plan_installation(const App& app) {
    auto version =
        std::find_if(app.minecraft_versions.begin(), app.minecraft_versions.end(),
                     [&](const net::manifest::MinecraftVersion& v) { return v.id == app.minecraft_version; });
    if (app.load.task) return Refusal{"Installation Failed", "The version lists are still loading"};
    // Lists that could not be loaded are not the user's fault, and every one of them is needed: a
    // failed fetch leaves its whole list empty (the loader versions of both families together).
    if (!app.load.error.empty())
        return Refusal{"Installation Failed", "Could not load the version lists: " + app.load.error};
    if (version == app.minecraft_versions.end())
        return Refusal{"Installation Failed", "No supported Minecraft version is selected"};

    // The command line's test, made before anything is written.
    const bool server = actions::selection::is_server(app.environment);
    const actions::selection::Listed listed = actions::selection::listed_in(app.intermediary_versions);
    switch (actions::selection::support(version->id, server, listed)) {
    case actions::selection::Support::Supported:
        break;
    case actions::selection::Support::OtherSideOnly:
        return Refusal{"Installation Failed", actions::selection::other_side_only_message(version->id, server)};
    case actions::selection::Support::Unsupported:
        return Refusal{"Installation Failed", actions::selection::unsupported_message(version->id)};
    }

    std::string family = std::string(net::meta::loader_display_name(app.loader_type)) + " Loader";
    const auto* list = loader_list(app);
    if (!list || list->empty()) return Refusal{"Installation Failed", "No " + family + " versions are available"};
    auto loader = std::find_if(list->begin(), list->end(),
                               [&](const LoaderVersion& v) { return v.version == app.loader_version; });
    if (loader == list->end()) {
        if (app.loader_version.empty()) return Refusal{"Installation Failed", "No " + family + " version is selected"};
        return Refusal{"Installation Failed", family + " version " + app.loader_version + " is not available"};
    }

    InstallPlan plan;
    plan.environment = app.environment;

    plan.version = *version;
    plan.loader_type = app.loader_type;
    plan.loader = *loader;
    switch (app.environment) {
    case Environment::Client:
        plan.location = app.client_dir;
        plan.generate_profile = app.generate_profile;
        break;
    case Environment::Server:
        plan.location = app.server_dir;
        plan.download_server = app.download_server;
        break;
    case Environment::Mmc:
        plan.location = app.mmc_dir;
        plan.generate_zip = app.generate_zip;
        plan.copy_profile_path = app.copy_profile_path;
        break;
    }
    // The default folder is left empty when its path is not text; the user picks one.
    if (plan.location.empty()) return Refusal{"Installation Failed", "No install location is selected"};
    return plan;
}

// Gives the reason plan_installation would refuse with, so the two cannot disagree. While an
// installation exists the text is empty.
std::string install_blocker(const App& app) {
    if (app.installation) return {};
    auto plan = plan_installation(app);
    const auto* refusal = std::get_if<Refusal>(&plan);
    if (!refusal) return {};
    // The reason itself is shown under the heading already.
    if (!app.load.error.empty() && refusal->message.rfind("Could not load the version lists", 0) == 0)
        return "The version lists did not load";
    return refusal->message;
}

std::string success_detail(const Outcome& outcome) {
    std::string detail = outcome.message;
    // The action fails when the clipboard cannot be set, so success means it holds the path.
    if (outcome.plan.environment == Environment::Mmc && outcome.plan.copy_profile_path) {
        if (!detail.empty()) detail += "\n";
        detail += "The instance's path was copied to the clipboard.";
    }
    return detail;
}

namespace {

// Atomic because wake_window may run on a thread other than the one that sets it.
std::atomic<void (*)()> window_waker{nullptr};

// Counts the stages the actions begin, and wakes the window at each change so that the bar shows
// a new stage at once. Never destroyed: transfers may still report while the process exits.
class StageWatch final : public net::progress::Observer {
  public:
    void begin(const std::string&) override {
        // Counted before the wake, so that a window woken by it already sees the new number.
        ++begun;
        wake_window();
    }
    void end() override { wake_window(); }
    std::atomic<int> begun{0};
};

StageWatch& stage_watch() { return util::immortal<StageWatch>(); }

} // namespace

void wake_window() {
    // Loaded once into a local, so the pointer that was tested is the one called, even if
    // set_window_waker clears it in between.
    if (auto waker = window_waker.load()) waker();
}

void set_window_waker(void (*waker)()) { window_waker = waker; }

// The count only grows and is not reset between runs. To learn whether a run has begun a stage,
// compare it with the number taken when the run started.
int stages_begun() { return stage_watch().begun.load(); }

// The registered object is never destroyed, so the pointer given to net::progress stays valid up
// to the end of the process.
void watch_progress() { net::progress::set_observer(&stage_watch()); }

// Cancelling comes before everything else, then the gaps without a download, then the download
// itself. In the first two cases the fraction is left unset.
ProgressView progress_view(const std::optional<net::progress::Snapshot>& snapshot, bool stage_seen,
                           Environment environment, bool cancelling) {
    ProgressView view;
    if (cancelling) {
        view.text = "Cancelling\xe2\x80\xa6";
        return view;
    }
    if (!snapshot) {
        // Between the download stages the actions read metadata, and after them write their files.
        if (!stage_seen)
            view.text = "Fetching metadata";
        else
            view.text = environment == Environment::Mmc ? "Writing instance" : "Finishing";
        return view;
    }
    view.text = net::progress::describe(*snapshot);
    // Bytes are used when their total is known, and the minimum holds the bar at full if more
    // arrive than announced: 120 of 100 gives 1.0. Otherwise files are counted, 3 of 12 giving
    // 0.25. A single file of unknown size gets no fraction, as it could only show empty or full.
    if (snapshot->total_known && snapshot->bytes_total > 0)
        view.fraction = static_cast<float>(static_cast<double>(std::min(snapshot->bytes_done, snapshot->bytes_total)) /
                                           static_cast<double>(snapshot->bytes_total));
    else if (snapshot->files_total > 1)
        view.fraction = static_cast<float>(snapshot->files_done) / static_cast<float>(snapshot->files_total);
    return view;
}

const char* location_label(const App& app) {
    return app.environment == Environment::Mmc && app.generate_zip ? "Output Location" : "Install Location";
}

// Finds the search text anywhere in the id, ignoring ASCII letter case: "PRE" matches "1.20-pre1".
// An empty search matches every id.
bool matches_search(std::string_view id, std::string_view search) {
    if (search.empty()) return true;
    return util::ascii_lower(std::string(id)).find(util::ascii_lower(std::string(search))) != std::string::npos;
}

// Rethrows the stored exception to learn its type. std::future_error has to be caught first,
// because it is a std::exception too and would get the general text. A null pointer and exceptions
// of other types both end at the last line.
std::string abnormal_end_message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::future_error&) {
        return "The installation was cancelled before it finished";
    } catch (const std::exception& e) {
        return std::string("The installation ended unexpectedly: ") + e.what();
    } catch (...) {
    }
    return "The installation ended unexpectedly";
}

} // namespace brenmar::ui::gui
