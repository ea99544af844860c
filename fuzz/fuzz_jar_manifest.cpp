// A jar's META-INF/MANIFEST.MF as the server installation reads it (the bytes become the entry
// of a real zip file on disk).
#include "actions/jar_manifest.hpp"
#include "errors.hpp"

#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process and reused by each input; the process id keeps parallel fuzzers
    // apart.
    static const std::string jar = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/brenmar-fuzz-" + std::to_string(::getpid()) + ".jar";
    }();
    int err = 0;
    zip_t* za = zip_open(jar.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return 0;
    // The 0 leaves the bytes with the caller; libzip reads them in zip_close, so they must live
    // until then.
    zip_source_t* src = zip_source_buffer(za, data, size, 0);
    if (!src || zip_file_add(za, "META-INF/MANIFEST.MF", src, ZIP_FL_OVERWRITE) < 0) {
        // Only a successful zip_file_add takes over the source.
        if (src) zip_source_free(src);
        zip_discard(za);
        return 0;
    }
    if (zip_close(za) != 0) {
        // A failed zip_close leaves the archive open.
        zip_discard(za);
        return 0;
    }
    using namespace brenmar;
    for (const char* name : {"Main-Class", "Minecraft-Version"}) {
        // Caught per name, so an error on Main-Class still lets Minecraft-Version be read.
        try {
            (void)actions::server::read_jar_manifest_attribute(jar, name);
        } catch (const InstallerError&) {
        }
    }
    return 0;
}
