/*
 * Fetches the loader metadata and prepares a loader's launch document for one side of a game
 * version. Lists come through decoders shared by the blocking and the pending functions, and
 * intermediary entries are then indexed by version. The launch document stays raw JSON, so members
 * this code does not know survive; only its library list is rewritten and extended. The game id
 * used in those URLs is the intermediary one, which can differ per side, and one overload derives
 * it from the version's details before calling the other.
 */
#include "net/meta.hpp"

#include "net/decode.hpp"
#include "net/http.hpp"
#include "net/json_fetch.hpp"
#include "settings.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

namespace brenmar::net::meta {

namespace {

using decode::Value;

// These coordinates stop before the version, so replacing one by another keeps the ":version" that
// follows.
constexpr std::string_view INTERMEDIARY_PREFIX = "net.brenmarmc:solvane-intermediary";
constexpr std::string_view FABRIC_INTERMEDIARY = "net.fabricmc:intermediary";
constexpr std::string_view QUILT_HASHED = "org.quiltmc:hashed";

LoaderVersion read_loader_version(const Value& v) {
    LoaderVersion l;
    l.version = v.field("version").string();
    l.stable = v.field("stable").boolean();
    l.maven = v.field("maven").string();
    l.separator = v.field("separator").string();
    l.build = v.field("build").i32();
    return l;
}

IntermediaryVersion read_intermediary(const Value& v) {
    IntermediaryVersion i;
    i.version = v.field("version").string();
    i.stable = v.field("stable").boolean();
    i.maven = v.field("maven").string();
    return i;
}

ProfileJsonLibrary read_profile_library(const Value& v) {
    ProfileJsonLibrary p;
    p.name = v.field("name").string();
    p.url = v.field("url").string();
    return p;
}

// The path is appended as given. Callers escape variable parts themselves, as
// profile_libraries_url does, because escaping here would also hit the separating slashes.
std::string versions_url(std::string_view path) { return settings::meta_url() + "/v3/versions/" + std::string(path); }

} // namespace

// This and the three functions below test for Fabric and treat every other value as Quilt, so a
// new enumerator needs a branch in each of them.
const char* loader_name(LoaderType t) { return t == LoaderType::Fabric ? "fabric" : "quilt"; }
const char* loader_list_path(LoaderType t) { return t == LoaderType::Fabric ? "fabric-loader" : "quilt-loader"; }
const char* loader_display_name(LoaderType t) { return t == LoaderType::Fabric ? "Fabric" : "Quilt"; }
const char* loader_component_id(LoaderType t) {
    return t == LoaderType::Fabric ? "net.fabricmc.fabric-loader" : "org.quiltmc.quilt-loader";
}

// Decided by the version text alone, without the "stable" field: "0.15.0" is stable,
// "0.15.0-beta.1" is not.
bool LoaderVersion::is_stable() const { return version.find('-') == std::string::npos; }

namespace {

IntermediaryMap intermediary_map(std::vector<IntermediaryVersion> list) {
    IntermediaryMap map;
    map.reserve(list.size());
    // A later entry with the same version replaces an earlier one.
    for (IntermediaryVersion& entry : list) {
        // The key is copied out first because the entry, its own version text included, is moved
        // into the map in the next statement.
        std::string key = entry.version;
        map.insert_or_assign(std::move(key), std::move(entry));
    }
    return map;
}

std::vector<IntermediaryVersion> read_intermediary_list(const Value& v) { return v.array(read_intermediary); }
std::vector<LoaderVersion> read_loader_list(const Value& v) { return v.array(read_loader_version); }

} // namespace

IntermediaryMap fetch_intermediary_versions() {
    return intermediary_map(fetch_record(versions_url("intermediary"), read_intermediary_list));
}

Pending<IntermediaryMap> start_intermediary_versions() {
    // The request starts now, but the map is built by the first get(). The pending list is shared
    // and const, so the entries are copied into the map, not moved.
    return start_record(versions_url("intermediary"), read_intermediary_list)
        .then([](const std::vector<IntermediaryVersion>& list) { return intermediary_map(list); });
}

std::vector<LoaderVersion> fetch_loader_versions_type(LoaderType type) {
    return fetch_record(versions_url(loader_list_path(type)), read_loader_list);
}

Pending<std::vector<LoaderVersion>> start_loader_versions_type(LoaderType type) {
    return start_record(versions_url(loader_list_path(type)), read_loader_list);
}

Pending<LoaderVersionMap> start_loader_versions() {
    std::vector<std::pair<LoaderType, Pending<std::vector<LoaderVersion>>>> lists;
    // Both requests are started in this loop, before anything waits, so they can overlap. Moving
    // the loop into the deferred function would delay them until the first get().
    for (LoaderType type : LOADER_TYPES)
        lists.emplace_back(type, start_loader_versions_type(type));
    // Read in family order, so that the first family's failure is the one reported.
    return Pending<LoaderVersionMap>(std::async(std::launch::deferred, [lists = std::move(lists)] {
                                         LoaderVersionMap map;
                                         for (const auto& [type, list] : lists)
                                             map[type] = list.get();
                                         return map;
                                     }).share());
}

LoaderVersionMap fetch_loader_versions() { return start_loader_versions().get(); }

// Only the game id is escaped; the slash after "libraries" has to remain a path separator.
std::string profile_libraries_url(const std::string& game_id) {
    return versions_url("libraries/" + path_segment(game_id));
}

std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::string& game_id) {
    return fetch_record(profile_libraries_url(game_id), [](const Value& v) { return v.array(read_profile_library); });
}

// For Quilt, game id "b1.7.3-server", loader "0.20.0" and the server side, the path is
// /v3/versions/quilt-loader/b1.7.3-server/0.20.0/server/json. The client's word is "profile", not
// "client", so side_name does not fit here.
std::string launch_json_url(LoaderType type, const std::string& game_id, const std::string& loader_version,
                            bool server) {
    // Ids go in as path segments of their own: one holding "/" or "{}" stays one segment.
    return fmt::format("{}/v3/versions/{}-loader/{}/{}/{}/json", settings::meta_url(), loader_name(type),
                       path_segment(game_id), path_segment(loader_version), server ? "server" : "profile");
}

// Finding the side's id costs a fetch of the version details before the launch document is
// requested.
std::pair<std::string, nlohmann::ordered_json> fetch_launch_json(const manifest::MinecraftVersion& version,
                                                                 LoaderType type, const LoaderVersion& loader,
                                                                 bool server) {
    return fetch_launch_json(version.get_id(server), type, loader, server);
}

std::pair<std::string, nlohmann::ordered_json> fetch_launch_json(const std::string& game_id, LoaderType type,
                                                                 const LoaderVersion& loader, bool server) {
    nlohmann::ordered_json doc = fetch_json(launch_json_url(type, game_id, loader.version, server));
    // A document that is no object gets the same message as one without a text "id", since neither
    // can supply the id.
    if (!doc.is_object()) throw InstallerError("Launch Json does not contain 'id' key!");
    auto id_member = doc.find("id");
    if (id_member == doc.end() || !id_member->is_string())
        throw InstallerError("Launch Json does not contain 'id' key!");
    std::string id = id_member->get<std::string>();

    // Read before the library list is looked at, so a failure here fails the call even for a
    // document that has no list to extend.
    std::vector<ProfileJsonLibrary> extra = fetch_profile_libraries(game_id);

    auto libraries = doc.find("libraries");
    // Without a list the document gets "libraries": null and is returned without the extra
    // libraries. A member of another type than array is likewise returned untouched.
    if (libraries == doc.end()) {
        doc["libraries"] = nullptr;
        return {std::move(id), std::move(doc)};
    }
    if (!libraries->is_array()) return {std::move(id), std::move(doc)};

    const std::string maven = settings::maven_url();
    for (auto& library : *libraries) {
        // Elements that are not objects with a text "name" are left as they are.
        if (!library.is_object()) continue;
        auto name = library.find("name");
        if (name == library.end() || !name->is_string()) continue;
        const std::string original = name->get<std::string>();
        // Only the start of the name is tested. The rename swaps group and artifact and keeps the
        // rest, so a name ending in ":1.20.1" still does.
        if (original.starts_with(FABRIC_INTERMEDIARY)) {
            *name = util::replace_all(original, FABRIC_INTERMEDIARY, INTERMEDIARY_PREFIX);
            // Set after the name on purpose: an ordered object keeps its members in a vector, so
            // adding "url" can move them and leave the name iterator dangling.
            library["url"] = maven;
        } else if (original.starts_with(QUILT_HASHED)) {
            *name = util::replace_all(original, QUILT_HASHED, INTERMEDIARY_PREFIX);
            library["url"] = maven;
        }
    }
    // Appended after the renaming loop, so these entries keep the names and URLs the metadata
    // server gave them. They are added even if the list already holds the same name.
    for (const ProfileJsonLibrary& lib : extra) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["name"] = lib.name;
        entry["url"] = lib.url;
        libraries->push_back(std::move(entry));
    }
    return {std::move(id), std::move(doc)};
}

} // namespace brenmar::net::meta
