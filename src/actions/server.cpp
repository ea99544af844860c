#include "actions/server.hpp"

// Placeholder until the server installation lands.
namespace brenmar::actions::server {
void install_path(const net::manifest::MinecraftVersion&, net::meta::LoaderType, const net::meta::LoaderVersion&,
                  const std::filesystem::path&, bool) {
    throw InstallerError("not implemented");
}
void install(net::manifest::MinecraftVersion, net::meta::LoaderType, net::meta::LoaderVersion, std::filesystem::path,
             bool) {
    throw InstallerError("not implemented");
}
void install_and_run(net::manifest::MinecraftVersion, net::meta::LoaderType, net::meta::LoaderVersion,
                     std::filesystem::path, std::optional<std::filesystem::path>,
                     std::optional<std::vector<std::string>>) {
    throw InstallerError("not implemented");
}
std::string split_artifact(std::string_view) { throw InstallerError("not implemented"); }
std::string wrap_manifest_line(std::string_view) { throw InstallerError("not implemented"); }
std::string read_jar_manifest_attribute(const std::filesystem::path&, std::string_view) {
    throw InstallerError("not implemented");
}
} // namespace brenmar::actions::server
