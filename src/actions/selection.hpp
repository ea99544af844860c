#pragma once

// What may be installed and how, decided once for both front ends: which game versions a side can
// take (and the messages of a refusal), which versions a listing shows, which action installs for
// each kind of installation, and which documents an installation reads, so they can be requested
// early.

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace brenmar::actions::selection {

// The kind of installation: the official launcher, a dedicated server or a MultiMC/PrismLauncher
// instance.
enum class Environment { Client, Server, Mmc };

// Whether the environment installs the game's server side; an instance plays the client's.
inline bool is_server(Environment environment) { return environment == Environment::Server; }

// Whether an intermediary name (a game id, or a game id followed by "-client" or "-server") is known.
using Listed = std::function<bool(const std::string& name)>;

// The intermediary names the metadata lists, as both front ends keep them.
using ListedIds = std::unordered_set<std::string>;
// The names of the metadata's intermediary list.
ListedIds listed_ids(const net::meta::IntermediaryMap& intermediary);
// Whether a name is among ids, which must outlive the result.
Listed listed_in(const ListedIds& ids);

// What the intermediary names say about a game version for one side.
enum class Support {
    Supported,     // the plain id, or the id with this side's suffix
    OtherSideOnly, // only the id with the other side's suffix
    Unsupported,   // none of them
};
Support support(const std::string& id, bool server, const Listed& listed);

// What the intermediary names tell of a game version's mappings for one side, before its details
// do: true when they hold the plain id and not the side's, false the other way round; nothing when
// they hold both or neither.
std::optional<bool> listed_shared_mappings(const std::string& id, bool server, const Listed& listed);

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
    // Server: the game's mappings as the intermediary list tells them (listed_shared_mappings),
    // when it was read; the libraries then need not wait for the version details.
    std::optional<bool> listed_shared_mappings;
    // Mmc: write a zip archive rather than an instance folder.
    bool generate_zip = false;
    // Mmc: copy the instance's path to the clipboard.
    bool copy_profile_path = false;
};

// Runs the environment's action on the calling thread; never starts a server. Returns the
// action's sentence on where things went and what to do next. Throws InstallerError.
std::string install(Installation installation);

// Refuses, before anything is fetched, what the installation would refuse about the user's files
// whatever the metadata says: for a client install with a profile, a launcher profiles file it
// could not update (client::check_profiles). id is the game version asked for. Throws
// InstallerError.
void check_before_fetching(Environment environment, const std::string& id, net::meta::LoaderType type,
                           const std::filesystem::path& location, bool generate_profile);
// The same for an installation whose inputs are chosen.
void check_before_fetching(const Installation& installation);

// The manifest's entry of the game version an installation asks for, once the manifest is read;
// null when it names none.
using VersionOf = std::function<const net::manifest::MinecraftVersion*()>;
// The loader version an installation will use, once it is known; nothing when it is not.
using LoaderVersionOf = std::function<std::optional<std::string>()>;

// Starts the documents an installation of game version `id` will read, as soon as their URLs are
// known: the game's launch document at once, the version details once the manifest names them,
// the launch documents once the details name them, the loader profile and the profile libraries
// once the game's intermediary id is known: from `listed` (when given) before the details arrive,
// else from the details. The installation takes them from the run (net::FetchScope) where it
// reads them, so a failure among them is reported there, in its own order; what was started for
// an installation that does not happen is dropped with the run. type is the family when it is
// known; version, loader_version and listed are asked only when their answer is needed, so each
// request starts without waiting for what it does not need. With loader_given (loader_version
// answers at once: the user named the version), the loader profile and the profile libraries of
// both intermediary ids the side may use are requested at once, before the manifest answers.
void prefetch(Environment environment, const std::string& id, std::optional<net::meta::LoaderType> type,
              const VersionOf& version, const LoaderVersionOf& loader_version, const Listed& listed = {},
              bool loader_given = false);
// The same for an installation whose inputs are chosen.
void prefetch(const Installation& installation);

} // namespace brenmar::actions::selection
