#pragma once

// The Java installations of this machine and the major version of each: where an admin points
// (--java, JAVA_HOME, the search path) and where Linux, sdkman, asdf and the official launcher keep
// them. A home's `release` file tells its version; only a home without one is asked by starting
// its JVM, with a time limit.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::java {

// Where an installation was found, in the order of the search.
enum class Source { Option, JavaHome, Path, Folder, Sdkman, Asdf, Launcher };

// "--java", "JAVA_HOME", "PATH", "folder", "sdkman", "asdf", "launcher": as the listing names it.
std::string_view source_name(Source source);

// --java, JAVA_HOME and the search path's java are the admin's own choices; the rest were found.
bool is_own_choice(Source source);

struct Installation {
    Source source = Source::Folder;
    // How a message names it: the --java value as given, "JAVA_HOME=<value>", the java found on
    // the search path, or the home.
    std::string shown;
    // The Java home, links resolved: the folder that holds bin/java.
    std::filesystem::path home;
    // What is started: the --java value or the search path's java as found, else home/bin/java.
    std::filesystem::path program;
    int major = 0;       // 0 when not known
    std::string version; // "17.0.9" or "1.8.0_392", as the release file or the JVM tells it
    std::string vendor;  // IMPLEMENTOR or java.vendor; may be empty
    bool probed = false; // the version came from starting the JVM
};

// What the search looks at; search_from_environment() fills it from the process's environment.
struct Search {
    std::optional<std::string> option;    // --java, as given
    std::optional<std::string> java_home; // JAVA_HOME
    std::string path;                     // the search path (PATH)
    // Folders whose entries are Java homes: /usr/lib/jvm, /usr/lib64/jvm, /usr/java and /opt/java,
    // or BRENMAR_JAVA_DIRS (":"-separated) in their place.
    std::vector<std::filesystem::path> folders;
    std::optional<std::filesystem::path> sdkman; // SDKMAN_DIR, else HOME/.sdkman
    std::optional<std::filesystem::path> asdf;   // ASDF_DATA_DIR, else HOME/.asdf
    // The official launcher's folder, whose runtime/ holds the Java runtimes it downloads.
    std::optional<std::filesystem::path> launcher;
    // How long a JVM asked for its version may take to answer.
    std::chrono::milliseconds probe_limit{10000};
};

// The folders searched when BRENMAR_JAVA_DIRS is unset.
std::vector<std::filesystem::path> default_folders();

// The search this process's environment describes, with option as --java; launcher is the
// official launcher's folder (HOME/.minecraft when not given).
Search search_from_environment(std::optional<std::string> option,
                               std::optional<std::filesystem::path> launcher = std::nullopt);

// The major version of a Java version text: "17.0.9" is 17, "1.8.0_392" is 8, "21-ea" is 21; 0
// when the text does not start with one.
int major_of(std::string_view version);

// What a home's release file or a JVM's property listing says.
struct VersionInfo {
    std::string version;
    std::string vendor;
};
// JAVA_VERSION and IMPLEMENTOR of home/release; nothing when the file is missing or names no
// version. A JRE inside a JDK (jdk/jre) reads the JDK's file.
std::optional<VersionInfo> read_release(const std::filesystem::path& home);
// java.version (or java.specification.version) and java.vendor from the output of
// `java -XshowSettings:properties -version`.
std::optional<VersionInfo> parse_properties(std::string_view output);

// A path or text as messages and the terminal show it: valid UTF-8, control bytes written out.
std::string shown_path(std::string_view path);

// The admin's own choices, in order: --java, JAVA_HOME, the search path's java. A --java that is
// missing or cannot be executed throws InstallerError (as starting it would); a JAVA_HOME without
// bin/java is passed over with a warning.
std::vector<Installation> find_own(const Search& search);
// The installations in the folders, sdkman, asdf and the launcher's runtimes, in that order and by
// name within each, less those whose real path is already in known.
std::vector<Installation> find_installed(const Search& search, const std::vector<Installation>& known = {});
// Both, duplicates dropped by real path.
std::vector<Installation> find_all(const Search& search);

} // namespace brenmar::actions::java
