#pragma once

// What runs an installed server later without the installer: start.sh, which starts Java as
// `server run` does, and a systemd unit that runs that script, for the admin to link or copy into
// systemd. Both are written only when asked for.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenmar::actions::server_scripts {

inline constexpr const char* START_SCRIPT = "start.sh";
inline constexpr const char* UNIT = "brenmar-server.service";

// The server a script starts.
struct Server {
    std::filesystem::path folder;     // the server folder, absolute
    std::filesystem::path java;       // the java program, absolute
    std::vector<std::string> args;    // Java's own arguments, before -jar
    std::filesystem::path launch_jar; // absolute
    std::string description;          // "Minecraft 1.20.1 server with Fabric Loader 0.16.0"
};

// A POSIX shell script that changes to the folder and replaces itself (exec) with
// `java <args> -jar <launch jar> nogui "$@"`, so that signals reach Java.
std::string start_script(const Server& server);

// A service unit: WorkingDirectory the folder, ExecStart the script, 143 (Java's end on SIGTERM)
// a success, restarted on failure, with hardening a game server bears. user is the account it
// runs as (none: the admin adds one). Throws InstallerError for a path that a unit cannot hold
// (control characters, white space at either end).
std::string systemd_unit(const Server& server, const std::filesystem::path& script,
                         const std::optional<std::string>& user);

// The account a unit should run the server as: this user's name, or none for root.
std::optional<std::string> unit_user();

// Writes start.sh (mode 0755) in the server folder and, with unit, the unit beside it; each file
// replaced atomically, a link at its name replaced and never followed. Returns the paths written.
// Throws InstallerError.
std::vector<std::filesystem::path> write(const Server& server, bool unit);

} // namespace brenmar::actions::server_scripts
