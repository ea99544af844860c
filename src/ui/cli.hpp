#pragma once

// The command-line front end: the run of a command line from its arguments to its exit status, and
// the resolvers that turn a subcommand's options into an installation against the version lists.

#include "actions/server.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "ui/cli_command.hpp"
#include "ui/cli_server_run.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::ui::cli {

// The command-line front end: parses argv, runs the subcommand, reports the outcome.
// Returns the process exit status: 0 for help, the version and a run that succeeded; 1 for a run
// that failed; 2 for usage errors; after `server run` whose Java failed, Java's status (S, or
// 128 + N for a signal). An interruption ends the process instead of returning.
int run(int argc, char** argv);

// Before logging starts: -q/--quiet and -v/--verbose among the arguments set the log filter to
// "warn" or "debug", over what BRENMAR_LOG says; -v also asks for full records.
void apply_log_flags(int argc, char** argv);

// What a run of a parsed command tree came to.
struct Outcome {
    // Nothing when nothing was installed (a listing); otherwise what the user does next (empty
    // after running a server).
    std::optional<std::string> next;
    // How the server's Java ended, after `server run`.
    std::optional<actions::server::JavaEnd> java;
};

// Runs what a parsed command tree asks for. Throws InstallerError.
Outcome parse(const CLI::App& app);

// The manifest entries, in manifest order, that the intermediary map can serve for some side.
std::vector<net::manifest::MinecraftVersion>
get_supported_versions(const std::vector<net::manifest::MinecraftVersion>& versions,
                       const net::meta::IntermediaryMap& intermediary);

// The supported version named by "minecraft-version", refusing one that exists only for the other side.
net::manifest::MinecraftVersion get_minecraft_version(const CLI::App& subcommand,
                                                      std::vector<net::manifest::MinecraftVersion> supported,
                                                      net::meta::IntermediaryMap intermediary, bool server);

// The family named by "loader-type", letter case ignored.
net::meta::LoaderType get_loader_type(const CLI::App& subcommand);

// The record named by "loader-version"; "latest" is the list's first record, beta or not.
net::meta::LoaderVersion get_loader_version(const CLI::App& subcommand,
                                            const std::vector<net::meta::LoaderVersion>& versions);

} // namespace brenmar::ui::cli
