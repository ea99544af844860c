#include "actions/mmc_pack.hpp"

// Placeholder until the instance generation lands.
namespace brenmar::actions::mmc_pack {
void install(net::manifest::MinecraftVersion, net::meta::LoaderType, net::meta::LoaderVersion, std::filesystem::path,
             bool, bool) {
    throw InstallerError("not implemented");
}
std::string get_mmc_launch_json(const net::manifest::MinecraftVersion&, const std::string&) {
    throw InstallerError("not implemented");
}
} // namespace brenmar::actions::mmc_pack
