#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenmar::actions {

// Writes a zip archive with libzip: Deflate at the default level, the current time as
// modification time, Unix modes 0644 for files and 0755 for folders. Entries are added in call
// order and the archive is built in memory; finish() writes it whole beside the target and
// renames it over the target, replacing a file of that name. Nothing appears under the target's
// name before that, and destroying an unfinished writer leaves no file. Failures throw
// InstallerError.
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add_file(const std::string& name, std::string_view bytes);
    // A folder entry; name without the trailing "/".
    void add_dir(const std::string& name);
    // Completes the archive and puts it in place; throws when that fails.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bytes of one entry of a zip archive, nullopt when there is no such entry.
// Throws InstallerError when the file cannot be opened as a zip archive.
std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name);


} // namespace brenmar::actions
