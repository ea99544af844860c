#include "actions/jar_manifest.hpp"

#include "actions/paths.hpp"
#include "actions/zip.hpp"
#include "errors.hpp"
#include "net/url.hpp"
#include "text.hpp"
#include "util/maven.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brenmar::actions::server {

namespace fs = std::filesystem;

namespace {

// A line break inside a value would end the attribute early and start another one.
void check_single_line(std::string_view value, std::string_view what) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw InstallerError(
            fmt::format("Refusing {} \"{}\": it holds a line break or NUL", what, text::printable(value)));
}

// The most of a jar manifest read to find the end of its main section.
constexpr std::size_t MANIFEST_LIMIT = 1024 * 1024;

// Where the main section of a manifest ends: the position of its empty line's line end, or npos
// when text holds no empty line yet. Lines end in CR LF, LF or CR.
std::size_t main_section_end(std::string_view text) {
    if (!text.empty() && (text[0] == '\r' || text[0] == '\n')) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char prev = text[i - 1], c = text[i];
        // A line end is followed directly by another one (CR LF itself is a single line end).
        if ((prev == '\n' && (c == '\r' || c == '\n')) || (prev == '\r' && c == '\r')) return i;
    }
    return std::string_view::npos;
}

} // namespace

std::string manifest_text(const std::string& main_class, const std::vector<fs::path>& jars, const fs::path& loc,
                          const std::string& game_id) {
    check_single_line(main_class, "the main class");
    check_single_line(game_id, "the game version id");
    std::string class_path = "Class-Path: ";
    for (const fs::path& jar : jars) {
        fs::path rel = jar.lexically_relative(loc);
        if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
            throw InstallerError(fmt::format("Library jar \"{}\" is not below the server folder \"{}\"",
                                             text::printable(jar.string()), text::printable(loc.string())));
        // A path that is not UTF-8 text cannot be written into the manifest.
        if (!text::is_valid_utf8(rel.native())) continue;
        class_path += net::relative_path(rel.native());
        class_path += ' ';
    }
    while (!class_path.empty() && (class_path.back() == ' ' || class_path.back() == '\t' || class_path.back() == '\r' ||
                                   class_path.back() == '\n'))
        class_path.pop_back();

    std::string text = "Manifest-Version: 1.0\r\n";
    text += wrap_manifest_line("Main-Class: " + main_class);
    text += "\r\n";
    text += wrap_manifest_line(class_path);
    text += "\r\n";
    text += wrap_manifest_line("Minecraft-Version: " + game_id + "\r");
    text += "\r\n";
    return text;
}

void write_launch_jar(const fs::path& path, const std::string& manifest,
                      const std::optional<std::string>& fabric_main_class) {
    if (fabric_main_class) check_single_line(*fabric_main_class, "the main class");
    // The finished jar is renamed over an old one; until then the old one stays as it was.
    ZipWriter zip(path);
    zip.add_file("META-INF/MANIFEST.MF", manifest);
    zip.add_dir("META-INF");
    if (fabric_main_class)
        zip.add_file("fabric-server-launch.properties", "launch.mainClass=" + *fabric_main_class + "\n");
    zip.finish();
}

std::string split_artifact(std::string_view name) {
    auto parts = util::split_maven_path(name);
    if (!parts) throw InstallerError(fmt::format("Invalid library name \"{}\": expected group:artifact:version", name));
    // Each part becomes folders below libraries/ and must stay there; the group is checked as
    // the folders its dots turn into.
    paths::check_relative(util::replace_all(std::string(parts->group), ".", "/"),
                          fmt::format("the group of library \"{}\"", name));
    paths::check_relative(parts->artifact, fmt::format("the artifact of library \"{}\"", name));
    paths::check_relative(parts->version, fmt::format("the version of library \"{}\"", name));
    return util::maven_jar_path(*parts);
}

std::string wrap_manifest_line(std::string_view line) {
    constexpr std::size_t LIMIT = 72;
    std::string out;
    out.reserve(line.size() + line.size() / 24 + 4);
    std::size_t length = 0;
    for (std::size_t i = 0; i < line.size();) {
        // The format counts bytes, but a line that ends inside a character is no UTF-8 text
        // of its own, so a character that does not fit moves whole to the next line.
        std::size_t n = std::max<std::size_t>(text::utf8_sequence_length(line, i), 1);
        if (length + n > LIMIT) {
            out += "\r\n ";
            length = 1;
        }
        out.append(line.substr(i, n));
        length += n;
        i += n;
        if (length == LIMIT) {
            out += "\r\n ";
            length = 1;
        }
    }
    return out;
}

std::string read_jar_manifest_attribute(const fs::path& jar, std::string_view name) {
    std::string prefix = std::string(name) + ": ";
    std::optional<ZipEntryHead> head =
        read_zip_entry_head(jar, "META-INF/MANIFEST.MF", MANIFEST_LIMIT,
                            [](std::string_view read) { return main_section_end(read) != std::string_view::npos; });
    if (!head)
        throw InstallerError(fmt::format("Zip error: file not found: META-INF/MANIFEST.MF in \"{}\"", jar.string()));
    // Only the main section is read: a jar can carry any amount of per-entry sections after it.
    std::size_t section_end = main_section_end(head->bytes);
    if (section_end == std::string::npos && !head->whole)
        throw InstallerError(
            fmt::format("Zip error: META-INF/MANIFEST.MF in \"{}\" is larger than 1 MiB", jar.string()));
    if (section_end != std::string::npos) head->bytes.resize(section_end);
    if (!text::is_valid_utf8(head->bytes))
        throw InstallerError(
            fmt::format("I/O error: stream did not contain valid UTF-8: META-INF/MANIFEST.MF in \"{}\"", jar.string()));

    const std::string& text = head->bytes;
    // Physical lines end in CR LF, LF or CR; a line starting with a space continues the one before.
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        std::string_view physical = std::string_view(text).substr(i, end == std::string::npos ? end : end - i);
        if (!physical.empty() && physical.front() == ' ' && !lines.empty() && !lines.back().empty()) {
            lines.back().append(physical.substr(1));
        } else {
            lines.emplace_back(physical);
        }
        if (end == std::string::npos) break;
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    for (const std::string& line : lines) {
        if (line.empty()) break; // the main section ends at the first empty line
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    throw InstallerError("Couldn't find '" + prefix + "' attribute in jar manifest!");
}

} // namespace brenmar::actions::server
