#include "actions/client.hpp"

#include "actions/folder_lock.hpp"
#include "actions/paths.hpp"
#include "actions/profiles_json.hpp"
#include "errors.hpp"
#include "icon.hpp"
#include "log.hpp"
#include "net/decode.hpp"
#include "net/http.hpp"
#include "temp_files.hpp"
#include "text.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace brenmar::actions::client {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

void create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw io_error(Io::CreatingFolder, path, ec);
}

std::string profile_name(const std::string& game_id, net::meta::LoaderType type) {
    return fmt::format("Brenmar ({}) {}", net::meta::loader_display_name(type), game_id);
}

std::string profile_name(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type) {
    return profile_name(version.id, type);
}

} // namespace

std::string format_time(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
    using namespace std::chrono;
    auto day = floor<days>(instant);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{instant - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto nanos = tod.subseconds().count();
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    out += "Z";
    return out;
}

std::string icon_data_url() {
    std::string_view png = icon_png();
    std::string encoded(4 * ((png.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
    encoded.resize(static_cast<std::size_t>(n));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "data:image/png;base64," + encoded;
}

namespace {

// A folder written whole under a temporary name; removed unless it was swapped into place (then
// it holds what stood there before, which goes too).
struct TempFolder {
    fs::path path;
    explicit TempFolder(const fs::path& target) : path(temp_files::create_folder_beside(target)) {}
    ~TempFolder() { temp_files::discard(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The launcher's profiles file, chosen, read and parsed.
struct ProfilesFile {
    fs::path path;
    json doc;
};

ProfilesFile load_profiles(const fs::path& location) {
    fs::path store = location / "launcher_profiles_microsoft_store.json";
    fs::path plain = location / "launcher_profiles.json";
    std::error_code ec;
    fs::path file;
    if (fs::exists(store, ec))
        file = store;
    else if (fs::exists(plain, ec))
        file = plain;
    else
        throw InstallerError(std::string(NO_PROFILES), InstallerError::Cause::Kind::NoProfiles);
    // A file the user keeps elsewhere through a link is read and replaced where it lies.
    file = paths::follow_own_link(file);

    auto text = read_whole(file);
    if (!text || !text::is_valid_utf8(*text)) throw InstallerError("Failed to read launcher_profiles.json");
    std::optional<json> parsed;
    try {
        parsed = parse_keeping_numbers(*text);
    } catch (const TooManyValues&) {
        throw InstallerError(fmt::format("launcher_profiles.json has more than {} values", net::decode::MAX_VALUES));
    } catch (const std::exception&) {
        parsed.reset();
    }
    if (!parsed) throw InstallerError("Failed to parse launcher_profiles.json json");
    json& doc = *parsed;
    if (!doc.is_object()) throw InstallerError("launcher_profiles.json must hold a JSON object");
    auto profiles = doc.find("profiles");
    if (profiles == doc.end() || !profiles->is_object()) throw InstallerError("\"profiles\" field must be an object");
    return {std::move(file), std::move(doc)};
}

// The same-named profile, when there is one, must be an object to be refreshed.
json* find_profile(json& profiles, const std::string& name) {
    auto existing = profiles.find(name);
    if (existing == profiles.end()) return nullptr;
    if (!existing->is_object())
        throw InstallerError("Cannot update profile of name " + name + " because it is not an object!");
    return &*existing;
}

// Puts a version folder written under a temporary name in place of versions/ID. The two are
// swapped in one step, so the launcher finds either the old folder or the new one.
void swap_in(TempFolder& fresh, const fs::path& target) {
    temp_files::exchange_folder(fresh.path, target);
    paths::sync_folder(target.parent_path());
}

} // namespace

std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, fs::path location, bool create_profile) {
    auto& log = brenmar::log::get(brenmar::log::CLIENT);
    // A refusal that can be known now comes before anything is fetched, created or written.
    if (create_profile) check_profiles(location, version.id, type);
    // The version details are read by both launch documents; they are fetched once.
    net::FetchScope run;
    fs::path loc = paths::prepare_location(location);
    std::string shown = loc.string();
    log.info("Installing Minecraft client at {}", text::is_valid_utf8(shown) ? shown : "<not representable>");

    log.info("Fetching launch jsons..");
    // Both ids name folders that are replaced below; a hostile answer must not reach outside versions.
    auto [game_id, game_json] = net::manifest::fetch_launch_json(version);
    paths::check_component(game_id, "game version id");
    auto [loader_id, loader_json] = net::meta::fetch_launch_json(version, type, loader, false);
    paths::check_component(loader_id, "loader version id");
    if (loader_id == game_id)
        throw InstallerError("Refusing loader version id \"" + text::printable(loader_id) +
                             "\": it is the game version's own");
    std::string loader_text;
    try {
        loader_text = loader_json.dump();
    } catch (const std::exception& e) {
        throw json_error(e);
    }

    log.info("Setting up destination..");
    fs::path versions = loc / "versions";
    fs::path game_dir = versions / game_id;
    fs::path loader_dir = versions / loader_id;
    // Folders below it are replaced: a link another user planted there in a shared folder is refused.
    (void)paths::follow_own_link(versions);
    create_dirs(versions);

    log.info("Creating files..");
    // The new folders are written whole beside the old ones, which stay until they are swapped:
    // an installation cut short at any point leaves one that the launcher can start.
    TempFolder game_new(game_dir);
    paths::write_staged(game_new.path, game_dir, game_id + ".json", game_json);
    TempFolder loader_new(loader_dir);
    paths::write_staged(loader_new.path, loader_dir, loader_id + ".json", loader_text);
    {
        // Another installation of the same game version replaces the same folders; they take turns.
        FolderLock lock(loc);
        // The game's first: the old loader document names the same game folder.
        swap_in(game_new, game_dir);
        swap_in(loader_new, loader_dir);
    }

    if (create_profile) {
        update_profiles(loc, loader_id, version, type);
        return fmt::format("Profile '{}' added in {}; start the official launcher and choose it",
                           profile_name(version, type), text::lossy_utf8(shown));
    }
    return fmt::format("Version {} installed in {}; choose it in a profile of the official launcher", loader_id,
                       text::lossy_utf8(shown));
}

void check_profiles(const fs::path& location, const std::string& game_id, net::meta::LoaderType type) {
    auto found = load_profiles(location);
    find_profile(*found.doc.find("profiles"), profile_name(game_id, type));
}

void update_profiles(const fs::path& location, const std::string& version_id,
                     const net::manifest::MinecraftVersion& version, net::meta::LoaderType type, const Clock& clock) {
    // Taken before the file is chosen and read, and held until the new file is in place.
    FolderLock lock(location);
    auto [file, doc] = load_profiles(location);
    auto profiles = doc.find("profiles");

    std::string name = profile_name(version, type);
    if (json* existing = find_profile(*profiles, name)) {
        (*existing)["lastVersionId"] = version_id;
    } else {
        json profile = json::object();
        profile["name"] = name;
        profile["type"] = "custom";
        profile["created"] = format_time(clock());
        profile["lastUsed"] = format_time(clock());
        profile["icon"] = icon_data_url();
        profile["lastVersionId"] = version_id;
        (*profiles)[name] = std::move(profile);
    }

    std::string out;
    try {
        write_compact(doc, out);
    } catch (const std::exception& e) {
        throw json_error(e);
    }
    paths::write_atomic(file, out);
}

} // namespace brenmar::actions::client
