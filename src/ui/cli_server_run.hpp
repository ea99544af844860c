#pragma once

// `server run` on the command line: the Java arguments read from their option, the server
// installed when needed and run, and how its Java ended said as the last line.

#include "actions/selection.hpp"
#include "actions/server.hpp"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace brenmar::ui::cli {

// Java arguments from one text, cut at every single space (two spaces give an empty piece).
std::vector<std::string> split_java_args(std::string_view text);

// Installs what is missing for the parsed `server run` subcommand, then runs the server until it
// ends. Throws InstallerError.
actions::server::JavaEnd run_server(const CLI::App& run, actions::selection::Installation installation);

// Says how the server's Java failed, as the last line on stderr; returns the status to end with.
int report_java_end(const actions::server::JavaEnd& end);

} // namespace brenmar::ui::cli
