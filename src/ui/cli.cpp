#include "ui/cli.hpp"

#include "actions/selection.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/client.hpp"
#include "process.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "ui/cli_progress.hpp"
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

// "SIGKILL" for 9; the number alone for a signal without a name.
std::string signal_name(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(signal);
}

void write_stdout(std::string_view text) {
    if (int error = util::write_all_no_sigpipe(STDOUT_FILENO, text)) throw io_error_errno(Io::Writing, "stdout", error);
}

// The closing lines of a subcommand's help.
std::string examples(std::initializer_list<const char*> lines) {
    std::string out = "Examples:";
    for (const char* line : lines)
        out += std::string("\n  brenmar-installer ") + line;
    return out;
}

// Only "true" and "false" are booleans on this command line.
CLI::Validator boolean_value() { return CLI::IsMember(std::vector<std::string>{"true", "false"}); }

CLI::Validator loader_type_value() {
    return CLI::IsMember(std::vector<std::string>{"fabric", "quilt"}, CLI::ignore_case);
}

// A flag without a bound variable (a const description picks CLI11's plain-flag overload).
// A flag takes no value: "--flag=false" is refused rather than counted as given.
CLI::Option* add_flag(CLI::App* app, const std::string& name, const std::string& description) {
    return app->add_flag(name, description)->disable_flag_override();
}

const CLI::Option& option(const CLI::App& app, const std::string& name) { return *app.get_option(name); }

std::string text_value(const CLI::App& app, const std::string& name) { return option(app, name).as<std::string>(); }

bool bool_value(const CLI::App& app, const std::string& name) { return text_value(app, name) == "true"; }

bool flag_value(const CLI::App& app, const std::string& name) { return option(app, name).count() > 0; }

// For scripts: one JSON document on one line.
void write_json(const nlohmann::ordered_json& document) { write_stdout(document.dump() + "\n"); }

void print_game_versions(const std::vector<MinecraftVersion>& supported, actions::selection::TypeFilter types,
                         bool json) {
    std::string out = "Available Minecraft versions:\n\n";
    auto listed = nlohmann::ordered_json::array();
    for (const auto& version : supported) {
        if (!types.keeps(version)) continue;
        out += version.id + " ";
        listed.push_back({{"id", version.id}, {"type", version.type}});
    }
    out += "\n";
    if (json) return write_json({{"versions", std::move(listed)}});
    write_stdout(out);
}

void print_loader_versions(LoaderType type, const std::vector<LoaderVersion>& versions, bool betas, bool json) {
    std::string name = net::meta::loader_display_name(type);
    std::string latest = versions.empty() ? std::string("<not available>") : versions.front().version;
    std::string out = "Latest " + name + " Loader version: " + latest + "\n";
    out += "Available " + name + " Loader versions:\n";
    auto listed = nlohmann::ordered_json::array();
    for (const auto& version : versions) {
        if (!betas && !version.is_stable()) continue;
        out += version.version + " ";
        listed.push_back({{"version", version.version}, {"stable", version.is_stable()}});
    }
    out += "\n";
    if (json) {
        nlohmann::ordered_json document;
        document["loader"] = util::ascii_lower(name);
        document["latest"] =
            versions.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(versions.front().version);
        document["versions"] = std::move(listed);
        return write_json(document);
    }
    write_stdout(out);
}

const std::vector<LoaderVersion>& family_list(const net::meta::LoaderVersionMap& loaders, LoaderType type) {
    static const std::vector<LoaderVersion> none;
    auto it = loaders.find(type);
    return it == loaders.end() ? none : it->second;
}

// The hint that belongs to the error about to be thrown, when it is not one the message gives.
std::string nearest_hint;

// A line for the user just before the error line: the known ids nearest to a value that is not one.
void hint_nearest(const std::string& value, const std::vector<std::string>& ids, const std::string& listing) {
    auto near = text::nearest(value, ids, std::max<std::size_t>(2, value.size() / 2), 3);
    std::string hint;
    if (!near.empty()) {
        hint += "the closest known: ";
        for (std::size_t i = 0; i < near.size(); ++i)
            hint += (i ? ", " : "") + near[i];
        hint += "; ";
    }
    hint += "see `brenmar-installer " + listing + "`";
    nearest_hint = std::move(hint);
}

// Reports a failed run on stderr as its last line, after what the user can try about it (which
// belongs to the error, whatever the log filter), with the log ended before; returns the exit
// status.
int report(std::string_view message, std::string_view hint = {}) {
    // What threads still at work would log, a request being cancelled say, would come after it.
    log::end();
    std::string line;
    if (!hint.empty()) line = "hint: " + std::string(hint) + "\n";
    line += "Failed to load Brenmar Installer CLI: ";
    line += message;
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

// Says how the server's Java failed, as the last line on stderr; returns the status to end with.
int report_java_end(const actions::server::JavaEnd& end) {
    log::end();
    std::string line = end.signal != 0
                           ? fmt::format("Java was ended by signal {} ({})", end.signal, signal_name(end.signal))
                           : fmt::format("Java ended with status {}", end.status);
    line += '\n';
    util::write_all_no_sigpipe(STDERR_FILENO, line);
    return end.exit_status();
}

using LoaderLists = std::map<LoaderType, net::Pending<std::vector<LoaderVersion>>>;

// Starts the documents an installation will read as soon as their URLs are known, without waiting
// for the lists to accept the versions asked for: the version details once the manifest names
// them, the launch documents once the details name them, the loader profile and the profile
// libraries once the game's intermediary id is known. The installation takes them from the run
// where it reads them, so a failure among them is reported there, in its own order; what was
// started for a version the lists then refuse is dropped with the run.
void prefetch_installation(const CLI::App& sub, Environment environment,
                           const net::Pending<net::manifest::VersionManifest>& manifest,
                           const net::Pending<IntermediaryMap>& intermediary, const LoaderLists& lists) {
    const bool server = actions::selection::is_server(environment);
    const bool mmc = environment == Environment::Mmc;
    const std::string id = text_value(sub, "--minecraft-version");
    std::optional<LoaderType> type;
    try {
        type = get_loader_type(sub);
    } catch (const InstallerError&) {
    }
    // `server run` starts an installed server without fetching anything more.
    if (server && sub.got_subcommand("run") && type &&
        actions::server::is_installed(id, *type, text_value(sub, "--dir")))
        return;
    // The game's launch document is named by the id alone.
    if (!server) net::start_fetch(net::manifest::base_launch_json_url(id));

    // The documents named by the game's intermediary id: the bare id when both sides share their
    // mappings, else the id and the side.
    auto start_named = [&](const std::string& game_id) {
        net::start_fetch(net::meta::profile_libraries_url(game_id));
        if (mmc || !type) return;
        std::string loader = text_value(sub, "--loader-version");
        if (loader == "latest") {
            const auto& list = lists.at(*type);
            if (!list.ok() || list.get().empty()) return;
            loader = list.get().front().version;
        }
        net::start_fetch(net::meta::launch_json_url(*type, game_id, loader, server));
    };

    if (!manifest.ok()) return;
    const auto& versions = manifest.get().versions;
    auto version =
        std::find_if(versions.begin(), versions.end(), [&](const MinecraftVersion& v) { return v.id == id; });
    if (version == versions.end()) return;
    auto details = net::manifest::start_version_details(*version);
    // The intermediary list, which came with the manifest, names the id the details will give:
    // those documents need not wait for the details.
    std::optional<std::string> guessed;
    if (intermediary.ok()) {
        const std::string sided = id + "-" + net::manifest::side_name(server);
        if (intermediary.get().contains(id))
            guessed = id;
        else if (intermediary.get().contains(sided))
            guessed = sided;
    }
    if (guessed) start_named(*guessed);
    if (!details.ok()) return;
    if (!server)
        for (const auto& launch : details.get().manifests)
            net::start_fetch(launch.url);
    const std::string game_id = details.get().shared_mappings ? id : id + "-" + net::manifest::side_name(server);
    if (game_id != guessed) start_named(game_id);
}

} // namespace

CLI::App* add_arguments(CLI::App* subcommand) {
    subcommand->add_option("-m,--minecraft-version", "Minecraft version to use")->type_name("VERSION")->required();
    subcommand->add_option("--loader-type", "Loader type to use")
        ->type_name("TYPE")
        ->default_str("fabric")
        ->check(loader_type_value());
    subcommand->add_option("--loader-version", "Loader version to use")->type_name("VERSION")->default_str("latest");
    return subcommand;
}

std::unique_ptr<CLI::App> build_command(std::string program_name) {
    auto app = std::make_unique<CLI::App>("", std::move(program_name));
    // Before the subcommands, which take it over.
    app->formatter(make_formatter());
    app->set_version_flag("-V,--version", std::string("Brenmar Installer ") + VERSION);
    // Taken out of the arguments before they are parsed (take_log_flags); declared for the help.
    add_flag(app.get(), "-q,--quiet", "Only warnings and errors in the log (BRENMAR_LOG=warn)");
    add_flag(app.get(), "-v,--verbose", "Debug lines in the log, every request among them (BRENMAR_LOG=debug)");
    app->require_subcommand(0, 1);

    auto* client = app->add_subcommand("client", "Client installation for the official launcher");
    client->add_option("-d,--dir", "Installation directory")->type_name("DIR")->default_str(dot_minecraft_location());
    client->add_option("-p,--generate-profile", "Whether to generate a launch profile")
        ->type_name("VALUE")
        ->default_str("true")
        ->check(boolean_value());
    add_arguments(client);

    auto* mmc = app->add_subcommand("mmc", "Generate an instance for MultiMC/PrismLauncher");
    mmc->alias("prism");
    mmc->add_option("-d,--dir", "Output directory")->type_name("DIR")->default_str(current_location());
    mmc->add_option("-z,--generate-zip",
                    "Whether to generate an instance zip instead of installing an instance into the directory")
        ->type_name("VALUE")
        ->default_str("true")
        ->check(boolean_value());
    mmc->add_option("-c,--copy-profile-path", "Whether to copy the path of the generated profile to the clipboard")
        ->type_name("VALUE")
        ->default_str("false")
        ->check(boolean_value());
    add_arguments(mmc);

    auto* server = app->add_subcommand("server", "Server installation");
    server->add_option("-d,--dir", "Installation directory")->type_name("DIR")->default_str(server_location());
    add_flag(server, "--download-minecraft", "Whether to download the minecraft server jar");
    add_arguments(server);
    auto* run = server->add_subcommand("run", "Install and run the server");
    run->add_option("--args", "Java arguments to pass to the server (before the server jar)")->type_name("ARGS");
    run->add_option("--java", "The java binary to use to run the server")->type_name("PATH");

    auto* game = app->add_subcommand("game-versions", "List supported game versions");
    add_flag(game, "-s,--show-snapshots", "Include snapshot versions");
    add_flag(game, "--show-historical", "Include historical versions");
    add_flag(game, "--json", "Print the listing as one JSON document");

    auto* loader = app->add_subcommand("loader-versions", "List available loader versions");
    add_flag(loader, "-b,--show-betas", "Include beta versions");
    loader->add_option("--loader-type", "Loader type to use")
        ->type_name("TYPE")
        ->default_str("fabric")
        ->check(loader_type_value());
    add_flag(loader, "--json", "Print the listing as one JSON document");

    client->footer(examples(
        {"client -m 1.20.1", "client -m 1.20.1 --loader-type quilt --loader-version 0.26.0 -d ~/games/mc -p false"}));
    mmc->footer(examples({"mmc -m 1.20.1", "mmc -m b1.7.3 -d ~/instances -z false -c true"}));
    server->footer(examples({"server -m 1.20.1 --download-minecraft",
                             "server -m 1.20.1 -d ~/srv run --java /usr/bin/java --args \"-Xmx2G -Xms1G\""}));
    run->footer(examples({"server -m 1.20.1 -d ~/srv run", "server -m 1.20.1 run --java /usr/bin/java --args -Xmx2G"}));
    game->footer(
        examples({"game-versions", "game-versions --show-snapshots --show-historical", "game-versions --json"}));
    loader->footer(
        examples({"loader-versions", "loader-versions --loader-type quilt --show-betas", "loader-versions --json"}));

    // Set last so the subcommands do not inherit it.
    app->footer("Run without arguments to open the installer window.\n"
                "Subcommands may also be named by a long flag in their place: --client, --mmc (--prism), --server, "
                "--list-game-versions, --list-loader-versions.");
    return app;
}

namespace {

// What a first argument may be besides a subcommand's name, and the name it stands for. The
// hidden spellings are not suggested.
struct Rename {
    const char* from;
    const char* to;
    bool hidden;
};
constexpr Rename RENAMES[] = {
    {"--client", "client", false},
    {"--mmc", "mmc", false},
    {"--prism", "mmc", false},
    {"--server", "server", false},
    {"--list-game-versions", "game-versions", false},
    {"--list-minecraft-versions", "game-versions", true},
    {"minecraft-versions", "game-versions", true},
    {"--list-loader-versions", "loader-versions", false},
};

} // namespace

std::vector<std::string> subcommand_flags() {
    std::vector<std::string> out;
    for (const auto& rename : RENAMES)
        if (!rename.hidden && std::string_view(rename.from).starts_with("--")) out.emplace_back(rename.from);
    return out;
}

std::vector<std::string> normalize_arguments(std::vector<std::string> args) {
    if (args.empty()) return args;
    if (args.front() == "help") {
        // "help [subcommand...]" shows the help of the named subcommand.
        args.erase(args.begin());
        args.push_back("--help");
        return normalize_arguments(std::move(args));
    }
    for (const auto& [from, to, hidden] : RENAMES) {
        if (args.front() == from) {
            args.front() = to;
            break;
        }
    }
    return args;
}

std::vector<MinecraftVersion> get_supported_versions(const std::vector<MinecraftVersion>& versions,
                                                     const IntermediaryMap& intermediary) {
    const actions::selection::Listed listed = [&](const std::string& name) { return intermediary.contains(name); };
    std::vector<MinecraftVersion> supported;
    for (const auto& version : versions)
        if (actions::selection::supported_by_either_side(version.id, listed)) supported.push_back(version);
    return supported;
}

MinecraftVersion get_minecraft_version(const CLI::App& subcommand, std::vector<MinecraftVersion> supported,
                                       IntermediaryMap intermediary, bool server) {
    using actions::selection::Support;
    const std::string value = text_value(subcommand, "--minecraft-version");
    const actions::selection::Listed listed = [&](const std::string& name) { return intermediary.contains(name); };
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
    hint_nearest(value, ids, "game-versions --show-snapshots --show-historical");
    throw InstallerError(actions::selection::unsupported_message(value));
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
    hint_nearest(value, ids, "loader-versions --show-betas --loader-type " + loader_type);
    throw InstallerError("Could not find loader version: " + value);
}

std::vector<std::string> split_java_args(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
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

// `server run`: installs what is missing, then runs the server until it ends.
Outcome run_server(const CLI::App& run, actions::selection::Installation installation) {
    std::optional<std::filesystem::path> java;
    if (flag_value(run, "--java")) java = text_value(run, "--java");
    std::optional<std::vector<std::string>> args;
    if (flag_value(run, "--args")) args = split_java_args(text_value(run, "--args"));
    auto java_end = actions::server::install_and_run(std::move(installation.version), installation.loader_type,
                                                     std::move(installation.loader), std::move(installation.location),
                                                     std::move(java), std::move(args));
    return {std::string(), java_end};
}

Outcome run_installation(const CLI::App& sub, Environment environment, std::vector<MinecraftVersion> supported,
                         IntermediaryMap intermediary, const net::meta::LoaderVersionMap& loaders) {
    ProgressLine progress(log_target(environment));
    auto installation = resolve_installation(sub, environment, std::move(supported), std::move(intermediary), loaders);
    if (environment == Environment::Server && sub.got_subcommand("run"))
        return run_server(*sub.get_subcommand("run"), std::move(installation));
    return {actions::selection::install(std::move(installation)), {}};
}

} // namespace

Outcome parse(const CLI::App& app) {
    // Every document of the run is fetched once, whoever reads it.
    net::FetchScope run;
    auto selected = app.get_subcommands();
    const CLI::App* sub = selected.empty() ? nullptr : selected.front();
    const bool game_versions = sub != nullptr && sub->get_name() == "game-versions";
    if (sub != nullptr && sub->get_name() == "loader-versions") return list_loader_versions(*sub);

    const std::optional<Environment> environment = environment_of(sub);
    if (environment) require_folder(*sub);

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
        std::string hint = nearest_hint.empty() ? hint_for(e.message, FrontEnd::CommandLine) : nearest_hint;
        return report(e.message, hint);
    } catch (const std::exception& e) {
        return report(e.what());
    } catch (...) {
        return report("unknown error");
    }
    return 0;
}

} // namespace brenmar::ui::cli
