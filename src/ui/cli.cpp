#include "ui/cli.hpp"

#include "actions/selection.hpp"
#include "actions/server.hpp"
#include "actions/server_libraries.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "process.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "ui/cli_command.hpp"
#include "ui/cli_java.hpp"
#include "ui/cli_listings.hpp"
#include "ui/cli_progress.hpp"
#include "ui/cli_server.hpp"
#include "ui/cli_server_run.hpp"
#include "ui/cli_usage.hpp"
#include "ui/hints.hpp"
#include "ui/locations.hpp"
#include "util/fd.hpp"
#include "util/string.hpp"
#include "version.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

namespace brenmar::ui::cli {

using actions::selection::Environment;
using net::manifest::MinecraftVersion;
using net::meta::IntermediaryMap;
using net::meta::LoaderType;
using net::meta::LoaderVersion;

namespace {

// What the user can try about a value that is not a known id: the known ids nearest to it, and the
// listing that shows them all.
std::string nearest_hint(const std::string& value, const std::vector<std::string>& ids, const std::string& listing) {
    auto near = text::nearest(value, ids, std::max<std::size_t>(2, value.size() / 2), 3);
    std::string hint;
    if (!near.empty()) {
        hint += "the closest known: ";
        for (std::size_t i = 0; i < near.size(); ++i)
            hint += (i ? ", " : "") + near[i];
        hint += "; ";
    }
    hint += "see `brenmar-installer " + listing + "`";
    return hint;
}

// An error about a value that is not a known id, with the nearest ones as its hint.
InstallerError unknown_id(std::string message, const std::string& value, const std::vector<std::string>& ids,
                          const std::string& listing) {
    InstallerError e(std::move(message));
    e.hint = nearest_hint(value, ids, listing);
    return e;
}

// Reports a failed run on stderr as its last line, after what the user can try about it (which
// belongs to the error, whatever the log filter), with the log ended before; returns the exit
// status.
int report(std::string_view message, std::string_view hint = {}) {
    // What threads still at work would log, a request being cancelled say, would come after it.
    log::end();
    // Both may quote what a server or a file said: its control characters are written out.
    std::string line;
    if (!hint.empty()) line = "hint: " + text::printable(hint) + "\n";
    line += "Failed to load Brenmar Installer CLI: ";
    line += text::printable(message);
    line += '\n';
    if (util::write_all_no_sigpipe(STDERR_FILENO, line) != 0)
        util::write_all_no_sigpipe(STDERR_FILENO, "Failed to print error!\n");
    return 1;
}

// A usage error on stderr, "error: " and what was wrong, then whose help to read; returns its status.
int usage_error(std::string_view message, const std::string& program, const std::string& command) {
    std::cerr << "error: " << message << "\n" << help_pointer(program, command) << "\n" << std::flush;
    return 2;
}

using LoaderLists = std::map<LoaderType, net::Pending<std::vector<LoaderVersion>>>;

// Starts the documents the installation the subcommand asks for will read, without waiting for
// the lists to accept the versions asked for (actions::selection::prefetch).
void prefetch_installation(const CLI::App& sub, Environment environment,
                           const net::Pending<net::manifest::VersionManifest>& manifest,
                           const net::Pending<IntermediaryMap>& intermediary, const LoaderLists& lists) {
    const std::string id = text_value(sub, "--minecraft-version");
    std::optional<LoaderType> type;
    try {
        type = get_loader_type(sub);
    } catch (const InstallerError&) {
    }
    // The Java a server is started with is chosen by the game's launch document.
    if (actions::selection::is_server(environment) &&
        (sub.got_subcommand("run") || server_java_options(sub).start_script))
        net::start_fetch(net::manifest::base_launch_json_url(id));
    // `server run` starts an installed server without fetching anything more.
    const std::string asked = flag_value(sub, "--loader-version") ? text_value(sub, "--loader-version") : "";
    if (actions::selection::is_server(environment) && sub.got_subcommand("run") && type && asked != "latest" &&
        actions::server::is_installed(id, *type, asked, text_value(sub, "--dir")))
        return;
    auto version = [&]() -> const MinecraftVersion* {
        if (!manifest.ok()) return nullptr;
        const auto& versions = manifest.get().versions;
        auto found =
            std::find_if(versions.begin(), versions.end(), [&](const MinecraftVersion& v) { return v.id == id; });
        return found == versions.end() ? nullptr : &*found;
    };
    auto loader_version = [&]() -> std::optional<std::string> {
        std::string loader = text_value(sub, "--loader-version");
        if (loader != "latest") return loader;
        const auto& list = lists.at(*type);
        if (!list.ok() || list.get().empty()) return std::nullopt;
        return list.get().front().version;
    };
    // The intermediary list, which came with the manifest, is read when it is first asked.
    std::optional<actions::selection::ListedIds> ids;
    const actions::selection::Listed listed = [&](const std::string& name) {
        if (!ids)
            ids = intermediary.ok() ? actions::selection::listed_ids(intermediary.get())
                                    : actions::selection::ListedIds{};
        return ids->contains(name);
    };
    // What the folder's record lists is most likely asked for again.
    if (actions::selection::is_server(environment) && type)
        actions::server_libraries::prefetch_checksums(text_value(sub, "--dir"), net::meta::loader_name(*type), id);
    const bool given = flag_value(sub, "--loader-version") && asked != "latest";
    actions::selection::prefetch(environment, id, type, version, loader_version, listed, given);
}

} // namespace

std::vector<MinecraftVersion> get_supported_versions(const std::vector<MinecraftVersion>& versions,
                                                     const IntermediaryMap& intermediary) {
    const actions::selection::ListedIds ids = actions::selection::listed_ids(intermediary);
    const actions::selection::Listed listed = actions::selection::listed_in(ids);
    std::vector<MinecraftVersion> supported;
    for (const auto& version : versions)
        if (actions::selection::supported_by_either_side(version.id, listed)) supported.push_back(version);
    return supported;
}

MinecraftVersion get_minecraft_version(const CLI::App& subcommand, std::vector<MinecraftVersion> supported,
                                       IntermediaryMap intermediary, bool server) {
    using actions::selection::Support;
    const std::string value = text_value(subcommand, "--minecraft-version");
    const actions::selection::ListedIds listed_ids = actions::selection::listed_ids(intermediary);
    const actions::selection::Listed listed = actions::selection::listed_in(listed_ids);
    for (auto& version : supported) {
        if (version.id != value) continue;
        switch (actions::selection::support(version.id, server, listed)) {
        case Support::Supported:
            return std::move(version);
        case Support::OtherSideOnly:
            throw InstallerError(actions::selection::other_side_only_message(value, server));
        case Support::Unsupported:
            break;
        }
    }
    std::vector<std::string> ids;
    for (const auto& version : supported)
        ids.push_back(version.id);
    throw unknown_id(actions::selection::unsupported_message(value), value, ids,
                     "game-versions --show-snapshots --show-historical");
}

LoaderType get_loader_type(const CLI::App& subcommand) {
    const std::string value = util::ascii_lower(text_value(subcommand, "--loader-type"));
    if (value == "fabric") return LoaderType::Fabric;
    if (value == "quilt") return LoaderType::Quilt;
    throw InstallerError("Unsupported loader type!");
}

LoaderVersion get_loader_version(const CLI::App& subcommand, const std::vector<LoaderVersion>& versions) {
    const std::string value = text_value(subcommand, "--loader-version");
    if (value == "latest") {
        if (versions.empty()) throw InstallerError("Failed to find loader version in list");
        return versions.front();
    }
    std::vector<std::string> ids;
    for (const auto& version : versions) {
        if (version.version == value) return version;
        ids.push_back(version.version);
    }
    const std::string loader_type = util::ascii_lower(text_value(subcommand, "--loader-type"));
    throw unknown_id("Could not find loader version: " + value, value, ids,
                     "loader-versions --show-betas --loader-type " + loader_type);
}

namespace {

// The installation a subcommand asks for; none for the listings.
std::optional<Environment> environment_of(const CLI::App* sub) {
    if (sub == nullptr) return std::nullopt;
    const std::string& name = sub->get_name();
    if (name == "client") return Environment::Client;
    if (name == "server") return Environment::Server;
    if (name == "mmc") return Environment::Mmc;
    return std::nullopt;
}

// The log target whose lines the progress line of an installation shares the terminal with.
const char* log_target(Environment environment) {
    switch (environment) {
    case Environment::Server:
        return log::SERVER;
    case Environment::Mmc:
        return log::MMC_PACK;
    case Environment::Client:
        break;
    }
    return log::CLIENT;
}

Outcome list_loader_versions(const CLI::App& sub) {
    auto loaders = net::meta::fetch_loader_versions();
    auto type = get_loader_type(sub);
    bool betas = flag_value(sub, "--show-betas");
    print_loader_versions(type, family_list(loaders, type), betas, flag_value(sub, "--json"));
    return {};
}

// An empty default is a folder whose path is not text; an installation needs one named.
void require_folder(const CLI::App& sub) {
    if (text_value(sub, "--dir").empty())
        throw InstallerError("The default folder's path is not valid UTF-8 text; choose a folder with -d/--dir");
}

// The lists a run reads, requested together.
struct PendingLists {
    net::Pending<net::manifest::VersionManifest> manifest;
    net::Pending<IntermediaryMap> intermediary;
    // Empty for the game version listing, which reads no loader list.
    LoaderLists loaders;
};

PendingLists start_lists(bool loaders) {
    PendingLists lists{net::manifest::start_versions(), net::meta::start_intermediary_versions(), {}};
    if (loaders)
        for (LoaderType type : net::meta::LOADER_TYPES)
            lists.loaders.emplace(type, net::meta::start_loader_versions_type(type));
    return lists;
}

// Takes the loader lists in the order of the families.
net::meta::LoaderVersionMap take_loader_lists(const LoaderLists& pending) {
    net::meta::LoaderVersionMap loaders;
    for (LoaderType type : net::meta::LOADER_TYPES)
        loaders[type] = pending.at(type).get();
    return loaders;
}

// The installation the subcommand's arguments name, resolved against the lists: the game version,
// the family, the loader version, then the folder and the environment's own options.
actions::selection::Installation resolve_installation(const CLI::App& sub, Environment environment,
                                                      std::vector<MinecraftVersion> supported,
                                                      IntermediaryMap intermediary,
                                                      const net::meta::LoaderVersionMap& loaders) {
    actions::selection::Installation installation;
    installation.environment = environment;
    installation.listed_shared_mappings = actions::selection::listed_shared_mappings(
        text_value(sub, "--minecraft-version"), actions::selection::is_server(environment),
        [&intermediary](const std::string& name) { return intermediary.contains(name); });
    installation.version = get_minecraft_version(sub, std::move(supported), std::move(intermediary),
                                                 actions::selection::is_server(environment));
    installation.loader_type = get_loader_type(sub);
    installation.loader = get_loader_version(sub, family_list(loaders, installation.loader_type));
    installation.location = text_value(sub, "--dir");
    switch (environment) {
    case Environment::Client:
        installation.generate_profile = bool_value(sub, "--generate-profile");
        break;
    case Environment::Server:
        // `server run` installs what it needs whatever this says.
        installation.download_server = flag_value(sub, "--download-minecraft");
        break;
    case Environment::Mmc:
        installation.copy_profile_path = bool_value(sub, "--copy-profile-path");
        installation.generate_zip = bool_value(sub, "--generate-zip");
        break;
    }
    return installation;
}

Outcome run_installation(const CLI::App& sub, Environment environment, std::vector<MinecraftVersion> supported,
                         IntermediaryMap intermediary, const net::meta::LoaderVersionMap& loaders) {
    ProgressLine progress(log_target(environment));
    auto installation = resolve_installation(sub, environment, std::move(supported), std::move(intermediary), loaders);
    const bool run = environment == Environment::Server && sub.got_subcommand("run");
    if (run)
        keep_installed_loader(installation, family_list(loaders, installation.loader_type),
                              flag_value(sub, "--loader-version"));
    if (environment == Environment::Server && flag_value(sub, "--dry-run")) {
        print_plan(actions::server::plan_install(installation.version, installation.loader_type, installation.loader,
                                                 installation.location, run || installation.download_server,
                                                 installation.listed_shared_mappings),
                   installation.location, flag_value(sub, "--json"));
        return {};
    }
    if (run) {
        auto java_end = run_server(*sub.get_subcommand("run"), std::move(installation));
        // The closing lines of an installation only when this run installed.
        if (!java_end.installed_first) return {std::nullopt, java_end};
        return {std::string(), java_end};
    }
    if (environment == Environment::Server && server_java_options(sub).start_script)
        return {install_with_start_files(server_java_options(sub), std::move(installation)), {}};
    return {actions::selection::install(std::move(installation)), {}};
}

} // namespace

namespace {

Outcome parse_online(const CLI::App& app) {
    // Every document of the run is fetched once, whoever reads it.
    net::FetchScope run;
    auto selected = app.get_subcommands();
    const CLI::App* sub = selected.empty() ? nullptr : selected.front();
    const bool game_versions = sub != nullptr && sub->get_name() == "game-versions";
    if (sub != nullptr && sub->get_name() == "loader-versions") {
        net::prepare();
        return list_loader_versions(*sub);
    }
    if (sub != nullptr && sub->get_name() == "java") {
        list_java(*sub);
        return {};
    }

    const std::optional<Environment> environment = environment_of(sub);
    if (environment) {
        require_folder(*sub);
        // A refusal about the user's own files comes before the first request.
        actions::selection::check_before_fetching(
            *environment, text_value(*sub, "--minecraft-version"), get_loader_type(*sub), text_value(*sub, "--dir"),
            *environment == Environment::Client && bool_value(*sub, "--generate-profile"));
    }

    // libcurl loads on a thread while this one reads the trust store; the first request waits for
    // what is left of either.
    net::prepare();
    // The lists are requested together and read in this order, so a failure is reported as if
    // they had been fetched one after another.
    PendingLists lists = start_lists(!game_versions);
    if (environment) prefetch_installation(*sub, *environment, lists.manifest, lists.intermediary, lists.loaders);
    auto manifest = lists.manifest.get();
    auto intermediary = lists.intermediary.get();
    auto supported = get_supported_versions(manifest.versions, intermediary);

    if (game_versions) {
        const actions::selection::TypeFilter types{flag_value(*sub, "--show-snapshots"),
                                                   flag_value(*sub, "--show-historical")};
        print_game_versions(supported, types, flag_value(*sub, "--json"));
        return {};
    }

    auto loaders = take_loader_lists(lists.loaders);
    if (environment)
        return run_installation(*sub, *environment, std::move(supported), std::move(intermediary), loaders);
    return {};
}

} // namespace

Outcome parse(const CLI::App& app) {
    try {
        return parse_online(app);
    } catch (const InstallerError& e) {
        // An installed server still starts when the servers cannot be reached.
        auto selected = app.get_subcommands();
        if (selected.empty() || selected.front()->get_name() != "server") throw;
        if (auto java = start_without_network(*selected.front(), e)) return {std::nullopt, *java};
        throw;
    }
}

void apply_log_flags(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    if (args.empty()) return;
    try {
        // Both at once is refused by the run; the log keeps what the environment says meanwhile.
        if (auto filter = take_log_flags(*build_command("brenmar-installer"), args).filter())
            log::set_command_line_filter(*filter, *filter == "debug");
    } catch (...) {
        // The run itself reports what is wrong with its arguments.
    }
}

int run(int argc, char** argv) {
    std::string program = "brenmar-installer";
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        program = std::filesystem::path(argv[0]).filename().string();
        if (program.empty()) program = argv[0];
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    try {
        auto app = build_command(program);
        const LogFlags log_flags = take_log_flags(*app, args);
        if (log_flags.conflict()) return usage_error(log_flags_conflict(), program, "");
        if (args.empty()) {
            std::cerr << app->help() << std::flush;
            return 2;
        }

        if (auto problem = unknown_help_topic(*app, args))
            return usage_error(problem->message, program, problem->command);
        auto normalized = normalize_arguments(std::move(args));
        if (auto problem = check_usage(*app, normalized))
            return usage_error(problem->message, program, problem->command);
        const std::string command = command_of(*app, normalized);
        // CLI11 takes the arguments last first.
        std::reverse(normalized.begin(), normalized.end());
        try {
            app->parse(normalized);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) {
                app->exit(e); // help or version
                std::cout << std::flush;
                return 0;
            }
            return usage_error(e.what(), program, command);
        }

        Outcome outcome = parse(*app);
        if (outcome.java && outcome.java->interrupted) {
            // Stopped through us: the server has saved and ended; its status is ours.
            process::abandon(outcome.java->exit_status());
        }
        if (outcome.java && outcome.java->exit_status() != 0) return report_java_end(*outcome.java);
        if (auto& next = outcome.next) {
            auto& log = brenmar::log::get(brenmar::log::CLI);
            log.info("Installation complete!");
            log.info("Brenmar has been successfully installed.");
            log.info("Most mods require that you also download the Brenmar Standard Libraries mod and place it in "
                     "your mods folder.");
            log.info("You can find it at {}", settings::companion_url());
            if (!next->empty()) log.info("{}", *next);
        }
    } catch (const InstallerError& e) {
        // What the user can try, as a line of its own just before the error line.
        return report(e.message, hint_for(e, FrontEnd::CommandLine));
    } catch (const std::exception& e) {
        return report(e.what());
    } catch (...) {
        return report("unknown error");
    }
    return 0;
}

} // namespace brenmar::ui::cli
