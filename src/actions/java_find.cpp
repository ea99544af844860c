/*
 * Turns paths to java programs into Installation records and gathers them in a fixed order. Each
 * candidate is reduced to its real home; the version then comes from the release file there, or
 * from starting the JVM when that gives none, and major_of makes a number of it. A set of homes
 * already seen passes through the whole search, so the first way a home is reached decides its
 * source and shown name. find_own therefore has to run before find_installed, which takes the own
 * choices' homes as already seen. Only a bad --java throws; other places that lead nowhere are
 * passed over.
 */
#include "actions/java_find.hpp"

#include "errors.hpp"
#include "log.hpp"
#include "text.hpp"
#include "util/env.hpp"
#include "util/spawn.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

namespace brenmar::actions::java {

namespace fs = std::filesystem;

namespace {

// The most of a release file that is read; real ones are a few kilobytes.
constexpr std::size_t RELEASE_LIMIT = 64 * 1024;

// 0 when p is a regular file this user may execute, else why not, as an errno.
int not_executable(const fs::path& p) {
    // stat follows links, so a link to a java program is judged by its target. The type is checked
    // before access because X_OK also succeeds on a folder that may be entered.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return ::access(p.c_str(), X_OK) == 0 ? 0 : errno;
}

bool is_executable_file(const fs::path& p) { return not_executable(p) == 0; }

// Looks at the type without opening the file, so that asking about a FIFO cannot block.
bool is_plain_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A value of a release file line: KEY="value", the quotes optional.
std::string unquote(std::string_view value) {
    value = util::trim(value);
    // A single quote character is both front and back, so the size check keeps it from being taken
    // for a pair. "17.0.9" in quotes becomes 17.0.9, and a value without quotes stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Text from a file or a JVM that a message or a terminal may show: valid UTF-8 without control
// characters.
std::string shown_text(std::string_view value) {
    std::string text = text::lossy_utf8(std::string(value));
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative, fall
    // below 0x20 and be dropped, which would break multi-byte characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

// The home of a java program: the folder above its bin/, links resolved; a JRE inside a JDK
// (jdk/jre/bin/java) counts as the JDK, so that both spellings are one installation.
std::optional<fs::path> home_of(const fs::path& program) {
    std::error_code ec;
    // canonical follows every link and fails when the target is missing, so two links to one java
    // end at the same home.
    fs::path real = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    fs::path home = real.parent_path();
    if (home.filename() == "bin") home = home.parent_path();
    // /opt/jdk8/jre/bin/java gives /opt/jdk8 when that folder has a release file or its own
    // bin/java. A standalone JRE whose folder happens to be called jre keeps that folder as its
    // home.
    if (home.filename() == "jre" &&
        (fs::exists(home.parent_path() / "release", ec) || is_executable_file(home.parent_path() / "bin" / "java")))
        home = home.parent_path();
    return home;
}

// The installation whose java is program: its home and version, from the release file or else
// from the JVM itself; nothing when program's path cannot be resolved.
std::optional<Installation> installation_of(const fs::path& program, Source source, std::string shown,
                                            const Search& search) {
    auto home = home_of(program);
    if (!home) return std::nullopt;
    Installation found;
    found.source = source;
    found.shown = std::move(shown);
    found.home = *home;
    // The program stays as the caller gave it, links included; only home is resolved. Duplicates
    // are told by home, so the two may lie in different folders.
    found.program = program;
    auto& log = log::get(log::SERVER);
    std::optional<VersionInfo> info = read_release(*home);
    if (!info) {
        // The slow way, which can take up to probe_limit for each installation. Output of a JVM
        // that ran out of time is not parsed, even if some of it arrived.
        util::Captured answer =
            util::run_captured(program.string(), {"-XshowSettings:properties", "-version"}, search.probe_limit);
        if (answer.start_error == 0 && !answer.timed_out) info = parse_properties(answer.output);
        found.probed = true;
        if (!info) {
            std::string why =
                answer.start_error != 0 ? std::string("it cannot be started: ") +
                                              std::error_code(answer.start_error, std::generic_category()).message()
                : answer.timed_out ? fmt::format("it did not answer within {} s", search.probe_limit.count() / 1000.0)
                                   : "its answer names no version";
            log.warn("Cannot tell the version of {}: {}", shown_path(program.native()), why);
        }
    }
    // Without info the record is still returned, with major 0 and an empty version, so callers
    // must expect installations of unknown version.
    if (info) {
        found.version = shown_text(info->version);
        found.vendor = shown_text(info->vendor);
        // The major is read from the raw text, not from the cleaned copy that is kept for
        // messages.
        found.major = major_of(info->version);
    }
    log.debug("Java {} ({}) at {}{}", found.major, found.version, shown_path(home->native()),
              found.probed ? ", as the JVM tells" : "");
    return found;
}

// Keeps found unless its home is already among seen.
void add_unique(std::vector<Installation>& out, std::set<fs::path>& seen, std::optional<Installation> found) {
    // The test for an empty found has to come first, since the insert reads its home. Insert
    // reports false for a home already there, so the earlier record stays and the later one is
    // dropped.
    if (!found || !seen.insert(found->home).second) return;
    out.push_back(std::move(*found));
}

// The entries of folder that are folders, sorted by name; hidden ones are passed over.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that is missing or unreadable sets ec and yields an empty list, so callers need not
    // check that it exists. An error midway ends the walk and keeps the entries read so far.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.filename().native().starts_with('.')) continue;
        if (is_folder(entry)) out.push_back(entry);
    }
    // Directory order is unspecified; sorting makes the result repeatable. The order is by text,
    // not by version: java-17 comes before java-8.
    std::sort(out.begin(), out.end());
    return out;
}

// The java of a home: bin/java, or the JRE's in an old JDK.
std::optional<fs::path> program_in(const fs::path& home) {
    for (const fs::path& candidate : {home / "bin" / "java", home / "jre" / "bin" / "java"})
        if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

// Adds the Java homes among the given folders to out; a folder without an executable java is
// skipped silently.
void add_homes(std::vector<Installation>& out, std::set<fs::path>& seen, const std::vector<fs::path>& homes,
               Source source, const Search& search) {
    for (const fs::path& home : homes) {
        auto program = program_in(home);
        if (!program) continue;
        auto real = home_of(*program);
        // Checked ahead of installation_of, although add_unique checks again, because a home
        // already seen should not cost another version lookup and perhaps a JVM start.
        if (!real || seen.contains(*real)) continue;
        // Started by its real path, which does not change when a link to it (default-java) does.
        std::error_code ec;
        fs::path real_program = fs::canonical(*program, ec);
        if (ec) continue;
        add_unique(out, seen, installation_of(real_program, source, shown_path(real->native()), search));
    }
}

// All sections share seen, so a home linked from several places is listed once, under the first
// section that reaches it.
std::vector<Installation> installed(const Search& search, std::set<fs::path>& seen) {
    std::vector<Installation> out;
    for (const fs::path& folder : search.folders)
        add_homes(out, seen, subfolders(folder), Source::Folder, search);
    if (search.sdkman) add_homes(out, seen, subfolders(*search.sdkman / "candidates" / "java"), Source::Sdkman, search);
    if (search.asdf) add_homes(out, seen, subfolders(*search.asdf / "installs" / "java"), Source::Asdf, search);
    if (search.launcher) {
        // runtime/<component>/<platform>/<component>/bin/java
        std::vector<fs::path> homes;
        for (const fs::path& component : subfolders(*search.launcher / "runtime"))
            for (const fs::path& platform : subfolders(component))
                for (const fs::path& home : subfolders(platform))
                    homes.push_back(home);
        add_homes(out, seen, homes, Source::Launcher, search);
    }
    return out;
}

} // namespace

std::string shown_path(std::string_view path) { return text::printable(text::lossy_utf8(path)); }

std::string_view source_name(Source source) {
    switch (source) {
    case Source::Option:
        return "--java";
    case Source::JavaHome:
        return "JAVA_HOME";
    case Source::Path:
        return "PATH";
    case Source::Folder:
        return "folder";
    case Source::Sdkman:
        return "sdkman";
    case Source::Asdf:
        return "asdf";
    case Source::Launcher:
        return "launcher";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "folder";
}

bool is_own_choice(Source source) {
    return source == Source::Option || source == Source::JavaHome || source == Source::Path;
}

std::vector<fs::path> default_folders() { return {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java"}; }

Search search_from_environment(std::optional<std::string> option, std::optional<fs::path> launcher) {
    Search search;
    search.option = std::move(option);
    if (auto home = util::env("JAVA_HOME")) search.java_home = std::string(*home);
    search.path = std::string(util::env_exact("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    if (auto dirs = util::env_exact("BRENMAR_JAVA_DIRS")) {
        // Empty pieces, as in "/a::/b", are skipped. A list of nothing but separators leaves no
        // folders at all, since the defaults apply only when the variable is unset.
        for (std::string_view dir : util::split(*dirs, ':'))
            if (!dir.empty()) search.folders.emplace_back(dir);
    } else {
        search.folders = default_folders();
    }
    // Without HOME, each of the three places below stays unset unless its own variable or argument
    // names it, and the search then leaves it out.
    auto home = util::env("HOME");
    if (auto dir = util::env("SDKMAN_DIR"))
        search.sdkman = fs::path(*dir);
    else if (home)
        search.sdkman = fs::path(*home) / ".sdkman";
    if (auto dir = util::env("ASDF_DATA_DIR"))
        search.asdf = fs::path(*dir);
    else if (home)
        search.asdf = fs::path(*home) / ".asdf";
    if (launcher)
        search.launcher = std::move(launcher);
    else if (home)
        search.launcher = fs::path(*home) / ".minecraft";
    return search;
}

int major_of(std::string_view version) {
    version = util::trim(version);
    // The old scheme put the major second: "1.8.0_392" becomes "8.0_392" and gives 8.
    if (version.starts_with("1.")) version.remove_prefix(2);
    int major = 0;
    std::size_t i = 0;
    // The bound on major stops the loop after six significant digits, before an int could
    // overflow: "1234567" gives 123456. Reading ends at the first character that is not a digit,
    // so "21-ea" gives 21.
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9' && major < 100000; ++i)
        major = major * 10 + (version[i] - '0');
    return i == 0 ? 0 : major;
}

std::optional<VersionInfo> read_release(const fs::path& home) {
    // Only a regular file: a FIFO at the name would hold the read up for good.
    fs::path file = home / "release";
    // home_of keeps a jre folder only in some cases, but a direct caller may pass jdk/jre, whose
    // release file lies one level up.
    if (!is_plain_file(file) && home.filename() == "jre") file = home.parent_path() / "release";
    if (!is_plain_file(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(RELEASE_LIMIT, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the limit sets the stream's fail state, yet gcount still tells how much
    // arrived. Cutting to it removes the zero bytes of the buffer.
    text.resize(static_cast<std::size_t>(in.gcount()));
    VersionInfo info;
    for (std::string_view line : util::split(text, '\n')) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = util::trim(line.substr(0, eq));
        if (key == "JAVA_VERSION") info.version = unquote(line.substr(eq + 1));
        if (key == "IMPLEMENTOR") info.vendor = unquote(line.substr(eq + 1));
    }
    // A version that major_of cannot read counts as no version, which makes installation_of ask
    // the JVM instead.
    if (major_of(info.version) == 0) return std::nullopt;
    return info;
}

std::optional<VersionInfo> parse_properties(std::string_view output) {
    std::string version, specification, vendor;
    for (std::string_view line : util::split(output, '\n')) {
        // Property lines look like "java.version = 17.0.9"; the spaces are part of the separator,
        // so lines of other shapes in the output are skipped.
        auto eq = line.find(" = ");
        if (eq == std::string_view::npos) continue;
        std::string_view key = util::trim(line.substr(0, eq));
        std::string value(util::trim(line.substr(eq + 3)));
        if (key == "java.version") version = value;
        if (key == "java.specification.version") specification = value;
        if (key == "java.vendor") vendor = value;
    }
    // The specification version, such as "17" or "1.8", is enough for the major when java.version
    // does not start with a number.
    if (major_of(version) == 0) version = specification;
    if (major_of(version) == 0) return std::nullopt;
    return VersionInfo{version, vendor};
}

std::vector<Installation> find_own(const Search& search) {
    std::vector<Installation> out;
    std::set<fs::path> seen;
    auto& log = log::get(log::SERVER);
    if (search.option) {
        const std::string& given = *search.option;
        fs::path program;
        // A bare name is looked up on the search path, as a shell would do; anything with a slash
        // is a path to a program or to a Java home.
        if (given.find('/') == std::string::npos) {
            auto found = util::find_on_path(given, search.path);
            if (!found) throw io_error_errno(Io::Starting, given, ENOENT);
            program = *found;
        } else {
            std::error_code ec;
            // The server is started in its own folder: a relative path is taken from ours.
            program = fs::absolute(given, ec);
            if (ec) throw io_error(Io::Resolving, given, ec);
            if (is_folder(program)) program /= "bin/java";
        }
        // Checked before the version lookup, so that a --java that cannot run ends the search with
        // the system's reason instead of becoming an installation of unknown version.
        if (int error = not_executable(program)) throw io_error_errno(Io::Starting, program, error);
        auto found = installation_of(program, Source::Option, shown_path(given), search);
        if (!found) throw io_error_errno(Io::Resolving, program, errno);
        add_unique(out, seen, std::move(found));
    }
    if (search.java_home) {
        fs::path program = fs::path(*search.java_home) / "bin" / "java";
        if (is_executable_file(program))
            add_unique(
                out, seen,
                installation_of(program, Source::JavaHome, "JAVA_HOME=" + shown_path(*search.java_home), search));
        else
            log.warn("JAVA_HOME={} has no bin/java; passed over", shown_path(*search.java_home));
    }
    // No java on the search path is not an error. When it resolves to the home of --java or
    // JAVA_HOME, the earlier record stays.
    if (auto found = util::find_on_path("java", search.path))
        add_unique(out, seen, installation_of(*found, Source::Path, shown_path(*found), search));
    return out;
}

std::vector<Installation> find_installed(const Search& search, const std::vector<Installation>& known) {
    std::set<fs::path> seen;
    // Seeding with the known homes drops them from the result and also saves finding their
    // versions again.
    for (const Installation& k : known)
        seen.insert(k.home);
    return installed(search, seen);
}

std::vector<Installation> find_all(const Search& search) {
    // Runs first because its homes are what the second search leaves out. Its exception for a bad
    // --java passes through, so no partial list is returned.
    std::vector<Installation> all = find_own(search);
    std::vector<Installation> more = find_installed(search, all);
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return all;
}

} // namespace brenmar::actions::java
