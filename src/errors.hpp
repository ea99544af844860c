#pragma once

// The program's one error type, InstallerError, and the errors of file and folder work.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brenmar {

// The program's one error type: a message shown to the user as it is, what kind of end it is,
// and its cause, for code to tell apart without reading the message.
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

    // Why a failure happened, as far as a front end words what the user can try about it. Filled
    // where the failure is known: the transfer for a request, the action for its refusals.
    struct Cause {
        enum class Kind {
            Other,          // nothing the user can try is known
            Connection,     // no connection: a host or proxy that does not resolve, refused, broken off
            Tls,            // the TLS connection could not be set up
            Certificate,    // the peer's certificate is not trusted here, or names another host
            TrustStore,     // the trusted certificates cannot be read
            Status,         // the server answered with an error status
            Stalled,        // no connection, or no data, within the stall limit
            TooLarge,       // a body longer than the program reads into memory
            Request,        // another failure of a request
            NoProfiles,     // the launcher's profiles file is not there
            InstanceExists, // the instance's folder is taken
            NoSpace,        // too little free space where a file goes
        };
        Kind kind = Kind::Other;
        int curl_code = 0; // libcurl's code of a failed request; 0 for none
        long status = 0;   // the HTTP status the server answered; 0 for none
        std::string host;  // the host (and port) that failed: the last hop of a redirect chain
        // A failed request in a few words, without its URL ("could not connect to 127.0.0.1:9
        // (connection refused)"), for a front end that shows the URL apart or not at all.
        std::string reason;
    };

    std::string message;
    Kind kind = Kind::Failure;
    Cause cause;
    // What the user can try, when the place that throws words it itself (the known versions
    // nearest to one that is not); the front ends word the others from the cause.
    std::string hint;

    explicit InstallerError(std::string msg, Kind k = Kind::Failure) : message(std::move(msg)), kind(k) {}
    InstallerError(std::string msg, Cause c) : message(std::move(msg)), cause(std::move(c)) {}
    InstallerError(std::string msg, Cause::Kind c) : message(std::move(msg)) { cause.kind = c; }
    const char* what() const noexcept override { return message.c_str(); }

    // The same failure told in other words, as a caller that adds what it was doing tells it
    // ("Failed to download libraries: ..."): the kind, the cause and the hint stay.
    InstallerError reworded(std::string msg) const {
        InstallerError e = *this;
        e.message = std::move(msg);
        return e;
    }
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
