#pragma once

// Shell completion for zsh and fish, written from the command tree itself, so that a subcommand
// or an option added to the tree is completed without anyone writing it twice.

#include <CLI/CLI.hpp>

#include <string>

namespace brenmar::ui::cli {

// The zsh completion function (a file named _brenmar-installer on $fpath) for the tree.
std::string zsh_completion(CLI::App& tree);

// The fish completions (brenmar-installer.fish in a vendor_completions.d folder) for the tree.
std::string fish_completion(CLI::App& tree);

} // namespace brenmar::ui::cli
