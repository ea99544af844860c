#include "actions/instance_zip.hpp"

#include "actions/zip.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace brenmar::actions::mmc_pack {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// An mmc-pack.json of ours is a few KiB; a larger one is not read whole.
constexpr std::size_t PACK_LIMIT = 1 << 20;

} // namespace

std::optional<net::meta::LoaderType> instance_zip_family(const fs::path& archive) {
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) return std::nullopt;
    try {
        auto pack = read_zip_entry_head(archive, "mmc-pack.json", PACK_LIMIT);
        if (!pack || !pack->whole) return std::nullopt;
        const json parsed = json::parse(pack->bytes);
        auto components = parsed.is_object() ? parsed.find("components") : parsed.end();
        if (components == parsed.end() || !components->is_array()) return std::nullopt;
        for (const auto& component : *components) {
            auto uid = component.is_object() ? component.find("uid") : component.end();
            if (uid == component.end() || !uid->is_string()) continue;
            for (auto type : net::meta::LOADER_TYPES)
                if (uid->get<std::string>() == net::meta::loader_component_id(type)) return type;
        }
    } catch (const std::exception&) {
        // Not a zip archive, or not JSON: not one of ours, and replaced without a word about it.
    }
    return std::nullopt;
}

} // namespace brenmar::actions::mmc_pack
