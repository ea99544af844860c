#pragma once

// What may be installed and how, decided once for both front ends: which game versions a side can
// take (and the messages of a refusal), which versions a listing shows, and which action installs
// for each kind of installation.

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace brenmar::actions::selection {

// The kind of installation: the official launcher, a dedicated server or a MultiMC/PrismLauncher
// instance.
enum class Environment { Client, Server, Mmc };

// Whether the environment installs the game's server side; an instance plays the client's.
inline bool is_server(Environment environment) { return environment == Environment::Server; }

// Whether an intermediary name (a game id, or a game id followed by "-client" or "-server") is known.
using Listed = std::function<bool(const std::string& name)>;

// What the intermediary names say about a game version for one side.
enum class Support {
    Supported,     // the plain id, or the id with this side's suffix
    OtherSideOnly, // only the id with the other side's suffix
    Unsupported,   // none of them
};
Support support(const std::string& id, bool server, const Listed& listed);

// Whether either side can take the game version: what the command line calls supported.
bool supported_by_either_side(const std::string& id, const Listed& listed);

// "Cannot install ID for the SIDE! This version is OTHER-only!"
std::string other_side_only_message(const std::string& id, bool server);
// "Could not find Minecraft version ID among supported versions!"
std::string unsupported_message(const std::string& id);

// The snapshot and historical toggles over the types of game versions.
struct TypeFilter {
    bool snapshots = false;
    bool historical = false;
    // Releases always; snapshots and historical types when asked for; with both, every type
    // ("pending" among them).
    bool keeps(const net::manifest::MinecraftVersion& version) const;
};

// One installation, with its inputs chosen; only the options of its environment are read.
struct Installation {
    Environment environment = Environment::Client;
    net::manifest::MinecraftVersion version;
    net::meta::LoaderType loader_type = net::meta::LoaderType::Fabric;
    net::meta::LoaderVersion loader;
    std::filesystem::path location;
    // Client: add or refresh the launcher profile.
    bool generate_profile = false;
    // Server: download the game's server jar.
    bool download_server = false;
    // Mmc: write a zip archive rather than an instance folder.
    bool generate_zip = false;
    // Mmc: copy the instance's path to the clipboard.
    bool copy_profile_path = false;
};

// Runs the environment's action on the calling thread; never starts a server. Returns the
// action's sentence on where things went and what to do next. Throws InstallerError.
std::string install(Installation installation);

} // namespace brenmar::actions::selection
