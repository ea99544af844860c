#pragma once

// One request in flight on the shared client: a libcurl easy handle with every option the
// program sets, the checks that run while it transfers, and its failure as the program reports it.

#include "errors.hpp"

#include "net/curl_api.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brenmar::net {

class Lane;

// Transfers one set of requests (a DownloadSet, a FetchWindow) keeps alive at once: each holds an
// easy handle with its receive buffer and a connection or a stream, a download also an open
// temporary file. More wait in the set, unstarted, and start one by one as others end, so memory
// stays flat however many requests a set has; a server's libraries (about a hundred) still go in
// one wave. Within the open-files limit, with room for the rest of the program.
std::size_t alive_in_a_set();

struct CurlEasyCleanup {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// One request in flight. The driver thread calls exactly one of finish() or cancelled(),
// after the handle has left the multi handle, and never both.
class Transfer {
  public:
    explicit Transfer(std::string url);
    virtual ~Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const std::string& url() const { return url_; }
    // "scheme://host:port" of the URL (empty when it does not parse): connections are per origin.
    const std::string& origin() const { return origin_; }
    // The URL as messages show it, without its password.
    const std::string& shown_url() const { return shown_url_; }
    CURL* handle() const { return easy_.get(); }

    // The request ended, successfully or not; code is libcurl's result.
    virtual void finish(CURLcode code) noexcept = 0;
    // The request was withdrawn before it ended.
    virtual void cancelled() noexcept {}

    // curl's failure as the program reports it, cause first and once ("could not connect to HOST
    // (connection refused) while fetching URL"); a time-out says which host sent nothing, or
    // could not be reached, for how long.
    InstallerError error(CURLcode code) const;
    // The cause of a failure of this request: its kind and curl code, the last status, and the host
    // it went to last.
    InstallerError::Cause cause(InstallerError::Cause::Kind kind, int curl_code = 0) const;
    // The status code of the response received last (0 before any).
    long status() const;
    // "HTTP status 404 Not Found while fetching URL".
    InstallerError status_error(long status) const;
    // One debug line on how the request ended: status, bytes, time, protocol, or the failure.
    void log_end(CURLcode code) const;

  protected:
    // Asks for the body from offset on (a Range request); the server may still send it whole.
    void set_range_from(std::uint64_t offset);
    // A small receive buffer (8 KiB) instead of libcurl's own (16 KiB): one is held by each
    // transfer alive, and library-sized files do as well with it.
    void use_small_buffer();
    // libcurl's smallest receive buffer (1 KiB), for a body known to be tiny (a checksum file):
    // its headers and body come in one read or a few.
    void use_tiny_buffer();
    // Sets one more option on the handle; a refusal becomes an InstallerError naming the URL.
    template <typename T> void set(CURLoption option, T value) {
        if (CURLcode c = curl().easy_setopt(easy_.get(), option, value); c != CURLE_OK) throw setopt_error(c);
    }

  private:
    // The options, one concern each; the constructor calls them in this order.
    void set_basics();
    void set_time_limits();
    void set_debug_logging();
    void set_progress_checks();
    void set_http_version();
    void set_trust();
    void set_proxy();

    InstallerError setopt_error(CURLcode code) const;
    // "WHAT while fetching URL", then where it was redirected to; end is Unreachable for a server
    // not reached.
    InstallerError failure(std::string_view what, InstallerError::Cause why,
                           InstallerError::Kind end = InstallerError::Kind::Failure) const;
    // Where the request went last: the URL, or the end of the redirect chain so far.
    std::string effective_url() const;
    // " (redirected to URL)" when the request ended elsewhere than it started, else empty.
    std::string redirect_note() const;
    static int on_socket(void* self, curl_socket_t, curlsocktype purpose);
    static int on_connected(void* self, char*, char*, int, int);
    static size_t on_header(char*, size_t size, size_t n, void* self);
    size_t take_header(char* data, size_t size);
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);

    std::string url_;
    std::string origin_;
    std::string shown_url_;
    CurlEasy easy_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    long stall_seconds_ = 0;
    // Between a new connection's socket and the request going out on it. Nothing has been
    // connected before the first name lookup, so it starts out set.
    bool connecting_ = true;
    // When the request went out or a byte of the response last came in, and how many body
    // bytes had come in then.
    std::chrono::steady_clock::time_point last_data_{};
    curl_off_t received_ = 0;
    bool stalled_ = false;       // ended for want of data
    bool out_of_memory_ = false; // a header could not be taken for want of memory
    // The Content-Length of the response whose headers are arriving (-1: none yet), and the two
    // values when it announced two that differ.
    long long content_length_ = -1;
    std::string conflicting_lengths_;
    bool cancelled_ = false; // ended because requests were cancelled
    // Requests are logged only when the net target shows debug; the status of the response
    // whose headers are arriving, for the redirect hops.
    bool logged_ = false;
    long hop_status_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // The lane it was handed to; set by the client under its lock (null while it waits there).
    Lane* lane_ = nullptr;
    friend class Client;
};

} // namespace brenmar::net
