#include "net/manifest.hpp"

// Placeholder until the metadata lands.
namespace brenmar::net::manifest {
std::string MinecraftVersion::get_id(bool) const { throw InstallerError("not implemented"); }
bool MinecraftVersion::is_historical() const { return type != "release" && type != "snapshot" && type != "pending"; }
VersionManifest fetch_versions() { throw InstallerError("not implemented"); }
VersionDetails fetch_version_details(const MinecraftVersion&) { throw InstallerError("not implemented"); }
VersionDownload fetch_side_download(const MinecraftVersion&, bool) { throw InstallerError("not implemented"); }
std::string find_lwjgl_version(const MinecraftVersion&) { throw InstallerError("not implemented"); }
VersionManifest parse_version_manifest(const std::string&) { throw InstallerError("not implemented"); }
VersionDetails parse_version_details(const std::string&) { throw InstallerError("not implemented"); }
std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion&) { throw InstallerError("not implemented"); }
void build_version_json_from_manifest(nlohmann::ordered_json&, const nlohmann::ordered_json&) {}
} // namespace brenmar::net::manifest
