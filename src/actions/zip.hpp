#pragma once

// Zip archives: a writer that replaces its target whole, and reading one entry's head.

#include <cstddef>
#include <filesystem>
#include <functional>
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

// The first bytes of a zip entry, and whether they are all of it.
struct ZipEntryHead {
    std::string bytes;
    bool whole = false;
};

// Reads one entry piece by piece, at most limit bytes of it, and stops early once enough(bytes so
// far) returns true. nullopt when there is no such entry. Throws InstallerError like
// read_zip_entry.
std::optional<ZipEntryHead> read_zip_entry_head(const std::filesystem::path& archive, const std::string& name,
                                                std::size_t limit,
                                                const std::function<bool(std::string_view)>& enough = {});

// True when the file is a zip archive libzip can open: an end record that points to a central
// directory. Never throws.
bool is_zip_archive(const std::filesystem::path& archive) noexcept;

} // namespace brenmar::actions
