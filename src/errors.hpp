#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace brenmar {

// The program's one error type: a message shown to the user as it is.
// Thrown where a failure happens; only the front ends catch it.
struct InstallerError : std::exception {
    std::string message;

    explicit InstallerError(std::string msg) : message(std::move(msg)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// An I/O failure: the operation, the path and the system's description.
InstallerError io_error(std::string_view operation, const std::filesystem::path& path, std::error_code ec);
// Same, from errno.
InstallerError io_error_errno(std::string_view operation, const std::filesystem::path& path, int errnum);
// A std::filesystem failure, with both paths when it has them.
InstallerError io_error(const std::filesystem::filesystem_error& e);
// A JSON reader or writer failure (nlohmann's message names the member or position).
InstallerError json_error(const std::exception& e);

} // namespace brenmar
