#pragma once

// The jar manifest of a server's launch jar: maven names turned into library paths, the manifest
// written (its lines wrapped as the format asks) into the launch jar, and one attribute of a jar's
// manifest read back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::actions::server {

// The repository-relative jar path of a maven name group:artifact:version. Throws InstallerError
// for a name with fewer than three parts or a part that would leave the libraries folder.
std::string split_artifact(std::string_view name);
// Breaks a manifest line into physical lines of at most 72 bytes joined by "\r\n ".
std::string wrap_manifest_line(std::string_view line);
// The value of one main-section attribute of a jar's META-INF/MANIFEST.MF.
std::string read_jar_manifest_attribute(const std::filesystem::path& jar, std::string_view name);

// The manifest of a launch jar in loc: its main class, the jars (below loc) as its class path,
// and the game version id it was made for. Throws InstallerError for a value that holds a line
// break or a jar outside loc; a jar whose path is not UTF-8 text is left out.
std::string manifest_text(const std::string& main_class, const std::vector<std::filesystem::path>& jars,
                          const std::filesystem::path& loc, const std::string& game_id);
// Writes the launch jar at path with that manifest and, for Fabric, the properties file naming
// its main class. An old jar at path stays as it was until the new one is renamed over it.
void write_launch_jar(const std::filesystem::path& path, const std::string& manifest,
                      const std::optional<std::string>& fabric_main_class);

} // namespace brenmar::actions::server
