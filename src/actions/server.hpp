#pragma once

// A dedicated server: installing its launch jar and libraries, the game's server jar, and running it.

// What a folder holds, and the run, are declared in server_run.hpp, which comes with this header.
#include "actions/server_run.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::server {

// Installs a dedicated server into location. With download_server_jar, server.jar is the
// version's listed jar afterwards: kept when it already is (by size and SHA-1), else downloaded,
// verified, and continued from where a killed run left it. listed_shared_mappings is what the
// intermediary list tells of the game's mappings (selection::listed_shared_mappings), when the
// caller read it: the loader profile of that id is then read, and its libraries installed, while
// the version details are still on their way. The details decide all the same: when they name the
// other id, the libraries this run brought for the first profile are removed and the one they name
// is installed (or its failure told), as without the hint. Throws InstallerError.
void install_path(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader, const std::filesystem::path& location,
                  bool download_server_jar, std::optional<bool> listed_shared_mappings = std::nullopt);

// install_path followed by the success line in the log. Returns what to do next: the command that
// starts the server, and how to get server.jar when it is not there.
std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, std::filesystem::path location, bool download_server_jar,
                    std::optional<bool> listed_shared_mappings = std::nullopt);

// Logs the success line of an installation.
void log_installed(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                   const net::meta::LoaderVersion& loader, const std::filesystem::path& location);

// What an installation would do, found without changing anything: the libraries it would download
// and keep and the files it would remove (paths relative to the folder, "/" separators), and
// what becomes of server.jar.
struct InstallPlan {
    std::vector<std::string> download;
    std::vector<std::string> reuse;
    std::vector<std::string> remove;
    std::string server_jar; // "download", "reuse" or "none"
};
// Fetches the profile and the checksums and reads the folder; makes, removes and downloads
// nothing. listed_shared_mappings as for install_path. Throws InstallerError.
InstallPlan plan_install(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                         const net::meta::LoaderVersion& loader, const std::filesystem::path& location,
                         bool download_server_jar, std::optional<bool> listed_shared_mappings = std::nullopt);

// "fabric-server-launch.jar" or "quilt-server-launch.jar".
std::string launch_jar_name(net::meta::LoaderType type);

// Downloads one library jar: repository URL + split_artifact(name), stored at the same path
// below libraries. Returns the written file's path. Throws InstallerError.
std::filesystem::path download_library(const std::filesystem::path& libraries, std::string_view name,
                                       std::string_view url);

} // namespace brenmar::actions::server
