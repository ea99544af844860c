#pragma once

// What a server installation left in its folder, kept in the folder itself: the loader, the launch
// jar, every library with its size and SHA-1, and the server jar when one was installed. Updates,
// reuse, the removal of files no longer needed and a restart without the network all follow from
// it. Only files a record names are ever removed, so mods, worlds and configuration stay.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::install_record {

// The record's name in the server folder.
inline constexpr std::string_view FILE_NAME = ".brenmar-install.json";
// The layout this program writes and reads; a record of another one is not read.
inline constexpr int FORMAT = 1;

// A file the installation wrote, relative to the folder with "/" separators.
struct File {
    std::string path;
    std::uint64_t size = 0;
    std::string sha1; // 40 lower-case hexadecimal digits
};

struct Library {
    std::string name; // group:artifact:version
    File file;
    // False when the repository published no checksum: the file was only checked to be a zip.
    bool verified = true;
    // Where it was downloaded from (http or https), when known; the next installation asks for its
    // checksum file early on that ground. Empty in records written before it was kept.
    std::string url = {};
};

struct Record {
    std::string family; // "fabric" or "quilt"
    std::string game;   // the game version id
    std::string loader; // the loader version
    std::string launch_jar;
    std::vector<Library> libraries;
    // server.jar, when it is the game version's listed jar.
    std::optional<File> server_jar;
    // The Java major the game needs (its launch document's javaVersion.majorVersion), once a run
    // that chose a Java for it has read it; what a start without the network goes by.
    std::optional<int> java_major;

    // The library recorded at path, or nullptr.
    const Library* library_at(std::string_view path) const;
};

// True when a and b are the same 40 hexadecimal digits, in either case.
bool same_sha1(std::string_view a, std::string_view b);

// The record as its file holds it: pretty JSON.
std::string to_json(const Record& record);
// The record in text, or nullopt when it is not one this program can read: not JSON, another
// format, a member missing or of the wrong type, a path that would leave its folder. Never throws.
std::optional<Record> parse(std::string_view text) noexcept;

// The record of folder, or nullopt when there is none or it cannot be read or used ("nothing
// known"). Never throws.
std::optional<Record> read(const std::filesystem::path& folder) noexcept;
// Replaces the record of folder atomically. Throws InstallerError.
void write(const std::filesystem::path& folder, const Record& record);

// The files previous lists (libraries and launch jar) that next does not, in previous's order.
std::vector<std::string> stale_files(const Record& previous, const Record& next);

// Removes each of files (paths relative to folder, as a record holds them) that is still there,
// then every folder below folder that this left empty. A folder that still holds anything stays;
// nothing is followed through a symbolic link. Returns the paths removed. Throws InstallerError
// when a file cannot be removed.
std::vector<std::string> remove_files(const std::filesystem::path& folder, const std::vector<std::string>& files);

} // namespace brenmar::actions::install_record
