#pragma once

// Which Java runs a game's server: the major version the game needs, the choice among the
// installations found (java_find.hpp), and, when none can run it, the refusal that says what to
// do on this host.

#include "actions/java_find.hpp"
#include "net/manifest.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::java {

// The major version games without javaVersion (the old ones) run on.
inline constexpr int OLDEST_MAJOR = 8;

// javaVersion.majorVersion of a game's merged launch document; OLDEST_MAJOR when it is absent. A
// member that is not a positive whole number counts as absent, with a warning.
int needed_major(const nlohmann::ordered_json& launch);
// The same for a game version, its launch document composed from the mirror.
int fetch_needed_major(const net::manifest::MinecraftVersion& version);

struct Choice {
    int needed = OLDEST_MAJOR;
    // What would run: one that suits, else the one --ignore-java-version would start anyway.
    std::optional<Installation> java;
    bool suits = false; // java's major is at least needed
    // The admin's own choices looked at, and the other installations (looked for only when no own
    // choice suits).
    std::vector<Installation> own, installed;
};

// The Java for a game that needs major `needed`. With --java (search.option) only that one may
// run; else the first of JAVA_HOME and the search path's java whose major is at least needed;
// else, among the installations found, the first whose major is needed, or else the first of the
// lowest major above it. When none suits, java is what would run anyway: --java, else the first
// own choice, else the newest installation found. Throws InstallerError for a --java that cannot
// be started.
Choice choose(const Search& search, int needed);
// The same choice among installations already found: own as find_own gives them (--java first when
// given), installed as find_installed does.
Choice choose_from(std::vector<Installation> own, std::vector<Installation> installed, int needed);

// What a Debian-like host is, for the package to name: the fields of /etc/os-release.
struct System {
    bool debian_like = false;
    bool ubuntu_like = false;
    std::string name;     // PRETTY_NAME, else NAME
    std::string codename; // the Debian or Ubuntu release: UBUNTU_CODENAME, else VERSION_CODENAME
};
// Reads /etc/os-release (else /usr/lib/os-release), or file when given; a host without one is
// not Debian-like.
System read_os_release(const std::optional<std::filesystem::path>& file = std::nullopt);

// The package that gives Java `needed` or newer on that host: openjdk-N-jre-headless of the
// lowest N at least needed that its release has; for a release not known here, that of needed
// itself. Nothing when the host is not Debian-like or its release has none.
std::optional<std::string> debian_package(const System& system, int needed);

// "Java 17 (/usr/lib/jvm/java-17-openjdk-amd64) for Minecraft 1.20.1", for a choice with a java.
std::string choice_line(const Choice& choice, std::string_view game_id);

// Why the choice cannot run the game and the way forward: "/usr/bin/java is Java 8; Minecraft
// 1.20.1 needs Java 17 or newer. Found: /usr/lib/jvm/java-17-openjdk-amd64 (17). Pass --java PATH,
// or install openjdk-17-jre-headless."
std::string refusal(const Choice& choice, std::string_view game_id, const System& system);

// The Java to start: the choice's when it suits or ignore_version holds; else throws the refusal.
// Logs the choice line (a warning when the Java is too old).
Installation require(const Choice& choice, std::string_view game_id, bool ignore_version);

// The Java to run a game version's server with: its need read from the launch document (kept in
// needed), the choice among what search finds, and require() over it.
Installation for_server(const net::manifest::MinecraftVersion& version, const Search& search, bool ignore_version,
                        int* needed = nullptr);

// Keeps needed in the install record of the server folder when it is the record of game_id, for a
// start without the network; a record that cannot be written is only warned about.
void remember_need(const std::filesystem::path& folder, std::string_view game_id, int needed);
// What the folder's record keeps of game_id's need, if anything.
std::optional<int> remembered_need(const std::filesystem::path& folder, std::string_view game_id);

} // namespace brenmar::actions::java
