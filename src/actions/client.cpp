#include "actions/client.hpp"

// Placeholder until the client installation lands.
namespace brenmar::actions::client {
void install(net::manifest::MinecraftVersion, net::meta::LoaderType, net::meta::LoaderVersion, std::filesystem::path,
             bool) {
    throw InstallerError("not implemented");
}
void update_profiles(const std::filesystem::path&, const std::string&, const net::manifest::MinecraftVersion&,
                     net::meta::LoaderType) {
    throw InstallerError("not implemented");
}
} // namespace brenmar::actions::client
