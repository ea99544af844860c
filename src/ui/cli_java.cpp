/*
 * Finds the Java installations on the machine, shows them as text or JSON, and picks the one a
 * Minecraft server starts with. list_java gathers what was found into a JavaListing, hands it to
 * one of the two renderers and writes the result to stdout in one piece. For the server, the
 * parsed options become a ServerJava, from which a Java is chosen before the installation; the
 * major that Java had to meet is recorded afterwards, together with any start files.
 * offline_server_java later works from that record instead of fetching the need again.
 */
#include "ui/cli_java.hpp"

#include "actions/paths.hpp"
#include "actions/server.hpp"
#include "actions/server_scripts.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "text.hpp"
#include "ui/cli_command.hpp"
#include "ui/cli_listings.hpp"
#include "ui/cli_server_run.hpp"
#include "util/fd.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace brenmar::ui::cli {

namespace {

using actions::java::Installation;

std::string shown(const std::filesystem::path& path) { return actions::java::shown_path(path.native()); }

// Matches by home folder, and only when the choice suits: a choice may carry a Java that is too
// old, and that one must not be marked as the one to start.
bool is_chosen(const JavaListing& listing, const Installation& java) {
    return listing.choice && listing.choice->java && listing.choice->suits && listing.choice->java->home == java.home;
}

// Characters of valid UTF-8 text, for lining up columns.
std::size_t characters(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "é", two bytes
    // long, counts as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// A major of 0 stands for unknown here, as it does in the JSON listing, where it becomes null.
std::string major_text(const Installation& java) { return java.major == 0 ? "?" : std::to_string(java.major); }

} // namespace

std::string java_listing_text(const JavaListing& listing, const actions::java::System& system) {
    std::string out;
    if (listing.found.empty()) {
        out = "No Java installation was found.\n";
    } else {
        // The widths are measured on the text as printed, so shown() has to be applied here just
        // as in the loop below. Each width is then at least as large as every entry's own, and the
        // unsigned subtractions that compute the padding cannot wrap.
        std::size_t path_width = 0, vendor_width = 0;
        for (const Installation& java : listing.found) {
            path_width = std::max(path_width, characters(shown(java.home)));
            vendor_width = std::max(vendor_width, characters(java.vendor));
        }
        out = "Java installations found (path, major, vendor, where):\n";
        for (const Installation& java : listing.found) {
            std::string home = shown(java.home);
            std::string line = is_chosen(listing, java) ? "* " : "  ";
            line += home + std::string(path_width - characters(home), ' ');
            // Right-aligned in three columns, so that 8 and 17 line up on their last digit.
            line += fmt::format("  {:>3}  ", major_text(java));
            line += java.vendor + std::string(vendor_width - characters(java.vendor), ' ');
            line += "  " + std::string(actions::java::source_name(java.source));
            // An unknown major takes part as 0, so it reads "too old" for any need above 0.
            if (listing.choice) line += java.major >= listing.choice->needed ? "  can run it" : "  too old";
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + "\n";
        }
    }
    // Also reached when nothing was found, so the refusal then follows the "No Java installation
    // was found" line.
    if (listing.choice && listing.game_id) {
        const auto& choice = *listing.choice;
        out += fmt::format("Minecraft {} needs Java {} or newer. ", *listing.game_id, choice.needed);
        // Both tests matter: a choice can hold a Java that does not suit, and then the refusal is
        // printed instead of its path.
        if (choice.suits && choice.java)
            out += "server run would start " + shown(choice.java->program) + " (marked *).\n";
        else
            out += "server run would refuse: " + actions::java::refusal(choice, *listing.game_id, system) + "\n";
    }
    return out;
}

nlohmann::ordered_json java_listing_json(const JavaListing& listing) {
    auto list = nlohmann::ordered_json::array();
    for (const Installation& java : listing.found) {
        nlohmann::ordered_json entry;
        // Paths may hold bytes that are not valid UTF-8, while JSON strings must be UTF-8, hence
        // the conversion.
        entry["path"] = text::lossy_utf8(java.home.string());
        entry["program"] = text::lossy_utf8(java.program.string());
        // A default-constructed JSON value is null; both arms are wrapped so that the conditional
        // has a single type.
        entry["major"] = java.major == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(java.major);
        entry["version"] = java.version;
        entry["vendor"] = java.vendor;
        entry["source"] = actions::java::source_name(java.source);
        entry["probed"] = java.probed;
        if (listing.choice) {
            entry["suits"] = java.major >= listing.choice->needed;
            entry["chosen"] = is_chosen(listing, java);
        }
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["java"] = std::move(list);
    if (listing.choice && listing.game_id) {
        const auto& choice = *listing.choice;
        // The list of pairs, each starting with a string, becomes a JSON object, and its keys keep
        // this order because the type is ordered_json.
        document["minecraft"] = {{"version", *listing.game_id},
                                 {"needs", choice.needed},
                                 {"chosen", choice.suits && choice.java
                                                ? nlohmann::ordered_json(text::lossy_utf8(choice.java->home.string()))
                                                : nlohmann::ordered_json()}};
    }
    return document;
}

namespace {

// A flag that takes no value (a const description picks CLI11's plain-flag overload).
void add_flag(CLI::App* app, const std::string& name, const std::string& description) {
    // Without the override switched off, CLI11 would accept a value such as --json=false; now that
    // is a parse error.
    app->add_flag(name, description)->disable_flag_override();
}

} // namespace

void add_java_command(CLI::App* app) {
    auto* java = app->add_subcommand("java", "List the Java installations found for running a server");
    java->add_option("-m,--minecraft-version", "Also show which can run this Minecraft version")->type_name("VERSION");
    add_flag(java, "--json", "Print the listing as one JSON document");
    java->footer("Examples:\n  brenmar-installer java\n  brenmar-installer java -m 1.20.1\n"
                 "  brenmar-installer java -m 1.20.1 --json");
}

// server_java_options looks these options up by name, so a renamed option has to be renamed there
// too.
void add_server_java_options(CLI::App* server, CLI::App* run) {
    add_flag(server, "--start-script", "Also write start.sh, which starts the server as run would");
    add_flag(server, "--systemd-unit", "Also write start.sh and brenmar-server.service, a systemd unit that runs it");
    server->add_option("--java", "The java binary for the start script (and run)")->type_name("PATH");
    server->add_option("--args", "Java arguments for the start script (and run)")->type_name("ARGS");
    add_flag(server, "--ignore-java-version", "Use a Java too old for the Minecraft version anyway");
    add_flag(run, "--ignore-java-version", "Start a Java too old for the Minecraft version anyway");
}

void list_java(const CLI::App& java) {
    JavaListing listing;
    std::optional<net::manifest::MinecraftVersion> version;
    // The manifest is fetched only with -m; a plain listing skips this lookup. An id must match
    // exactly, and an unknown one throws before anything is printed.
    if (flag_value(java, "--minecraft-version")) {
        const std::string id = text_value(java, "--minecraft-version");
        auto manifest = net::manifest::fetch_versions();
        auto found = std::find_if(manifest.versions.begin(), manifest.versions.end(),
                                  [&](const net::manifest::MinecraftVersion& v) { return v.id == id; });
        if (found == manifest.versions.end())
            throw InstallerError(
                fmt::format("Minecraft version {} is not in the version manifest; see `brenmar-installer "
                            "game-versions --show-snapshots --show-historical`",
                            id));
        // Copied out, because the manifest ends with this block while the version is needed
        // further down.
        version = *found;
    }
    // The 0 is only a filler: without a version no choice is made and the value is never read.
    const int needed = version ? actions::java::fetch_needed_major(*version) : 0;
    const auto search = actions::java::search_from_environment(std::nullopt);
    auto own = actions::java::find_own(search);
    auto installed = actions::java::find_installed(search, own);
    // The listing takes copies, since choose_from below is given the two vectors by move. This
    // order has to stay.
    listing.found = own;
    listing.found.insert(listing.found.end(), installed.begin(), installed.end());
    if (version) {
        listing.game_id = version->id;
        listing.choice = actions::java::choose_from(std::move(own), std::move(installed), needed);
    }
    // With error_handler_t::replace, invalid UTF-8 in a field that was not converted, such as the
    // vendor, becomes a replacement character; the default handler would throw. The -1 keeps the
    // document on one line.
    std::string out = flag_value(java, "--json")
                          ? text::json_without_controls(java_listing_json(listing).dump(
                                -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
                                "\n"
                          : java_listing_text(listing, actions::java::read_os_release());
    // A non-zero result is an errno value and is reported as an InstallerError.
    if (int error = util::write_all_no_sigpipe(STDOUT_FILENO, out)) throw io_error_errno(Io::Writing, "stdout", error);
}

ServerJava server_java_options(const CLI::App& server) {
    ServerJava options;
    // Overwrites only what the given command sets, so the order of the two calls below decides
    // precedence: `server --java A run --java B` gives B, while an --args set only on server
    // survives. ignore_version is only ever switched on, so giving it in either place is enough.
    auto read = [&](const CLI::App& app) {
        if (flag_value(app, "--java")) options.java = text_value(app, "--java");
        if (flag_value(app, "--args")) options.args = split_java_args(text_value(app, "--args"));
        if (flag_value(app, "--ignore-java-version")) options.ignore_version = true;
    };
    read(server);
    if (server.got_subcommand("run")) read(*server.get_subcommand("run"));
    // The unit has to switch on start_script as well, because after_install checks only
    // start_script before writing any files.
    options.unit = flag_value(server, "--systemd-unit");
    options.start_script = options.unit || flag_value(server, "--start-script");
    return options;
}

// for_server passes the needed major back through the pointer. It is kept beside the Java so that
// after_install can record it for offline_server_java.
ServerJavaChoice choose_server_java(const actions::selection::Installation& installation, const ServerJava& options) {
    ServerJavaChoice chosen;
    chosen.java = actions::java::for_server(installation.version, actions::java::search_from_environment(options.java),
                                            options.ignore_version, &chosen.needed);
    return chosen;
}

namespace {

void write_start_files(const actions::selection::Installation& installation, const actions::java::Installation& java,
                       const ServerJava& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // canonical fails on a folder that does not exist, so this can run only after the
    // installation. It yields an absolute path with symbolic links resolved, which the launch
    // jar's path is built on.
    const fs::path folder = fs::canonical(installation.location, ec);
    if (ec) throw io_error(Io::Resolving, installation.location, ec);
    actions::server_scripts::Server server;
    server.folder = folder;
    // Unlike canonical, absolute leaves symbolic links in the Java path as they are.
    server.java = fs::absolute(java.program, ec);
    server.args = options.args.value_or(std::vector<std::string>{});
    server.launch_jar = folder / actions::server::launch_jar_name(installation.loader_type);
    server.description =
        fmt::format("Minecraft {} server with {} Loader {}", installation.version.id,
                    net::meta::loader_display_name(installation.loader_type), installation.loader.version);
    actions::server_scripts::write(server, options.unit);
}

} // namespace

void after_install(const actions::selection::Installation& installation, const ServerJavaChoice& chosen,
                   const ServerJava& options) {
    // Recorded whether or not start files were asked for, since a later offline start looks the
    // need up here.
    actions::java::remember_need(installation.location, installation.version.id, chosen.needed);
    if (options.start_script) write_start_files(installation, chosen.java, options);
}

std::filesystem::path offline_server_java(const ServerJava& options, std::string_view game_id,
                                          const std::filesystem::path& location) {
    auto needed = actions::java::remembered_need(location, game_id);
    if (!needed)
        log::get(log::SERVER)
            .warn("The install record does not say which Java Minecraft {} needs: taking the first Java found",
                  game_id);
    // With no recorded need, OLDEST_MAJOR serves as the lower bound. The result still goes through
    // require, which throws the refusal or, depending on ignore_version, lets a Java that is too
    // old pass.
    auto choice = actions::java::choose(actions::java::search_from_environment(options.java),
                                        needed.value_or(actions::java::OLDEST_MAJOR));
    return actions::java::require(choice, game_id, options.ignore_version).program;
}

std::string install_with_start_files(const ServerJava& options, actions::selection::Installation installation) {
    const ServerJavaChoice chosen = choose_server_java(installation, options);
    // install consumes its argument, but after_install still needs the location, version and
    // loader, hence the copy. If install throws, neither the need nor any start file is written.
    const actions::selection::Installation kept = installation;
    std::string next = actions::selection::install(std::move(installation));
    after_install(kept, chosen, options);
    return next;
}

} // namespace brenmar::ui::cli
