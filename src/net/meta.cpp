#include "net/meta.hpp"

// Placeholder until the metadata lands.
namespace brenmar::net::meta {
const char* loader_name(LoaderType t) { return t == LoaderType::Fabric ? "fabric" : "quilt"; }
const char* loader_list_path(LoaderType t) { return t == LoaderType::Fabric ? "fabric-loader" : "quilt-loader"; }
const char* loader_display_name(LoaderType t) { return t == LoaderType::Fabric ? "Fabric" : "Quilt"; }
const char* loader_component_id(LoaderType t) {
    return t == LoaderType::Fabric ? "net.fabricmc.fabric-loader" : "org.quiltmc.quilt-loader";
}
bool LoaderVersion::is_stable() const { return version.find('-') == std::string::npos; }
IntermediaryMap fetch_intermediary_versions() { throw InstallerError("not implemented"); }
LoaderVersionMap fetch_loader_versions() { throw InstallerError("not implemented"); }
std::vector<LoaderVersion> fetch_loader_versions_type(LoaderType) { throw InstallerError("not implemented"); }
std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::string&) { throw InstallerError("not implemented"); }
std::pair<std::string, nlohmann::ordered_json> fetch_launch_json(const manifest::MinecraftVersion&, LoaderType,
                                                                  const LoaderVersion&, bool) {
    throw InstallerError("not implemented");
}
} // namespace brenmar::net::meta
