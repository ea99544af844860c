#pragma once

namespace brenmar::ui::cli {

// The command-line front end: parses argv, runs the subcommand, reports the outcome.
// Returns the process exit status (0, or 2 for usage errors and the bare help).
int run(int argc, char** argv);

} // namespace brenmar::ui::cli
