#pragma once

// The network's public face: fetching documents (fetch, start_fetch, FetchScope), downloading files
// (download_file, DownloadSet) and ending the network work of the process (shut_down).

#include "errors.hpp"
#include "net/pending.hpp"
#include "net/status.hpp"
#include "net/url.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::net {

// Largest body read into memory; a longer one fails the request.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} << 20;

// A response read whole into memory.
struct Response {
    long status = 0;
    std::string body;
};

// The fetches of one run (a command, an installation, the window's start) on the thread that opens
// it: while it lasts, the bodies fetched are kept, and each URL is requested once however often the
// run reads it, so a document can also be requested before it is needed. Scopes opened inside it
// on the same thread join it; the last one to close drops what it kept. Nothing outlives the run.
class FetchScope {
  public:
    FetchScope();
    ~FetchScope();
    FetchScope(const FetchScope&) = delete;
    FetchScope& operator=(const FetchScope&) = delete;

  private:
    bool owner_ = false;
};

// Starts a GET of the URL, or, inside a FetchScope, takes the run's request of it when there is
// one. Never throws: a request that cannot be built fails its result.
Pending<Response> start_fetch(const std::string& url);

struct FetchWindowState;

// Requests of many tiny documents, such as a checksum file for each library, of which at most
// as many as a DownloadSet's run at once: the others wait, unstarted, and start one by one as
// earlier ones end, so memory stays flat in their number. Each request gets libcurl's smallest
// receive buffer (a larger body still comes whole, in more reads). Inside a
// FetchScope, a URL the run has requested already is taken from it, and the requests made here
// join the run. Requests go on, and their results stay good, after the window is gone.
class FetchWindow {
  public:
    FetchWindow();
    ~FetchWindow();
    FetchWindow(const FetchWindow&) = delete;
    FetchWindow& operator=(const FetchWindow&) = delete;

    // As start_fetch(url), once there is room. Never throws.
    Pending<Response> start(const std::string& url);

  private:
    std::shared_ptr<FetchWindowState> state_;
};

// GET the URL through the shared client and return the whole body, whatever the HTTP status.
// Transport failures throw InstallerError with curl's code, error text and the URL; so does a
// body longer than MAX_BODY_BYTES. Inside a FetchScope, the run's earlier request of the URL.
Response fetch(const std::string& url);
// The body of fetch(url).
std::string fetch_body(const std::string& url);

// What a download must turn out to be: its length in bytes and its SHA-1 (40 hexadecimal digits,
// as version details list it).
struct Expected {
    std::uint64_t size = 0;
    std::string sha1;
};

// How one download is checked and where it starts; the defaults are a plain download.
struct DownloadOptions {
    // Checked while the body streams: a body that grows past the size is stopped ("NAME from URL is
    // longer than the expected M bytes"), one of another length or SHA-1 fails with "NAME from URL
    // has SHA-1 X, expected Y (N bytes, expected M)"; either way nothing is stored.
    std::optional<Expected> expected;
    // A temporary file of this run (see temp_files) that holds the start of the body, as a download
    // cut short left it. It becomes the download's file: its bytes are hashed first, then the rest
    // is asked for with a range request; a server that answers with the whole body instead (200)
    // starts the file anew. A file that already has the expected size and SHA-1 is stored without
    // a request, one longer than expected is dropped. Removed when the download fails. Without
    // an expectation nothing checks that the rest belongs to the start.
    std::filesystem::path resume;
    // The complete body is left in its temporary file of this run, not renamed into place, with
    // its SHA-1 computed as it streamed: for a body whose check comes from elsewhere (a checksum
    // file fetched beside it). The result's staged and sha1 tell them; the caller then commits
    // the file (temp_files::commit) or discards it.
    bool stage = false;
    // Where the download's file goes when the process is interrupted, once it holds keep_from
    // bytes, for a later run to continue (temp_files::keep_when_interrupted); empty: it is removed
    // with the other temporary files.
    std::filesystem::path keep_as{};
    std::uint64_t keep_from = 0;
};

// The SHA-1 of the file at path, 40 lower-case hexadecimal digits, read in pieces that count as
// the progress of the stage in progress. Throws InstallerError when it cannot be read, and as
// cancelled once requests are.
std::string file_sha1(const std::filesystem::path& path);

// Stores the body found at url in path: parents created, the body streamed to a temporary file
// beside path and renamed over it once complete, so a failed transfer leaves path as it was. A
// final status of 400 or above fails and stores nothing. A path without a folder is relative to
// the working directory. With options, checked and continued as DownloadOptions tells.
void download_file(const std::string& url, const std::filesystem::path& path, DownloadOptions options = {});

// A set of downloads running together on the shared connection pool: over HTTP/2 on one
// connection, over HTTP/1.1 each on a connection of its own. Results come back in completion order; destroying the set
// cancels every transfer not yet finished and removes its temporary file (finished ones keep their files).
class DownloadSet {
  public:
    struct Result {
        std::size_t index;          // position in the order add() was called
        std::filesystem::path path; // the target passed to add()
        std::optional<InstallerError> error;
        // With DownloadOptions::stage: the temporary file holding the body, and its SHA-1.
        std::filesystem::path staged;
        std::string sha1;
    };

    DownloadSet();
    ~DownloadSet();
    DownloadSet(const DownloadSet&) = delete;
    DownloadSet& operator=(const DownloadSet&) = delete;

    // Starts downloading url into path (same file handling as download_file). Never throws: a
    // request that cannot even be built comes back from next() as a failed result.
    void add(const std::string& url, const std::filesystem::path& path, DownloadOptions options = {});
    // Blocks until the next transfer finishes; nullopt when none is left.
    std::optional<Result> next();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For a run that is about to make its first requests, when its documents come over HTTPS: loads
// libcurl on a thread of its own while this thread sets up OpenSSL and reads the trust store, so
// the first request waits only for what is left of both. Later calls do nothing. Until the first
// request no thread should start, and no thread_local with a destructor be first used: the
// dynamic loader holds its locks meanwhile, and either would wait for the whole of the loading.
// shut_down() ends the loading thread.
void prepare();

// Ends the network work of the process, once, as the run ends: every request still under way is
// cancelled, and this returns once no thread of the client (the driver threads, the writer)
// touches libcurl, OpenSSL or a file any more, so the libraries' exit handlers run on idle state.
// Requests made later fail as cancelled; downloads handed over later are written on the caller's
// thread.
void shut_down();

} // namespace brenmar::net
