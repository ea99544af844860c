/*
 * Builds zip archives from name and content pairs through libzip, straight to a path or, by way of
 * a temporary folder, as a string. A failure at any step discards the archive and throws with
 * libzip's message.
 */
#include "actions/zip_fixture.hpp"

#include "support/tempdir.hpp"

#include <zip.h>

#include <stdexcept>

namespace brenmar::test {

void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    int err = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("zip_open failed for " + path.string());
    for (const auto& [name, bytes] : entries) {
        zip_int64_t rc;
        if (!name.empty() && name.back() == '/') {
            rc = zip_dir_add(zip, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer is not copied: libzip reads it in zip_close, so entries must stay
            // unchanged until then.
            zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
            rc = src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            // A successful add takes over the source; after a failed one it is still ours to free.
            if (rc < 0 && src) zip_source_free(src);
        }
        if (rc < 0) {
            // The text belongs to the archive, so it is copied before the discard.
            std::string msg = zip_strerror(zip);
            zip_discard(zip);
            throw std::runtime_error("zip add failed: " + msg);
        }
    }
    if (zip_close(zip) != 0) {
        std::string msg = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("zip_close failed: " + msg);
    }
}

std::string zip_bytes(const ZipEntries& entries) {
    TempDir dir;
    auto path = dir.path() / "archive.zip";
    write_zip(path, entries);
    return read_file(path);
}

} // namespace brenmar::test
