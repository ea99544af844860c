#pragma once

// The command line's side of a server's life after its first install: which loader `server run`
// keeps, the plan `--dry-run` prints, and the start of an installed server when the metadata
// servers cannot be reached.

#include "actions/selection.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "net/meta.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenmar::ui::cli {

// Without an explicit --loader-version, `server run` keeps the loader installed for this game
// version and family, so that a restart never changes it; it logs a line when a newer one is
// listed. With one, or when nothing of this game version and family is installed, the
// installation is left as resolved.
void keep_installed_loader(actions::selection::Installation& installation,
                           const std::vector<net::meta::LoaderVersion>& listed, bool loader_given);

// Prints the plan for people, or as one JSON object with json.
void print_plan(const actions::server::InstallPlan& plan, const std::filesystem::path& location, bool json);

// For `server run` whose metadata servers could not be reached (error of kind Unreachable): when
// the folder's record tells a whole installation of what was asked, logs one warning line and
// starts it. nullopt when this does not apply; the caller then reports the error.
std::optional<actions::server::JavaEnd> start_without_network(const CLI::App& server, const InstallerError& error);

} // namespace brenmar::ui::cli
