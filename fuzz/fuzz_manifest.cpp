// The version manifest and a version's details document, read strictly; release times parsed.
#include "errors.hpp"
#include "net/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Passes the same bytes through three readers in turn. InstallerError is an accepted refusal from
// the first two; an exception from the time parser would escape and stop the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    using namespace brenmar;
    try {
        auto manifest = net::manifest::parse_version_manifest(body);
        for (const auto& v : manifest.versions)
            (void)v.is_historical();
    } catch (const InstallerError&) {
    }
    // Separate try: bytes refused as a manifest still reach this reader.
    try {
        (void)net::manifest::parse_version_details(body);
    } catch (const InstallerError&) {
    }
    (void)net::manifest::parse_rfc3339(body);
    return 0;
}
