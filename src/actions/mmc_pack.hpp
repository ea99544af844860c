#pragma once

#include "net/manifest.hpp"
#include "net/meta.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace brenmar::actions::mmc_pack {

// Output sink of the instance generation: a folder or a zip archive.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void write_file(const std::string& name, std::string_view bytes) = 0;
    virtual void create_dir(const std::string& name) = 0;
};

// Writes a MultiMC/PrismLauncher instance (folder or zip) into location. Throws InstallerError.
void install(net::manifest::MinecraftVersion version, net::meta::LoaderType type, net::meta::LoaderVersion loader,
             std::filesystem::path location, bool generate_zip, bool copy_profile_path);

// The game patch (patches/net.minecraft.json) for a version and its LWJGL version.
std::string get_mmc_launch_json(const net::manifest::MinecraftVersion& version, const std::string& lwjgl_version);

} // namespace brenmar::actions::mmc_pack
