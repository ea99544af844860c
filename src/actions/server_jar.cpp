#include "actions/server_jar.hpp"

#include "actions/free_space.hpp"
#include "actions/paths.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <strings.h>
#include <sys/stat.h>

namespace brenmar::actions::server {

namespace fs = std::filesystem;

namespace {

// Whether file is a regular file of the listed jar's size, the only kind worth reading.
bool has_listed_size(const fs::path& file, const net::manifest::VersionDownload& listed) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == listed.size;
}

} // namespace

net::manifest::VersionDownload listed_server_jar(const net::manifest::MinecraftVersion& version) {
    net::manifest::VersionDownload listed = net::manifest::fetch_side_download(version, true);
    if (listed.sha1.size() != 40 || listed.sha1.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw InstallerError(
            fmt::format("The server download of {} lists the SHA-1 \"{}\", which is not 40 hexadecimal digits",
                        version.id, text::printable(listed.sha1)));
    return listed;
}

std::optional<std::string> listed_sha1_of(const fs::path& jar, const net::manifest::VersionDownload& listed,
                                          bool own_stage) {
    fs::path file;
    try {
        file = paths::follow_own_link(jar);
    } catch (const InstallerError&) {
        return std::nullopt;
    }
    if (!has_listed_size(file, listed)) return std::nullopt;
    std::optional<net::progress::Stage> stage;
    if (own_stage) stage.emplace("Checking server.jar");
    std::string sha1 = net::file_sha1(file);
    if (strcasecmp(sha1.c_str(), listed.sha1.c_str()) != 0) return std::nullopt;
    return sha1;
}

bool has_listed_server_jar(const net::manifest::MinecraftVersion& version, const fs::path& location) {
    auto& log = log::get(log::SERVER);
    if (auto sha1 = listed_sha1_of(location / "server.jar", listed_server_jar(version))) {
        log.info("server.jar is already the {} server (SHA-1 {})", version.id, *sha1);
        return true;
    }
    log.info("server.jar is not the {} server; installing again", version.id);
    return false;
}

namespace {

// Stores the version's listed server jar as server.jar in loc, verified; one already there that is
// the listed jar stays, and a start left by an interrupted or killed run is continued. own_stage:
// as for listed_sha1_of.
void install_server_jar(const std::string& version_id, const net::manifest::VersionDownload& listed,
                        const fs::path& loc, PartialJar& partial, bool own_stage) {
    auto& log = log::get(log::SERVER);
    const fs::path jar = loc / "server.jar";
    if (auto sha1 = listed_sha1_of(jar, listed, own_stage)) {
        log.info("server.jar is already the {} server (SHA-1 {})", version_id, *sha1);
        return;
    }
    check_free_space(jar, listed.size);
    log.info("Downloading server jar");
    std::optional<net::progress::Stage> stage;
    if (own_stage) stage.emplace("Downloading server jar");
    // An interruption keeps what came, as server.jar.part, for the next run.
    net::DownloadOptions options;
    options.expected = net::Expected{listed.size, listed.sha1};
    options.keep_as = loc / PART_NAME;
    options.keep_from = KEEP_PART_FROM;
    if (partial.path.empty()) return net::download_file(listed.url, jar, options);
    try {
        options.resume = std::exchange(partial.path, {});
        net::download_file(listed.url, jar, options);
    } catch (const InstallerError& e) {
        // The start may have been what was wrong: once more, whole.
        if (net::requests_cancelled()) throw;
        log.warn("Continuing the server jar download failed: {}; downloading it whole", e.message);
        options.resume.clear();
        net::download_file(listed.url, jar, options);
    }
}

} // namespace

std::optional<ServerJarTask> start_server_jar(const net::manifest::MinecraftVersion& version, const fs::path& loc,
                                              bool download, PartialJar& partial, std::string& stage) {
    const fs::path jar = loc / "server.jar";
    if (download) {
        net::manifest::VersionDownload listed;
        try {
            listed = listed_server_jar(version);
        } catch (const InstallerError&) {
            // Told after the libraries and the launch jar, which do not need it.
            return std::make_optional<ServerJarTask>(std::current_exception());
        }
        stage = has_listed_size(jar, listed) ? "Checking server.jar" : "Downloading server jar";
        return std::make_optional<ServerJarTask>([id = version.id, listed, loc, &partial] {
            install_server_jar(id, listed, loc, partial, false);
            return std::make_optional(install_record::File{"server.jar", listed.size, util::ascii_lower(listed.sha1)});
        });
    }
    // A server.jar of another version would start the wrong game.
    std::optional<net::manifest::VersionDownload> listed;
    try {
        if (!fs::exists(jar)) return std::nullopt;
        listed = listed_server_jar(version);
    } catch (const InstallerError&) {
        // Only a note: what was asked for is installed.
        return std::nullopt;
    }
    if (has_listed_size(jar, *listed)) stage = "Checking server.jar";
    return std::make_optional<ServerJarTask>([id = version.id, listed = *listed, jar] {
        std::optional<install_record::File> file;
        try {
            if (auto sha1 = listed_sha1_of(jar, listed, false))
                return std::make_optional(install_record::File{"server.jar", listed.size, *sha1});
            log::get(log::SERVER).warn("server.jar is not the {} server: {}", id, GET_SERVER_JAR);
        } catch (const InstallerError& e) {
            // Asked to stop: the installation is failing.
            if (e.kind == InstallerError::Kind::Cancelled) throw;
        }
        return file;
    });
}

} // namespace brenmar::actions::server
