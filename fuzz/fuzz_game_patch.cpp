// The instance's game patch made from a game launch document.
#include "actions/mmc_pack.hpp"
#include "errors.hpp"
#include "net/decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    using namespace brenmar;
    try {
        auto launch = net::decode::parse_generic(body);
        (void)actions::mmc_pack::make_game_patch(launch, "1.20.1", "3.3.1");
    } catch (const InstallerError&) {
    } catch (const net::decode::DecodeError&) {
        // not JSON: the fetch turns this into its own InstallerError
    }
    return 0;
}
