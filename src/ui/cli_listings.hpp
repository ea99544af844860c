#pragma once

// The listings of the command line: the supported game versions and a family's loader versions,
// as text or as one JSON document for scripts, on stdout.

#include "actions/selection.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <vector>

namespace brenmar::ui::cli {

// "Available Minecraft versions:" and the ids the filter keeps, in manifest order.
void print_game_versions(const std::vector<net::manifest::MinecraftVersion>& supported,
                         actions::selection::TypeFilter types, bool json);
// The family's latest loader version and the versions listed (the betas too when asked for).
void print_loader_versions(net::meta::LoaderType type, const std::vector<net::meta::LoaderVersion>& versions,
                           bool betas, bool json);
// The family's list among the loader lists; empty when it has none.
const std::vector<net::meta::LoaderVersion>& family_list(const net::meta::LoaderVersionMap& loaders,
                                                         net::meta::LoaderType type);

} // namespace brenmar::ui::cli
