// The launcher's profiles file updated with our profile, written back in a scratch folder.
#include "actions/client.hpp"
#include "errors.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Runs the whole locked read, parse, change and replace on the input, in one folder per process;
// InstallerError is an accepted refusal, any other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") / ("brenmar-fuzz-profiles-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    {
        // Truncated because a successful update leaves its own output here; the block's end
        // flushes the bytes before they are read.
        std::ofstream out(dir / "launcher_profiles.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    using namespace brenmar;
    net::manifest::MinecraftVersion version;
    // The id ends the profile's name; an input already holding that name takes the refresh path.
    version.id = "1.20.1";
    try {
        actions::client::update_profiles(dir, "fabric-loader-0.16.0-1.20.1", version, net::meta::LoaderType::Fabric);
    } catch (const InstallerError&) {
    }
    return 0;
}
