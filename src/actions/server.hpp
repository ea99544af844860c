#pragma once

// A dedicated server: installing its launch jar and libraries, the game's server jar, and running it.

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
// verified, and continued from where a killed run left it. Throws InstallerError.
void install_path(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader, const std::filesystem::path& location,
                  bool download_server_jar);

// install_path followed by the success line in the log. Returns what to do next: the command that
// starts the server, and how to get server.jar when it is not there.
std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, std::filesystem::path location, bool download_server_jar);

// True when location holds a launch jar of the family for that game version and server.jar beside
// it: what install_and_run starts without installing first once server.jar is the version's
// listed jar.
bool is_installed(std::string_view game_version_id, net::meta::LoaderType type, const std::filesystem::path& location);

// How the server's Java ended.
struct JavaEnd {
    int status = 0; // its exit status, when it exited
    int signal = 0; // the signal that ended it, or 0
    // SIGINT, SIGTERM or SIGHUP came to us while it ran and was passed on to it.
    bool interrupted = false;
    // The status to end with: Java's own, or 128 + the signal.
    int exit_status() const { return signal != 0 ? 128 + signal : status; }
};

// Installs when the launch jar is missing or for another game version, or when server.jar is not
// the version's listed jar (its size and SHA-1 in the version details), then runs
// `java <args> -jar <launch jar> nogui` in location and waits for it.
JavaEnd install_and_run(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                        net::meta::LoaderVersion loader, std::filesystem::path location,
                        std::optional<std::filesystem::path> java, std::optional<std::vector<std::string>> args);

// Downloads one library jar: repository URL + split_artifact(name), stored at the same path
// below libraries. Returns the written file's path. Throws InstallerError.
std::filesystem::path download_library(const std::filesystem::path& libraries, std::string_view name,
                                       std::string_view url);

} // namespace brenmar::actions::server
