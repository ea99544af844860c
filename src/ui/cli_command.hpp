#pragma once

// The command tree and its spellings: the subcommands and options with their help, the other
// names a subcommand may go by, the help's layout, and reading the options of a parsed tree.

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace brenmar::ui::cli {

// The command tree; the "dir" defaults are computed now so help shows the real folders.
// program_name is what usage lines show.
std::unique_ptr<CLI::App> build_command(std::string program_name);

// Appends the shared installation arguments (minecraft-version, loader-type, loader-version).
CLI::App* add_arguments(CLI::App* subcommand);

// The process arguments after the program name, in the form the parser takes: a first argument
// that names a subcommand by its long flag (--client, --prism, ...), by a hidden alias, or
// through "help" is rewritten to the subcommand's own name.
std::vector<std::string> normalize_arguments(std::vector<std::string> args);

// The long flags that name a subcommand in its place, as help lists them: --client, --mmc, ...
std::vector<std::string> subcommand_flags();

// The help's layout: the usage line also shows the required options ("-m VERSION").
std::shared_ptr<CLI::Formatter> make_formatter();

// The value of the option spelt name ("--dir") of a parsed subcommand, as text.
std::string text_value(const CLI::App& app, const std::string& name);
// Whether that option's value is "true".
bool bool_value(const CLI::App& app, const std::string& name);
// Whether the flag spelt name was given.
bool flag_value(const CLI::App& app, const std::string& name);

} // namespace brenmar::ui::cli
