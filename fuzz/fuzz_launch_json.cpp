// Two launch documents merged as the game's launch document is composed.
#include "errors.hpp"
#include "net/decode.hpp"
#include "net/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The input holds both documents, split at the first NUL.
    auto cut = text.find('\0');
    std::string first = text.substr(0, cut), second = cut == std::string::npos ? "{}" : text.substr(cut + 1);
    using namespace brenmar;
    try {
        auto target = net::decode::parse_generic(first);
        auto source = net::decode::parse_generic(second);
        // The composition merges objects only; anything else is refused before it gets here.
        if (target.is_object() && source.is_object()) net::manifest::build_version_json_from_manifest(target, source);
        (void)target.dump();
    } catch (const InstallerError&) {
    } catch (const net::decode::DecodeError&) {
        // not JSON: the fetch turns this into its own InstallerError
    }
    return 0;
}
