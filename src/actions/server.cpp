#include "actions/server.hpp"

#include "actions/install_record.hpp"
#include "actions/jar_manifest.hpp"
#include "actions/paths.hpp"
#include "actions/server_jar.hpp"
#include "actions/server_libraries.hpp"
#include "actions/zip.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"
#include "net/url.hpp"
#include "text.hpp"
#include "util/maven.hpp"
#include "util/string.hpp"

namespace brenmar::actions::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* FABRIC_LAUNCHER_MAIN = "net.fabricmc.loader.launch.server.FabricServerLauncher";
constexpr const char* LOADER_LIBRARY = "net.fabricmc:fabric-loader:";

struct LibraryDownload {
    std::string url;
    fs::path target;
};

LibraryDownload library_download(const fs::path& libraries, std::string_view name, std::string_view url) {
    std::string relative = split_artifact(name);
    // The repository URL is taken as given; only the part made from the name is encoded.
    return {std::string(url) + net::relative_path(relative), libraries / relative};
}

void remove_loader_cache(const fs::path& dir) {
    std::error_code ec;
    (void)fs::symlink_status(dir, ec);
    if (ec) return;
    // A symbolic link is removed itself; nothing outside the server folder is touched.
    paths::remove_tree(dir);
}

} // namespace

fs::path download_library(const fs::path& libraries, std::string_view name, std::string_view url) {
    LibraryDownload d = library_download(libraries, name, url);
    net::download_file(d.url, d.target);
    return d.target;
}

namespace {

using install_record::Record;

// What the installation takes from the loader's server profile.
struct ServerProfile {
    std::string manifest_main;
    std::optional<std::string> properties_main; // Fabric: the launch properties' main class
    std::optional<std::string> loader_library;  // the fabric-loader library's name, when listed
    std::vector<server_libraries::Library> libraries;
};

std::optional<std::string> listed_sha1(const nlohmann::ordered_json& lib) {
    auto it = lib.find("sha1");
    if (it == lib.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() != 40 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return util::ascii_lower(text);
}

// One "libraries" element: its name and repository, and what it lists of the jar.
server_libraries::Library profile_library(const nlohmann::ordered_json& lib) {
    auto name = lib.is_object() ? lib.find("name") : lib.end();
    if (!lib.is_object() || name == lib.end() || !name->is_string()) throw InstallerError("Library had no name!");
    auto url = lib.find("url");
    if (url == lib.end() || !url->is_string()) throw InstallerError("Library had no url!");
    const std::string& name_text = name->get_ref<const std::string&>();
    // Relative to the server folder, as the record and the class path name it.
    LibraryDownload d = library_download("libraries", name_text, url->get_ref<const std::string&>());
    server_libraries::Library out{name_text, d.url, d.target.string(), listed_sha1(lib), {}};
    // A size is only used with the SHA-1 it belongs to.
    if (auto size = lib.find("size"); out.sha1 && size != lib.end() && size->is_number_unsigned())
        out.size = size->get<std::uint64_t>();
    return out;
}

// Fetches the server profile and reads its main class and libraries.
ServerProfile read_server_profile(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                                  const net::meta::LoaderVersion& loader, bool installing) {
    auto [profile_id, profile] = net::meta::fetch_launch_json(version, type, loader, true);
    (void)profile_id;
    if (installing) log::get(log::SERVER).info("Installing libraries");
    if (!profile.is_object())
        throw InstallerError("Cannot create server installation due to server endpoint returning wrong type.");

    const bool fabric = type == net::meta::LoaderType::Fabric;
    auto main_it = profile.find(fabric ? "mainClass" : "launcherMainClass");
    if (main_it == profile.end() || !main_it->is_string()) throw InstallerError("Could not find main class entry");
    ServerProfile out;
    if (fabric) {
        out.properties_main = main_it->get<std::string>();
        out.manifest_main = FABRIC_LAUNCHER_MAIN;
    } else {
        out.manifest_main = main_it->get<std::string>();
    }

    auto libs_it = profile.find("libraries");
    if (libs_it == profile.end() || !libs_it->is_array()) throw InstallerError("No libraries were specified");
    out.libraries.reserve(libs_it->size());
    for (const auto& lib : *libs_it) {
        out.libraries.push_back(profile_library(lib));
        // The pattern net\.fabricmc:fabric-loader:.* matches wherever its literal head occurs.
        if (out.libraries.back().name.find(LOADER_LIBRARY) != std::string::npos)
            out.loader_library = out.libraries.back().name;
    }
    return out;
}

// The folder made and canonical, the first log line, and the loader caches gone.
fs::path prepare_folder(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                        const net::meta::LoaderVersion& loader, const fs::path& location) {
    const fs::path loc = paths::prepare_location(location);
    log::get(log::SERVER)
        .info("Installing server for {} using {} Loader {} to {}", version.id, net::meta::loader_display_name(type),
              loader.version, utf8_text(loc).value_or("<not representable>"));
    remove_loader_cache(loc / ".fabric");
    remove_loader_cache(loc / ".quilt");
    return loc;
}

// Every library in place, checked; the ones already there that match are kept.
// alongside names the server jar's work that runs in the same stage, if any; the stage is left
// in stage, to last until that work is done.
std::vector<install_record::Library> install_libraries(const fs::path& loc, const ServerProfile& profile,
                                                       const std::optional<Record>& previous,
                                                       const std::string& alongside,
                                                       std::optional<net::progress::Stage>& stage,
                                                       std::optional<ServerJarTask>& jar) {
    // The downloads go below it: a link another user planted there in a shared folder is refused.
    (void)paths::follow_own_link(loc / "libraries");
    auto settled =
        server_libraries::install(loc, profile.libraries, previous ? &*previous : nullptr, alongside, stage, [&jar] {
            if (jar) jar->begin();
        });
    auto& log = log::get(log::SERVER);
    if (settled.kept == 0)
        log.info("Downloaded {} libraries!", settled.libraries.size());
    else
        log.info("Downloaded {} libraries! {} were already in place and checked",
                 settled.libraries.size() - settled.kept, settled.kept);
    return std::move(settled.libraries);
}

// The launch jar, with the class path in the order the libraries were settled.
void write_launch(const fs::path& loc, const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const ServerProfile& profile, const std::vector<install_record::Library>& libraries) {
    std::string manifest_main = profile.manifest_main;
    if (profile.loader_library)
        manifest_main =
            read_jar_manifest_attribute(loc / "libraries" / split_artifact(*profile.loader_library), "Main-Class");
    std::vector<fs::path> jars;
    for (const auto& lib : libraries)
        jars.push_back(loc / lib.file.path);
    write_launch_jar(loc / launch_jar_name(type), manifest_text(manifest_main, jars, loc, version.id),
                     profile.properties_main);
}

Record new_record(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader) {
    Record record;
    record.family = net::meta::loader_name(type);
    record.game = version.id;
    record.loader = loader.version;
    record.launch_jar = launch_jar_name(type);
    return record;
}

// The installation is whole: what only the previous record named goes, then the new record is
// written. A run cut short before this leaves the previous record, so the next one removes them.
void finish_install(const fs::path& loc, const std::optional<Record>& previous, const Record& record) {
    if (previous) {
        auto removed = install_record::remove_files(loc, install_record::stale_files(*previous, record));
        if (!removed.empty())
            log::get(log::SERVER)
                .info("Removed {} {} of the previous installation", removed.size(),
                      removed.size() == 1 ? "file" : "files");
    }
    install_record::write(loc, record);
}

} // namespace

void install_path(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader, const fs::path& location, bool download_server_jar) {
    // The version details are read for the profile and for the server jar; they are fetched once.
    net::FetchScope run;
    // Before the folder is swept of what killed runs left.
    PartialJar partial = download_server_jar ? PartialJar(location / "server.jar") : PartialJar();
    const fs::path loc = prepare_folder(version, type, loader, location);
    const ServerProfile profile = read_server_profile(version, type, loader, true);
    const std::optional<Record> previous = install_record::read(loc);
    Record record = new_record(version, type, loader);
    // What the game needs of Java stays known as long as the game version does.
    if (previous && previous->game == version.id) record.java_major = previous->java_major;
    std::string jar_stage;
    // Ends after the server jar's work, which counts towards it.
    std::optional<net::progress::Stage> stage;
    std::optional<ServerJarTask> jar = start_server_jar(version, loc, download_server_jar, partial, jar_stage);
    record.libraries = install_libraries(loc, profile, previous, jar_stage, stage, jar);
    write_launch(loc, version, type, profile, record.libraries);
    if (jar) record.server_jar = jar->take();
    stage.reset();
    finish_install(loc, previous, record);
}

InstallPlan plan_install(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                         const net::meta::LoaderVersion& loader, const fs::path& location, bool download_server_jar) {
    net::FetchScope run;
    std::error_code ec;
    // Nothing is made: a folder that is not there yet holds nothing to keep or remove.
    fs::path loc = fs::canonical(location, ec);
    if (ec) loc = fs::absolute(location, ec);
    const ServerProfile profile = read_server_profile(version, type, loader, false);
    const std::optional<Record> previous = install_record::read(loc);
    auto libraries = server_libraries::plan(loc, profile.libraries, previous ? &*previous : nullptr);

    InstallPlan plan;
    plan.download = std::move(libraries.download);
    plan.reuse = std::move(libraries.reuse);
    for (const char* cache : {".fabric", ".quilt"})
        if (fs::symlink_status(loc / cache, ec).type() != fs::file_type::not_found && !ec) plan.remove.push_back(cache);
    if (previous) {
        Record next = new_record(version, type, loader);
        for (const auto& lib : profile.libraries)
            next.libraries.push_back({lib.name, {lib.path, 0, {}}, true});
        for (std::string& path : install_record::stale_files(*previous, next))
            if (fs::symlink_status(loc / path, ec).type() == fs::file_type::regular)
                plan.remove.push_back(std::move(path));
    }
    plan.server_jar = "none";
    if (download_server_jar)
        plan.server_jar = listed_sha1_of(loc / "server.jar", listed_server_jar(version)) ? "reuse" : "download";
    return plan;
}

std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, fs::path location, bool download_server_jar) {
    install_path(version, type, loader, location, download_server_jar);
    log_installed(version, type, loader, location);
    std::string folder = text::lossy_utf8(location.string());
    // Quoted for the shell when it holds more than plain path characters.
    if (folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") !=
        std::string::npos) {
        std::string quoted = "'";
        for (char c : folder)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        folder = quoted + "'";
    }
    // The game's server stops at its first start until its licence is accepted, a step new server
    // owners do not expect.
    std::string next = "Start it with: cd " + folder + " && java -jar " + launch_jar_name(type) +
                       " nogui (the first start stops to ask you to accept the EULA: set eula=true in eula.txt, "
                       "then start it again)";
    std::error_code ec;
    if (!fs::exists(location / "server.jar", ec))
        next += "; server.jar is not there yet: " + std::string(GET_SERVER_JAR);
    return next;
}

void log_installed(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                   const net::meta::LoaderVersion& loader, const fs::path& location) {
    log::get(log::SERVER)
        .info("Installed Brenmar Server for Minecraft {} using {} Loader {} to {}", version.id,
              net::meta::loader_display_name(type), loader.version, utf8_text(location).value_or(""));
}

std::string launch_jar_name(net::meta::LoaderType type) {
    return std::string(net::meta::loader_name(type)) + "-server-launch.jar";
}

} // namespace brenmar::actions::server
