#pragma once

// An instance's game patch (patches/net.minecraft.json), made from the game's launch document in
// named steps, and the layout of the instance's JSON files.

#include <nlohmann/json.hpp>

#include <string>

namespace brenmar::actions::mmc_pack {

// The game patch built from a game launch document already at hand (what get_mmc_launch_json
// does after fetching). Libraries without a text "name" are left out with a warning. Throws
// InstallerError when the document lacks what the patch needs.
std::string make_game_patch(const nlohmann::ordered_json& launch, const std::string& version_id,
                            const std::string& lwjgl_version);

// The text of an instance's JSON file: indented by two spaces, as the launchers write theirs.
// Throws InstallerError for a value that cannot be written (text that is not UTF-8).
std::string dump_pretty(const nlohmann::ordered_json& value);

} // namespace brenmar::actions::mmc_pack
