#pragma once

// The official launcher's installation: the version documents written into its folder, and the
// launcher profile added or refreshed.

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brenmar::actions::client {

// The message of an installation with a profile into a folder without the launcher's profiles.
inline constexpr std::string_view NO_PROFILES = "Could not find a launcher_profiles json!";

// Installs the two launcher version documents into the launcher's folder and, when asked,
// adds or refreshes the launcher profile. Returns one sentence for the user on what to do next.
// Throws InstallerError.
std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, std::filesystem::path location, bool create_profile);

// Refuses what an installation with a profile into location would refuse about the launcher's
// profiles file, before anything is fetched: none there, one that cannot be read or is no JSON
// object with a "profiles" object, or a profile of the name the game version id and the family
// give that is not an object. Throws InstallerError; reads the file, writes nothing.
void check_profiles(const std::filesystem::path& location, const std::string& game_id, net::meta::LoaderType type);

// Where a new profile's "created" and "lastUsed" times come from, read once for each.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The system's clock, which the program uses.
inline std::chrono::system_clock::time_point system_time() { return std::chrono::system_clock::now(); }

// Adds or refreshes the profile "Brenmar (<Family>) <id>" pointing at version_id. The whole
// read-modify-write holds an exclusive lock on the location folder, so concurrent installations
// into one folder take turns instead of losing each other's profile. Numbers in the file keep
// their exact text.
void update_profiles(const std::filesystem::path& location, const std::string& version_id,
                     const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                     const Clock& clock = system_time);

// An instant as the launcher writes it: YYYY-MM-DDTHH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn"
// when the second has a fraction (the shortest that is exact), then "Z".
std::string format_time(std::chrono::sys_time<std::chrono::nanoseconds> instant);

// "data:image/png;base64," and the distribution icon in Base64 without "=" fill.
std::string icon_data_url();

} // namespace brenmar::actions::client
