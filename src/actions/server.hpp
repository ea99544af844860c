#pragma once

// A dedicated server: installing its launch jar and libraries, the game's server jar, and running it.

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::server {

// Installs a dedicated server into location. With download_server_jar, server.jar is the
// version's listed jar afterwards: kept when it already is (by size and SHA-1), else downloaded,
// verified, and continued from where a killed run left it. Throws InstallerError.
void install_path(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader, const std::filesystem::path& location,
                  bool download_server_jar);

// install_path followed by the success line in the log. Returns what to do next: the command that
// starts the server, and how to get server.jar when it is not there.
std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, std::filesystem::path location, bool download_server_jar);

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
// nothing. Throws InstallerError.
InstallPlan plan_install(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                         const net::meta::LoaderVersion& loader, const std::filesystem::path& location,
                         bool download_server_jar);

// What a server folder holds of a family: from its install record, else from the launch jar's
// manifest (loader empty when its class path names no loader library).
struct Installed {
    std::string game;
    std::string loader;
    bool from_record = false;
};
std::optional<Installed> installed(net::meta::LoaderType type, const std::filesystem::path& location);

// True when location holds an installation of the family for that game version (and that loader
// version, unless empty), every recorded file at its size and server.jar beside it: what
// install_and_run starts without installing first once server.jar is the version's listed jar.
bool is_installed(std::string_view game_version_id, net::meta::LoaderType type, std::string_view loader_version,
                  const std::filesystem::path& location);

// For a start without the network: the loader version of the installation the record of location
// tells, when it is of that game version, family and (when given) loader version and is whole:
// the launch jar, every library and server.jar there at their recorded sizes, and with verify at
// their recorded SHA-1s too. nullopt otherwise. Throws only as cancelled or interrupted.
std::optional<std::string> complete_offline_install(std::string_view game_version_id, net::meta::LoaderType type,
                                                    std::optional<std::string_view> loader_version,
                                                    const std::filesystem::path& location, bool verify);

// How the server's Java ended.
struct JavaEnd {
    int status = 0; // its exit status, when it exited
    int signal = 0; // the signal that ended it, or 0
    // SIGINT, SIGTERM or SIGHUP came to us while it ran and was passed on to it.
    bool interrupted = false;
    // The run installed before it started Java.
    bool installed_first = false;
    // The status to end with: Java's own, or 128 + the signal.
    int exit_status() const { return signal != 0 ? 128 + signal : status; }
};

// Installs unless is_installed (for this loader version) and server.jar is the version's listed
// jar (its size and SHA-1 in the version details), then runs the server as run_installed does.
JavaEnd install_and_run(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                        net::meta::LoaderVersion loader, std::filesystem::path location,
                        std::optional<std::filesystem::path> java, std::optional<std::vector<std::string>> args,
                        const std::function<void()>& before_start = {});

// "fabric-server-launch.jar" or "quilt-server-launch.jar".
std::string launch_jar_name(net::meta::LoaderType type);

// Runs `java <args> -jar <launch jar> nogui` in location and waits for it. before_start runs just
// before Java starts (it writes the start script, say).
JavaEnd run_installed(net::meta::LoaderType type, std::filesystem::path location,
                      std::optional<std::filesystem::path> java, std::optional<std::vector<std::string>> args,
                      const std::function<void()>& before_start = {});

// Downloads one library jar: repository URL + split_artifact(name), stored at the same path
// below libraries. Returns the written file's path. Throws InstallerError.
std::filesystem::path download_library(const std::filesystem::path& libraries, std::string_view name,
                                       std::string_view url);

} // namespace brenmar::actions::server
