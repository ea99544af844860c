#include "ui/gui/app_logic.hpp"

#include "actions/client.hpp"
#include "actions/mmc_pack.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "ui/locations.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace brenmar::ui::gui {

namespace {

using net::meta::LoaderType;
using net::meta::LoaderVersion;

spdlog::logger& logger() { return log::get(log::GUI); }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

} // namespace

App::App() : App(FilePickChannel::make()) {}

App::App(std::pair<FilePickChannel::Sender, FilePickChannel::Receiver> channel)
    : file_pick_sender(std::move(channel.first)), file_pick_receiver(std::move(channel.second)) {}

App App::create() {
    logger().info("Loading versions...");
    App app;
    // The three lists are requested together.
    auto versions = net::manifest::start_versions();
    auto intermediary = net::meta::start_intermediary_versions();
    auto loaders = net::meta::start_loader_versions();
    // A metadata source that cannot be reached leaves its list empty; the window opens anyway.
    try {
        app.minecraft_versions = versions.get().versions;
    } catch (const std::exception&) {
    }
    try {
        for (auto& [name, _] : intermediary.get()) app.intermediary_versions.push_back(name);
    } catch (const std::exception&) {
    }
    logger().info("Loaded {} Minecraft versions", app.minecraft_versions.size());
    logger().info("Loaded {} Intermediary versions", app.intermediary_versions.size());
    try {
        app.loader_versions = loaders.get();
    } catch (const std::exception&) {
    }
    logger().info("Loaded versions for {} loaders", app.loader_versions.size());

    // The first Fabric entry is the initial choice even when it is a beta.
    if (auto it = app.loader_versions.find(LoaderType::Fabric); it != app.loader_versions.end() && !it->second.empty())
        app.loader_version = it->second.front().version;

    app.client_dir = dot_minecraft_location();
    app.mmc_dir = ui::current_location();
    app.server_dir = server_location();
    app.filter_minecraft_versions();
    return app;
}

void App::filter_minecraft_versions() {
    const std::unordered_set<std::string> intermediary(intermediary_versions.begin(), intermediary_versions.end());
    const char* side = environment == Environment::Server ? "-server" : "-client";
    std::vector<std::string> shown;
    for (const auto& version : minecraft_versions) {
        if (!intermediary.contains(version.id) && !intermediary.contains(version.id + side)) continue;
        bool keep = (show_snapshots && show_historical) || version.type == "release" ||
                    (show_snapshots && version.type == "snapshot") || (show_historical && version.is_historical());
        if (keep) shown.push_back(version.id);
    }
    displayed_versions = std::move(shown);
    logger().info("Filtered {} valid minecraft versions to display out of {} total", displayed_versions.size(),
                  minecraft_versions.size());
}

void App::apply_loader_selection(bool family_changed, bool betas_clicked) {
    auto it = loader_versions.find(loader_type);
    if (it == loader_versions.end()) {
        loader_version.clear();
        return;
    }
    const auto& list = it->second;
    bool present = std::any_of(list.begin(), list.end(), [&](const LoaderVersion& v) { return v.version == loader_version; });
    if (present && !family_changed && !betas_clicked) return;
    auto first = show_betas ? list.begin()
                            : std::find_if(list.begin(), list.end(), [](const LoaderVersion& v) { return v.is_stable(); });
    // No allowed entry (an empty list, or only betas while they are hidden): nothing is selected.
    loader_version = first == list.end() ? std::string() : first->version;
}

std::string& App::current_location() {
    switch (environment) {
    case Environment::Server: return server_dir;
    case Environment::Mmc: return mmc_dir;
    case Environment::Client: break;
    }
    return client_dir;
}

void App::receive_file_pick() {
    auto message = file_pick_receiver.try_recv();
    if (!message) return;
    picking_location = false;
    if (!*message) return;
    // The answer belongs to the environment selected when the picker opened.
    auto& result = **message;
    switch (result.environment) {
    case Environment::Client: client_dir = result.location; break;
    case Environment::Mmc: mmc_dir = result.location; break;
    case Environment::Server: server_dir = result.location; break;
    }
}

void App::poll_installation() {
    if (!installation || !installation->is_finished()) return;
    Task<void> finished = std::move(*installation);
    installation.reset();
    try {
        spawn([task = std::move(finished)]() mutable { monitor_installation(std::move(task)); });
    } catch (const std::exception& e) {
        logger().error("{}", e.what());
    }
}

std::variant<InstallPlan, Refusal> plan_installation(const App& app) {
    auto version = std::find_if(app.minecraft_versions.begin(), app.minecraft_versions.end(),
                                [&](const net::manifest::MinecraftVersion& v) { return v.id == app.minecraft_version; });
    if (version == app.minecraft_versions.end())
        return Refusal{"Installation Failed", "No supported Minecraft version is selected"};

    std::string family = std::string(net::meta::loader_display_name(app.loader_type)) + " Loader";
    auto list = app.loader_versions.find(app.loader_type);
    if (list == app.loader_versions.end() || list->second.empty())
        return Refusal{"Installation Failed", "No " + family + " versions are available"};
    auto loader = std::find_if(list->second.begin(), list->second.end(),
                               [&](const LoaderVersion& v) { return v.version == app.loader_version; });
    if (loader == list->second.end()) {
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
        plan.flag = app.generate_profile;
        break;
    case Environment::Server:
        plan.location = app.server_dir;
        plan.flag = app.download_server;
        break;
    case Environment::Mmc:
        plan.location = app.mmc_dir;
        plan.flag = app.generate_zip;
        plan.copy_profile_path = app.copy_profile_path;
        break;
    }
    // The default folder is left empty when its path is not text; the user picks one.
    if (plan.location.empty()) return Refusal{"Installation Failed", "No install location is selected"};
    return plan;
}

void run_plan(InstallPlan plan) {
    switch (plan.environment) {
    case Environment::Client:
        actions::client::install(std::move(plan.version), plan.loader_type, std::move(plan.loader),
                                 std::move(plan.location), plan.flag);
        break;
    case Environment::Server:
        // A server installed from the window is never started.
        actions::server::install(std::move(plan.version), plan.loader_type, std::move(plan.loader),
                                 std::move(plan.location), plan.flag);
        break;
    case Environment::Mmc:
        actions::mmc_pack::install(std::move(plan.version), plan.loader_type, std::move(plan.loader),
                                   std::move(plan.location), plan.flag, plan.copy_profile_path);
        break;
    }
}

const char* location_label(const App& app) {
    return app.environment == Environment::Mmc && app.generate_zip ? "Output Location" : "Install Location";
}

bool matches_search(std::string_view id, std::string_view search) {
    if (search.empty()) return true;
    std::string hay, needle;
    for (char c : id) hay += lower(c);
    for (char c : search) needle += lower(c);
    return hay.find(needle) != std::string::npos;
}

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
