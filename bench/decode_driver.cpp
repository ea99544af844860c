// Decodes one document the way the program reads server documents, for bench_decode.sh:
//   brenmar-bench-decode strict <file>     the strict reader of the version manifest and the lists
//   brenmar-bench-decode generic <file>    the reader of launch documents
//   brenmar-bench-decode manifest <file>   the version manifest, read into its record
//   brenmar-bench-decode profiles <folder> our profile added to <folder>/launcher_profiles.json
// Decodes three times and prints "<ms> <peak KiB> <KiB before decoding> <outcome>": the time of the
// fastest decode alone, the peak resident memory of the process, the peak before the first decode
// began (the body read into memory), and "ok" or the error.
#include "actions/client.hpp"
#include "errors.hpp"
#include "net/decode.hpp"
#include "net/manifest.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    using namespace brenmar;
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc != 3 || (mode != "strict" && mode != "generic" && mode != "manifest" && mode != "profiles")) {
        std::fprintf(stderr, "usage: %s strict|generic|manifest <file> | profiles <folder>\n", argv[0]);
        return 2;
    }
    std::string body;
    if (mode != "profiles") {
        std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
        body.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(body.data(), static_cast<std::streamsize>(body.size()));
    }
    std::function<void()> decode;
    if (mode == "strict") decode = [&] { (void)net::decode::parse_strict(body); };
    if (mode == "generic") decode = [&] { (void)net::decode::parse_generic(body); };
    if (mode == "manifest") decode = [&] { (void)net::manifest::parse_version_manifest(body); };
    if (mode == "profiles") {
        decode = [&] {
            net::manifest::MinecraftVersion version;
            version.id = "1.20.1";
            actions::client::update_profiles(argv[2], "fabric-loader-0.16.0-1.20.1", version,
                                             net::meta::LoaderType::Fabric);
        };
    }
    long before = peak_kib();
    std::string outcome = "ok";
    double best = 0;
    // The fastest of three: a shared machine slows some runs down, never speeds one up.
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        try {
            decode();
        } catch (const net::decode::DecodeError& e) {
            outcome = e.what();
        } catch (const InstallerError& e) {
            outcome = e.message;
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (run == 0 || ms < best) best = ms;
    }
    std::printf("%.1f %ld %ld %s\n", best, peak_kib(), before, outcome.c_str());
    return 0;
}
