#include "actions/client.hpp"

#include "actions/paths.hpp"
#include "errors.hpp"
#include "icon.hpp"
#include "log.hpp"
#include "text.hpp"
#include "net/decode.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace brenmar::actions::client {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Existence as the launcher folder's users see it: a dangling link still occupies the name.
bool occupied(const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    return !ec && fs::exists(st);
}

void create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw io_error("creating folder", path, ec);
}

std::string profile_name(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type) {
    return fmt::format("Brenmar ({}) {}", net::meta::loader_display_name(type), version.id);
}

std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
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
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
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
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "data:image/png;base64," + encoded;
}

void install(net::manifest::MinecraftVersion version, net::meta::LoaderType type, net::meta::LoaderVersion loader,
             fs::path location, bool create_profile) {
    auto& log = brenmar::log::get(brenmar::log::CLIENT);
    fs::path loc = paths::prepare_location(location);
    std::string shown = loc.string();
    log.info("Installing Minecraft client at {}", text::is_valid_utf8(shown) ? shown : "<not representable>");

    log.info("Fetching launch jsons..");
    // Both ids name folders that are deleted below; a hostile answer must not reach outside versions.
    auto [game_id, game_json] = net::manifest::fetch_launch_json(version);
    paths::check_component(game_id, "game version id");
    auto [loader_id, loader_json] = net::meta::fetch_launch_json(version, type, loader, false);
    paths::check_component(loader_id, "loader version id");
    std::string loader_text;
    try {
        loader_text = loader_json.dump();
    } catch (const std::exception& e) {
        throw json_error(e);
    }

    log.info("Setting up destination..");
    fs::path versions = loc / "versions";
    fs::path game_dir = versions / game_id;
    fs::path game_file = game_dir / (game_id + ".json");
    fs::path loader_dir = versions / loader_id;
    fs::path loader_file = loader_dir / (loader_id + ".json");
    if (occupied(game_dir)) paths::remove_tree(game_dir);
    if (occupied(loader_dir)) paths::remove_tree(loader_dir);

    log.info("Creating files..");
    create_dirs(game_dir);
    create_dirs(loader_dir);
    paths::write_atomic(game_file, game_json);
    paths::write_atomic(loader_file, loader_text);

    if (create_profile) update_profiles(loc, loader_id, version, type);
}

void update_profiles(const fs::path& location, const std::string& version_id,
                     const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                     const Clock& clock) {
    fs::path store = location / "launcher_profiles_microsoft_store.json";
    fs::path plain = location / "launcher_profiles.json";
    std::error_code ec;
    fs::path file;
    if (fs::exists(store, ec)) file = store;
    else if (fs::exists(plain, ec)) file = plain;
    else throw InstallerError("Could not find a launcher_profiles json!");

    auto text = read_whole(file);
    if (!text || !text::is_valid_utf8(*text)) throw InstallerError("Failed to read launcher_profiles.json");
    json doc;
    try {
        // Depth-limited: a pathologically nested file must not exhaust the stack later on.
        doc = net::decode::parse_generic(*text);
    } catch (const std::exception&) {
        throw InstallerError("Failed to parse launcher_profiles.json json");
    }
    if (!doc.is_object()) throw InstallerError("launcher_profiles.json must hold a JSON object");
    auto profiles = doc.find("profiles");
    if (profiles == doc.end() || !profiles->is_object())
        throw InstallerError("\"profiles\" field must be an object");

    std::string name = profile_name(version, type);
    auto existing = profiles->find(name);
    if (existing != profiles->end()) {
        if (!existing->is_object())
            throw InstallerError("Cannot update profile of name " + name + " because it is not an object!");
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
        out = doc.dump();
    } catch (const std::exception& e) {
        throw json_error(e);
    }
    paths::write_atomic(file, out);
}

} // namespace brenmar::actions::client
