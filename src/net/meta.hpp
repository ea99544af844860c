#pragma once

// The loader metadata: the intermediary list, the loader versions, and the loader documents.

#include "errors.hpp"
#include "net/manifest.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brenmar::net::meta {

enum class LoaderType { Fabric, Quilt };

inline constexpr LoaderType LOADER_TYPES[] = {LoaderType::Fabric, LoaderType::Quilt};

// "fabric" / "quilt": metadata paths and the command line.
const char* loader_name(LoaderType type);
// "fabric-loader" / "quilt-loader": the loader list path word.
const char* loader_list_path(LoaderType type);
// "Fabric" / "Quilt".
const char* loader_display_name(LoaderType type);
// "net.fabricmc.fabric-loader" / "org.quiltmc.quilt-loader".
const char* loader_component_id(LoaderType type);

struct LoaderVersion {
    std::string version;
    bool stable = false;
    std::string maven;
    std::string separator;
    std::int32_t build = 0;

    // True when the version text has no "-".
    bool is_stable() const;
};

struct IntermediaryVersion {
    std::string version;
    bool stable = false;
    std::string maven;
};

struct ProfileJsonLibrary {
    std::string name;
    std::string url;
};

using IntermediaryMap = std::unordered_map<std::string, IntermediaryVersion>;
using LoaderVersionMap = std::map<LoaderType, std::vector<LoaderVersion>>;

// Keyed by "version"; of two entries with the same version the later one stays.
IntermediaryMap fetch_intermediary_versions();
Pending<IntermediaryMap> start_intermediary_versions();
// Both families, requested together; either failing fails the whole listing, Fabric's failure
// first when both fail.
LoaderVersionMap fetch_loader_versions();
Pending<LoaderVersionMap> start_loader_versions();
// One family's list in server order (newest first).
std::vector<LoaderVersion> fetch_loader_versions_type(LoaderType type);
Pending<std::vector<LoaderVersion>> start_loader_versions_type(LoaderType type);
// The extra libraries of an intermediary game id ("1.20.1", "b1.7.3-client").
std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::string& game_id);
std::string profile_libraries_url(const std::string& game_id);
// Where the loader launch document of fetch_launch_json is, for an intermediary game id.
std::string launch_json_url(LoaderType type, const std::string& game_id, const std::string& loader_version,
                            bool server);

// The loader launch document for a side: (its "id", the document with intermediary libraries
// renamed to the distribution's coordinates and maven URL, and the profile libraries appended).
// Elements of "libraries" that are not objects with a text "name" are left as they are.
std::pair<std::string, nlohmann::ordered_json>
fetch_launch_json(const manifest::MinecraftVersion& version, LoaderType type, const LoaderVersion& loader, bool server);
// The same for an intermediary game id already known ("1.20.1", "b1.7.3-server"): the version
// details are not read.
std::pair<std::string, nlohmann::ordered_json> fetch_launch_json(const std::string& game_id, LoaderType type,
                                                                 const LoaderVersion& loader, bool server);

} // namespace brenmar::net::meta
