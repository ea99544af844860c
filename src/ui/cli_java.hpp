#pragma once

// The command line's Java: `brenmar-installer java`, which lists the Java installations found
// and, with a game version, which of them can run it and which `server run` would start; and the
// server's Java options, the choice before an installation and the start script after it.

#include "actions/java.hpp"
#include "actions/selection.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenmar::ui::cli {

// What the listing shows: everything found, and for a game version the choice among it.
struct JavaListing {
    std::vector<actions::java::Installation> found; // own choices first, then the others
    std::optional<std::string> game_id;             // with -m
    std::optional<actions::java::Choice> choice;    // with -m
};

// The listing for people: one line per installation (path, major, vendor, where it was found),
// with -m whether each can run the game and, marked, the one `server run` would choose; then a
// line with that choice or the refusal `server run` would give.
std::string java_listing_text(const JavaListing& listing, const actions::java::System& system);

// The same for scripts: {"java":[{"path","program","major","version","vendor","source","probed"
// (,"suits","chosen")}], with -m also "minecraft":{"version","needs","chosen"}}; an unknown
// major is null, so is a choice of none.
nlohmann::ordered_json java_listing_json(const JavaListing& listing);

// Adds the `java` subcommand, and the server's Java options to `server` and `server run`.
void add_java_command(CLI::App* app);
void add_server_java_options(CLI::App* server, CLI::App* run);

// Prints the listing the parsed `java` subcommand asks for. Throws InstallerError.
void list_java(const CLI::App& java);

// The server's Java options as the parsed `server` subcommand gives them, those of `run` over its
// own.
struct ServerJava {
    std::optional<std::string> java;
    std::optional<std::vector<std::string>> args;
    bool ignore_version = false;
    bool start_script = false; // --start-script, or --systemd-unit
    bool unit = false;
};
ServerJava server_java_options(const CLI::App& server);

// The Java to run the installation's server with, chosen (and logged) before anything is
// installed, and the major the game needs; throws the refusal as InstallerError.
struct ServerJavaChoice {
    actions::java::Installation java;
    int needed = actions::java::OLDEST_MAJOR;
};
ServerJavaChoice choose_server_java(const actions::selection::Installation& installation, const ServerJava& options);

// Once the server is installed: notes the need in its record and, when asked for, writes start.sh
// (and with the unit, brenmar-server.service).
void after_install(const actions::selection::Installation& installation, const ServerJavaChoice& chosen,
                   const ServerJava& options);

// The Java for an installed server started without the network: the need its record keeps (any
// Java, with a warning, when it keeps none), chosen and refused as with the network.
std::filesystem::path offline_server_java(const ServerJava& options, std::string_view game_id,
                                          const std::filesystem::path& location);

// `server` without `run` but with --start-script or --systemd-unit: the Java chosen first, then
// the installation, then the files. Returns the installation's sentence on what to do next.
std::string install_with_start_files(const ServerJava& options, actions::selection::Installation installation);

} // namespace brenmar::ui::cli
