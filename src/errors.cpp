/*
 * Turns failures from the system, std::filesystem and JSON code into InstallerError values with
 * uniform wording. The functions return the error and leave the throw to the caller.
 * io_error_errno only wraps its number in an error_code and passes it to the path version of
 * io_error, which takes its verb from io_words.
 */
#include "errors.hpp"

#include <cstring>
#include <fmt/format.h>

namespace brenmar {

namespace {
std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }
} // namespace

// The views refer to string literals, so they stay valid for the whole run. The switch has no
// default, which lets compilers warn when a new operation gets no words.
std::string_view io_words(Io operation) {
    switch (operation) {
    case Io::Reading:
        return "reading";
    case Io::ReadingFolder:
        return "reading folder";
    case Io::ReadingStatus:
        return "reading status of";
    case Io::ReadingLink:
        return "reading link";
    case Io::ReadingBack:
        return "reading back";
    case Io::Writing:
        return "writing";
    case Io::Flushing:
        return "flushing";
    case Io::Closing:
        return "closing";
    case Io::Creating:
        return "creating";
    case Io::CreatingFolder:
        return "creating folder";
    case Io::Opening:
        return "opening";
    case Io::OpeningFolder:
        return "opening folder";
    case Io::OpeningEntry:
        return "opening entry";
    case Io::Adding:
        return "adding";
    case Io::AddingFolder:
        return "adding folder";
    case Io::Removing:
        return "removing";
    case Io::RemovingFolder:
        return "removing folder";
    case Io::Renaming:
        return "renaming";
    case Io::Replacing:
        return "replacing";
    case Io::Exchanging:
        return "exchanging";
    case Io::MovingAside:
        return "moving aside";
    case Io::SettingPermissions:
        return "setting permissions of";
    case Io::Resolving:
        return "resolving";
    case Io::Following:
        return "following";
    case Io::Locking:
        return "locking";
    case Io::Starting:
        return "starting";
    case Io::WaitingFor:
        return "waiting for";
    }
    // Reached only by a value that is none of the enumerators; the message still reads as a
    // sentence.
    return "using";
}

// On Linux, Io::CreatingFolder on /srv/a with error 2 gives: I/O error: creating folder "/srv/a":
// No such file or directory (os error 2).
InstallerError io_error(Io operation, const std::filesystem::path& path, std::error_code ec) {
    return InstallerError(
        fmt::format("I/O error: {} {}: {} (os error {})", io_words(operation), quoted(path), ec.message(), ec.value()));
}

// The number is a parameter, so the caller can save errno before another call changes it.
InstallerError io_error_errno(Io operation, const std::filesystem::path& path, int errnum) {
    return io_error(operation, path, std::error_code(errnum, std::generic_category()));
}

InstallerError io_error(const std::filesystem::filesystem_error& e) {
    std::string msg = fmt::format("I/O error: {}", e.code().message());
    // A path the exception does not carry is empty and is left out rather than shown as a pair of
    // quotes.
    if (!e.path1().empty()) msg += " " + quoted(e.path1());
    if (!e.path2().empty()) msg += " " + quoted(e.path2());
    msg += fmt::format(" (os error {}; {})", e.code().value(), e.what());
    return InstallerError(std::move(msg));
}

// The kind is what marks the interruption for code; the text is for the user.
InstallerError interrupted_error() {
    return InstallerError(std::string(INTERRUPTED), InstallerError::Kind::Interrupted);
}

InstallerError json_error(const std::exception& e) { return InstallerError(std::string("JSON error: ") + e.what()); }

} // namespace brenmar
