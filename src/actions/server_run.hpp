#pragma once

// What a dedicated server's folder holds, and the server started from it: installed first when it
// is not whole, then Java run in the foreground until it ends.

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::server {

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

// Runs `java <args> -jar <launch jar> nogui` in location and waits for it. before_start runs just
// before Java starts (it writes the start script, say).
JavaEnd run_installed(net::meta::LoaderType type, std::filesystem::path location,
                      std::optional<std::filesystem::path> java, std::optional<std::vector<std::string>> args,
                      const std::function<void()>& before_start = {});

} // namespace brenmar::actions::server
