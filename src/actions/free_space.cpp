#include "actions/free_space.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>

namespace brenmar::actions {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * KIB;

// bytes in MiB, or in KiB below one MiB; rounded up for what is needed, down for what is free.
std::string amount(std::uint64_t bytes, bool up) {
    const std::uint64_t unit = bytes < MIB ? KIB : MIB;
    const std::uint64_t count = up ? (bytes + unit - 1) / unit : bytes / unit;
    return fmt::format("{} {}", count, unit == MIB ? "MiB" : "KiB");
}

} // namespace

void check_free_space(const fs::path& file, std::uint64_t size) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    // The folders below the nearest one that exists are made on the same file system.
    std::error_code ec;
    while (!fs::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return;
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free >= size) return;
    throw InstallerError(fmt::format("{} needs {} in {}; {} free", text::lossy_utf8(file.filename().string()),
                                     amount(size, true), text::lossy_utf8(file.parent_path().string()),
                                     amount(free, false)),
                         InstallerError::Cause::Kind::NoSpace);
}

} // namespace brenmar::actions
