#pragma once

// Usage errors that say what was wrong: a misspelt option or subcommand with the nearest one, an
// option given to the wrong subcommand, and which subcommand's help to read.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenmar::ui::cli {

struct UsageProblem {
    std::string message; // "unknown option --minecraft-verison; did you mean --minecraft-version?"
    std::string command; // the subcommand the arguments had reached: "client", "server run" or ""
};

// Looks through the arguments (program name left out, long subcommand flags already turned into
// subcommands) for an option or subcommand the command tree does not have where it stands.
std::optional<UsageProblem> check_usage(const CLI::App& app, const std::vector<std::string>& args);

// For "help A B" (as given, before normalize_arguments): the first word that names no subcommand
// where it stands, said as a bare word there would be ("unknown subcommand clinet; did you mean
// client?"), with the help to read; nothing when every word names one.
std::optional<UsageProblem> unknown_help_topic(const CLI::App& app, const std::vector<std::string>& args);

// The subcommands the arguments name, in order ("server run"); "" for none.
std::string command_of(const CLI::App& app, const std::vector<std::string>& args);

// "Run 'brenmar-installer client --help' for more information." (program is the name the
// program was started under; no command at the top).
std::string help_pointer(const std::string& program, const std::string& command);

// Which of -q/--quiet and -v/--verbose the arguments hold.
struct LogFlags {
    bool quiet = false, verbose = false;
    // Both at once: a usage error.
    bool conflict() const { return quiet && verbose; }
    // The log filter they spell: "warn" or "debug"; nothing when neither or both were given.
    std::optional<std::string> filter() const;
};

// "-q/--quiet and -v/--verbose cannot be used together".
std::string log_flags_conflict();

// Takes -q/--quiet and -v/--verbose out of the arguments (program name left out) wherever they
// stand before "--", unless they are another option's value, and says which were there.
LogFlags take_log_flags(const CLI::App& app, std::vector<std::string>& args);

} // namespace brenmar::ui::cli
