#pragma once

// The libraries of a server installation: each is checked against the SHA-1 its repository
// publishes beside it (NAME.jar.sha1) or the one the loader profile lists, a matching file already
// on disk is kept, and a downloaded one lands under its name only once it is checked.

#include "actions/install_record.hpp"
#include "net/progress.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::server_libraries {

// One library of a server profile.
struct Library {
    std::string name; // group:artifact:version
    std::string url;  // the jar's download URL
    std::string path; // relative to the server folder: "libraries/" + the maven path
    // What the profile itself lists for the jar, when it does; then no checksum file is asked for.
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

// What an installation does with each library, by path relative to the server folder.
struct Plan {
    std::vector<std::string> download;
    std::vector<std::string> reuse;
};

// Decides, without downloading any jar, which libraries an installation in loc would download
// and which it would keep: the checksum files are fetched and the files on disk hashed. previous
// is the folder's record, if any. Throws InstallerError.
Plan plan(const std::filesystem::path& loc, const std::vector<Library>& libraries,
          const install_record::Record* previous);

// The libraries as an installation left them.
struct Settled {
    // As the record lists them, in the order they were settled (the class path's order): the
    // ones kept first, then the downloaded ones as they finished.
    std::vector<install_record::Library> libraries;
    std::size_t kept = 0;
};

// Puts every library in place below loc: kept when the file there matches, else downloaded and
// checked before it is renamed into place. Throws InstallerError ("Failed to download
// libraries: ..."); nothing unchecked is left under a library's name.
Settled install(const std::filesystem::path& loc, const std::vector<Library>& libraries,
                const install_record::Record* previous);
// The same, in a progress stage put in stage, which the caller ends: alongside names other work
// running meanwhile ("Downloading server jar") whose files count towards it too. begun is called
// once the stage has begun, before the libraries' requests start: the work alongside starts then,
// so that its files are counted in the stage (a stage counts what starts while it lasts).
Settled install(const std::filesystem::path& loc, const std::vector<Library>& libraries,
                const install_record::Record* previous, const std::string& alongside,
                std::optional<net::progress::Stage>& stage, const std::function<void()>& begun = {});

// The stage of the libraries' work with the work alongside: "Downloading libraries" and
// "Downloading server jar" make "Downloading libraries and server jar"; either alone is itself.
std::optional<std::string> joint_stage(const std::optional<std::string>& libraries, const std::string& alongside);

// Requests, in the run (net::FetchScope), the checksum file of every library the record in loc
// lists when it is of this family ("fabric", "quilt") and game version, so that they go out with
// the first documents: a repeat installation or a loader update asks for most of the same ones
// once the loader profile has named them. The profile still decides which are read; the others are
// dropped with the run. Does nothing without such a record. Never throws.
void prefetch_checksums(const std::filesystem::path& loc, std::string_view family, std::string_view game);

// The SHA-1 in the text of a checksum file: its first word, when that is 40 hexadecimal digits,
// lower-cased.
std::optional<std::string> parse_sha1_file(std::string_view text);

} // namespace brenmar::actions::server_libraries
