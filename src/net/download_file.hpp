#pragma once

// The file of one download, on the writer thread: a temporary file beside the target, created
// when the first data arrives, renamed over the target once the body is complete. Only the writer
// thread touches it, except `failed` and `lost`, which tell the driver thread to stop the
// transfer.

#include "errors.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenmar::net {

struct DownloadFile {
    explicit DownloadFile(std::filesystem::path target) : path(std::move(target)) {}

    // Writes data to the temporary file, making it (and the target's folders) first. False, with
    // the failure kept in io_failure, when it cannot.
    bool append(std::string_view data) noexcept;
    // Closes the temporary file and renames it over the target.
    std::optional<InstallerError> commit();
    // Closes and removes the temporary file, if any.
    void discard() noexcept;
    // Makes the temporary file (and the target's folders); false on failure, kept in io_failure.
    bool open() noexcept;

    // "error storing PATH: WHAT".
    InstallerError storing_error(std::string_view what) const;

    const std::filesystem::path path;
    int fd = -1;
    std::string temp;
    std::optional<InstallerError> io_failure;
    std::atomic<bool> failed{false};
    // Some of the body could not be handed over for want of memory.
    std::atomic<bool> lost{false};

private:
    void fail(InstallerError e) noexcept;
};

} // namespace brenmar::net
