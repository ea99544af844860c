#pragma once

// The program's one error type, InstallerError, and the errors of file and folder work.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brenmar {

// The program's one error type: a message shown to the user as it is, and what kind of end it
// is, for code to tell apart without reading the message.
// Thrown where a failure happens; only the front ends catch it.
struct InstallerError : std::exception {
    enum class Kind {
        Failure,     // something went wrong
        Cancelled,   // the user cancelled the installation (net::cancelled_error)
        Interrupted, // the run is being ended by a signal or the window's close (interrupted_error)
        // A server was not reached: the connection was refused, the name was not resolved, or no
        // answer came in time. Not a status a server sent.
        Unreachable,
    };

    std::string message;
    Kind kind = Kind::Failure;

    explicit InstallerError(std::string msg, Kind k = Kind::Failure) : message(std::move(msg)), kind(k) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// What the user sees when the run is interrupted: the error's message, and the last line on
// stderr when the process ends for it.
inline constexpr std::string_view INTERRUPTED = "Interrupted";

// The error of work refused because the run is being interrupted.
InstallerError interrupted_error();

// What the program was doing to a path when an I/O or zip operation failed. Each operation has one
// wording, so that messages about the same work read alike wherever it fails.
enum class Io {
    Reading,
    ReadingFolder,
    ReadingStatus,
    ReadingLink,
    ReadingBack,
    Writing,
    Flushing,
    Closing,
    Creating,
    CreatingFolder,
    Opening,
    OpeningFolder,
    OpeningEntry,
    Adding,
    AddingFolder,
    Removing,
    RemovingFolder,
    Renaming,
    Replacing,
    Exchanging,
    MovingAside,
    SettingPermissions,
    Resolving,
    Following,
    Locking,
    Starting,
    WaitingFor,
};

// The words for the operation as a message shows them ("creating folder").
std::string_view io_words(Io operation);

// An I/O failure: the operation, the path and the system's description.
InstallerError io_error(Io operation, const std::filesystem::path& path, std::error_code ec);
// Same, from errno.
InstallerError io_error_errno(Io operation, const std::filesystem::path& path, int errnum);
// A std::filesystem failure, with both paths when it has them.
InstallerError io_error(const std::filesystem::filesystem_error& e);
// A JSON reader or writer failure (nlohmann's message names the member or position).
InstallerError json_error(const std::exception& e);

} // namespace brenmar
