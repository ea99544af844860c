#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace brenmar::test {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Caps the size of files this process writes (RLIMIT_FSIZE, SIGXFSZ ignored) while alive, so a
// write fails half way the way it would on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long old_cur_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// Lowers this process's address-space limit to what it uses now plus room bytes, until
// destroyed: larger allocations then fail, as they would with the memory used up. Not under a
// sanitizer, which reserves far more than it uses.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(unsigned long room);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    unsigned long old_cur_ = 0;
};

std::string read_file(const std::filesystem::path& p);
// The names of the entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
void write_file(const std::filesystem::path& p, const std::string& content);
// Every file and link below root with its content (a link as "-> target"), and every folder (its
// path with a trailing "/"), keyed by path relative to root.
std::map<std::string, std::string> tree(const std::filesystem::path& root);

} // namespace brenmar::test
