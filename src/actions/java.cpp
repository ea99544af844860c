/*
 * Picks the Java that starts a Minecraft server and words the outcome for the admin. The major the
 * game needs comes from its launch document; choose gathers candidates with find_own and, when
 * those fall short, find_installed, and choose_from ranks them into a Choice. require turns that
 * Choice into an Installation or throws a refusal, which consults os-release to suggest a package.
 * The code keeps no changing state in memory: what outlasts a run is the major that remember_need
 * notes in the install record, which remembered_need gives back without the network.
 */
#include "actions/java.hpp"

#include "actions/install_record.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "text.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace brenmar::actions::java {

namespace fs = std::filesystem;

namespace {

// Major 0 marks an unknown version, so such a Java fails every positive need and is chosen only as
// a fallback.
bool suits(const Installation& java, int needed) { return java.major >= needed; }

// "/usr/bin/java is Java 8"
std::string is_java(const Installation& java) {
    if (java.major == 0) return java.shown + " is a Java of unknown version";
    return fmt::format("{} is Java {}", java.shown, java.major);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

// The OpenJDK majors each release's main archive has, by codename.
const std::map<std::string, std::vector<int>, std::less<>>& debian_releases() {
    // Each list must stay in ascending order, because debian_package takes the first major that is
    // enough.
    static const std::map<std::string, std::vector<int>, std::less<>> releases = {
        {"stretch", {8}}, {"buster", {11}}, {"bullseye", {11, 17}}, {"bookworm", {17}}, {"trixie", {21}},
    };
    return releases;
}
const std::map<std::string, std::vector<int>, std::less<>>& ubuntu_releases() {
    static const std::map<std::string, std::vector<int>, std::less<>> releases = {
        {"bionic", {8, 11, 17}},
        {"focal", {8, 11, 17, 21}},
        {"jammy", {8, 11, 17, 21}},
        {"noble", {8, 11, 17, 21}},
    };
    return releases;
}

// A value of an os-release line: quoted or not, with the shell's backslash escapes in quotes.
std::string os_release_value(std::string_view value) {
    value = util::trim(value);
    // An unquoted value is returned as it stands, backslashes included.
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::string(value);
    char quote = value.front();
    std::string out;
    // Stops at the matching quote and drops what follows; without a closing quote the rest of the
    // line is taken. A backslash escapes only within double quotes, so "a\"b" gives a"b, while in
    // single quotes it stays a plain character.
    for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

// The hint that ends a refusal, in three cases: a system without Debian packages gets general
// advice, one with a fitting package gets its name, and a known release whose majors are all too
// old is told to install from elsewhere. On trixie, a need of 21 names openjdk-21-jre-headless,
// while a need of 25 ends in the last case.
std::string forward(const Choice& choice, const System& system) {
    if (!system.debian_like) return fmt::format(" Pass --java PATH, or install Java {} or newer.", choice.needed);
    if (auto package = debian_package(system, choice.needed))
        return fmt::format(" Pass --java PATH, or install {}.", *package);
    return fmt::format(" Pass --java PATH to a Java {0} or newer: {1} has no package for Java {0} or newer, so "
                       "install one from elsewhere (for example below /opt/java).",
                       choice.needed, system.name.empty() ? std::string("this release") : system.name);
}

} // namespace

// A document without javaVersion gives OLDEST_MAJOR silently; a javaVersion that is there but
// holds no usable major gives the same value with a warning.
int needed_major(const nlohmann::ordered_json& launch) {
    if (!launch.is_object()) return OLDEST_MAJOR;
    auto java = launch.find("javaVersion");
    if (java == launch.end()) return OLDEST_MAJOR;
    if (java->is_object()) {
        auto major = java->find("majorVersion");
        if (major != java->end() && major->is_number_integer()) {
            auto value = major->get<long long>();
            // The upper bound also keeps the narrowing to int within range.
            if (value > 0 && value < 100000) return static_cast<int>(value);
        }
    }
    log::get(log::SERVER)
        .warn("The launch document's javaVersion names no major version ({}); taking Java {}",
              text::lossy_utf8(java->dump()).substr(0, 200), OLDEST_MAJOR);
    return OLDEST_MAJOR;
}

int fetch_needed_major(const net::manifest::MinecraftVersion& version) {
    auto [id, text] = net::manifest::fetch_launch_json(version);
    (void)id;
    try {
        return needed_major(nlohmann::ordered_json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        throw json_error(e);
    }
}

// Ranks the candidates without searching for any itself. The first own choice that suits wins,
// even over a closer match among the installed ones; after that comes the lowest installed major
// that suits, so a need of 17 with 21, 17 and 25 installed takes 17. The first found wins a tie.
Choice choose_from(std::vector<Installation> own, std::vector<Installation> installed, int needed) {
    Choice choice;
    choice.needed = needed;
    choice.own = std::move(own);
    choice.installed = std::move(installed);
    if (!choice.own.empty() && choice.own.front().source == Source::Option) {
        // Named by the admin: that one or none.
        choice.java = choice.own.front();
        // An unsuitable Java is still recorded as the choice, so that require can name it in the
        // refusal or start it when the version is to be ignored.
        choice.suits = suits(*choice.java, needed);
        return choice;
    }
    for (const Installation& own_choice : choice.own) {
        if (!suits(own_choice, needed)) continue;
        choice.java = own_choice;
        choice.suits = true;
        return choice;
    }
    const Installation* best = nullptr;
    for (const Installation& found : choice.installed)
        if (suits(found, needed) && (!best || found.major < best->major)) best = &found;
    if (best) {
        choice.java = *best;
        choice.suits = true;
        return choice;
    }
    // Nothing suits from here on. The choice is only what to report, or to start when the version
    // is ignored: the first own Java, else the newest installed one.
    if (!choice.own.empty()) {
        choice.java = choice.own.front();
    } else {
        // best is still null here, since a suitable one would have returned above.
        for (const Installation& found : choice.installed)
            if (!best || found.major > best->major) best = &found;
        if (best) choice.java = *best;
    }
    return choice;
}

Choice choose(const Search& search, int needed) {
    // With the option set, own.front() is read below unchecked, so find_own has to return the
    // named Java first or throw.
    std::vector<Installation> own = find_own(search);
    // The folders are searched only when no own choice can run the game.
    bool settled = search.option ? suits(own.front(), needed)
                                 : std::any_of(own.begin(), own.end(),
                                               [&](const Installation& java) { return suits(java, needed); });
    std::vector<Installation> installed;
    // This has to run before own is moved into choose_from, because the search is given the own
    // choices too.
    if (!settled) installed = find_installed(search, own);
    return choose_from(std::move(own), std::move(installed), needed);
}

System read_os_release(const std::optional<fs::path>& file) {
    std::ifstream in;
    for (const fs::path& candidate :
         file ? std::vector<fs::path>{*file} : std::vector<fs::path>{"/etc/os-release", "/usr/lib/os-release"}) {
        in.open(candidate);
        if (in) break;
        in.clear();
    }
    System system;
    if (!in) return system;
    std::map<std::string, std::string, std::less<>> fields;
    // When a key appears twice the last value wins. If no file could be opened no fields are
    // gathered, and the System has empty names and belongs to neither family.
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#')) continue;
        fields[std::string(util::trim(line.substr(0, eq)))] = os_release_value(line.substr(eq + 1));
    }
    auto field = [&](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    std::set<std::string> family;
    const std::string ids = field("ID") + " " + field("ID_LIKE");
    for (std::string_view word : util::split(ids, ' '))
        if (!word.empty()) family.insert(util::ascii_lower(std::string(word)));
    // A derivative counts as Ubuntu through ID_LIKE or UBUNTU_CODENAME. Its own VERSION_CODENAME
    // would not be in the release table, so the Ubuntu codename is preferred below.
    system.ubuntu_like = family.contains("ubuntu") || !field("UBUNTU_CODENAME").empty();
    system.debian_like = system.ubuntu_like || family.contains("debian");
    system.name = field("PRETTY_NAME").empty() ? field("NAME") : field("PRETTY_NAME");
    system.codename = field("UBUNTU_CODENAME").empty() ? field("VERSION_CODENAME") : field("UBUNTU_CODENAME");
    return system;
}

std::optional<std::string> debian_package(const System& system, int needed) {
    if (!system.debian_like) return std::nullopt;
    const auto& releases = system.ubuntu_like ? ubuntu_releases() : debian_releases();
    auto release = releases.find(system.codename);
    // For a release not in the table the needed major itself is named, without knowing whether
    // that package exists.
    if (release == releases.end()) return fmt::format("openjdk-{}-jre-headless", needed);
    // On bullseye a need of 8 gives 11 and a need of 17 gives 17; a need of 21 finds nothing.
    for (int major : release->second)
        if (major >= needed) return fmt::format("openjdk-{}-jre-headless", major);
    return std::nullopt;
}

std::string choice_line(const Choice& choice, std::string_view game_id) {
    if (!choice.java) return fmt::format("No Java for Minecraft {}", game_id);
    const Installation& java = *choice.java;
    std::string line = java.major == 0 ? std::string("Java of unknown version") : fmt::format("Java {}", java.major);
    line += fmt::format(" ({}) for Minecraft {}", shown_path(java.home.native()), game_id);
    if (!choice.suits) line += fmt::format(", which needs Java {} or newer", choice.needed);
    return line;
}

// Expects a Choice in which no Java suits or none was found. For example, a --java of Java 8 for a
// need of 17 is reported as too old, and a Java 21 found elsewhere is listed after "Found:".
std::string refusal(const Choice& choice, std::string_view game_id, const System& system) {
    // What was looked at first and is too old: --java alone when given, else the own choices,
    // else whatever was found.
    std::vector<const Installation*> tried, others;
    const bool option = !choice.own.empty() && choice.own.front().source == Source::Option;
    for (const Installation& java : choice.own)
        (option && !tried.empty() ? others : tried).push_back(&java);
    // Installed Javas that are too old are reported only when there is no own choice; otherwise
    // they land in others, where the check below drops them.
    for (const Installation& java : choice.installed)
        (choice.own.empty() && !suits(java, choice.needed) ? tried : others).push_back(&java);
    std::vector<std::string> old, found;
    for (const Installation* java : tried)
        old.push_back(is_java(*java));
    for (const Installation* java : others)
        if (suits(*java, choice.needed))
            found.push_back(fmt::format("{} ({})", shown_path(java->home.native()), java->major));
    std::string message =
        old.empty() ? fmt::format("No Java was found; Minecraft {} needs Java {} or newer.", game_id, choice.needed)
                    : fmt::format("{}; Minecraft {} needs Java {} or newer.", joined(old), game_id, choice.needed);
    if (!found.empty()) message += " Found: " + joined(found) + ".";
    return message + forward(choice, system);
}

// Ignoring the version helps only when some Java was found; with none at all this throws either
// way. The os-release file is read only for the refusal.
Installation require(const Choice& choice, std::string_view game_id, bool ignore_version) {
    auto& log = log::get(log::SERVER);
    if (choice.java && choice.suits) {
        log.info("{}", choice_line(choice, game_id));
        return *choice.java;
    }
    if (choice.java && ignore_version) {
        log.warn("{}; starting it as --ignore-java-version asks", choice_line(choice, game_id));
        return *choice.java;
    }
    throw InstallerError(refusal(choice, game_id, read_os_release()));
}

Installation for_server(const net::manifest::MinecraftVersion& version, const Search& search, bool ignore_version,
                        int* needed) {
    const int need = fetch_needed_major(version);
    // Set before the choice is made, so the caller has the major even when require throws.
    if (needed) *needed = need;
    return require(choose(search, need), version.id, ignore_version);
}

void remember_need(const fs::path& folder, std::string_view game_id, int needed) {
    auto record = install_record::read(folder);
    // A record of another game version is left alone, and an unchanged major costs no write. A
    // record without a major compares unequal to any number, so it gets one.
    if (!record || record->game != game_id || record->java_major == needed) return;
    record->java_major = needed;
    try {
        install_record::write(folder, *record);
    } catch (const InstallerError& e) {
        // The note only serves later starts, so failing to write it does not stop this one.
        log::get(log::SERVER).warn("Could not note the Java the game needs in the install record: {}", e.message);
    }
}

std::optional<int> remembered_need(const fs::path& folder, std::string_view game_id) {
    auto record = install_record::read(folder);
    // A major noted for another game version says nothing about this one. The result is also empty
    // when the record matches but no major was ever noted.
    if (!record || record->game != game_id) return std::nullopt;
    return record->java_major;
}

} // namespace brenmar::actions::java
