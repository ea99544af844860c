#pragma once

// Helpers shared by the server installation and jar manifest tests: zip files written with
// libzip directly (not with the installer's own writer), and tools run as child processes.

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

// Runs a program found through PATH with arguments, returns (exit status, stdout + stderr).
std::pair<int, std::string> run_tool(const std::string& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd = {});

} // namespace brenmar::test
