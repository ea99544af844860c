#pragma once

// Zip files for the server installation and jar manifest tests, written with libzip directly (not
// with the installer's own writer).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip archive holding the entries in order; a name ending in "/" is a folder entry.
void write_zip(const std::filesystem::path& path, const ZipEntries& entries);
// The same archive in memory.
std::string zip_bytes(const ZipEntries& entries);

} // namespace brenmar::test
