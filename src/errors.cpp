#include "errors.hpp"

#include <cstring>
#include <fmt/format.h>

namespace brenmar {

namespace {
std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }
} // namespace

InstallerError io_error(std::string_view operation, const std::filesystem::path& path, std::error_code ec) {
    return InstallerError(
        fmt::format("I/O error: {} {}: {} (os error {})", operation, quoted(path), ec.message(), ec.value()));
}

InstallerError io_error_errno(std::string_view operation, const std::filesystem::path& path, int errnum) {
    return io_error(operation, path, std::error_code(errnum, std::generic_category()));
}

InstallerError io_error(const std::filesystem::filesystem_error& e) {
    std::string msg = fmt::format("I/O error: {}", e.code().message());
    if (!e.path1().empty()) msg += " " + quoted(e.path1());
    if (!e.path2().empty()) msg += " " + quoted(e.path2());
    msg += fmt::format(" (os error {}; {})", e.code().value(), e.what());
    return InstallerError(std::move(msg));
}

InstallerError interrupted_error() {
    return InstallerError(std::string(INTERRUPTED), InstallerError::Kind::Interrupted);
}

InstallerError json_error(const std::exception& e) { return InstallerError(std::string("JSON error: ") + e.what()); }

} // namespace brenmar
