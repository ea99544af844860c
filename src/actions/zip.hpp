#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenmar::actions {

// Writes a zip archive with libzip: Deflate at the default level, the current time as
// modification time. Entries are added in call order; finish() writes the central directory.
// Destroying an unfinished writer discards the archive. libzip failures throw InstallerError.
class ZipWriter {
public:
    // Creates the archive file; fails if it exists (the caller deletes an old one first).
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add_file(const std::string& name, std::string_view bytes);
    // A folder entry; name without the trailing "/".
    void add_dir(const std::string& name);
    // Writes the central directory and closes the file; throws when that fails.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bytes of one entry of a zip archive, nullopt when there is no such entry.
// Throws InstallerError when the file cannot be opened as a zip archive.
std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name);

} // namespace brenmar::actions
