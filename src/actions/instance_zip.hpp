#pragma once

// What an instance zip already in place was made for, read from the archive itself: its name
// says only the game version, so one for the other loader family goes by the same name.

#include "net/meta.hpp"

#include <filesystem>
#include <optional>

namespace brenmar::actions::mmc_pack {

// The loader family of the instance zip at archive, from its mmc-pack.json; nullopt when there is
// no such file, or it is not an instance zip of a family we know. Never throws.
std::optional<net::meta::LoaderType> instance_zip_family(const std::filesystem::path& archive);

} // namespace brenmar::actions::mmc_pack
