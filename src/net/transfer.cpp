#include "net/transfer.hpp"

#include "log.hpp"
#include "net/cancel.hpp"
#include "net/failure_words.hpp"
#include "net/share.hpp"
#include "net/status.hpp"
#include "net/tls.hpp"
#include "net/trust.hpp"
#include "net/url.hpp"
#include "settings.hpp"
#include "util/env.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>

namespace brenmar::net {

namespace {

// The variable's value for libcurl, or nullptr when it is unset or empty.
const char* env(const char* name) {
    auto value = util::env(name);
    return value ? value->data() : nullptr;
}

// "brenmar-installer/VERSION".
const std::string USER_AGENT = std::string("brenmar-installer/") + VERSION;

} // namespace

std::size_t alive_in_a_set() {
    constexpr std::size_t MOST = 128, RESERVED = 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return MOST;
    const std::size_t limit = static_cast<std::size_t>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
    return std::clamp<std::size_t>(limit > RESERVED ? (limit - RESERVED) / 2 : 0, 4, MOST);
}

Transfer::Transfer(std::string url)
    : url_(std::move(url)), origin_(url::origin_of(url_.c_str())), shown_url_(url::redacted(url_)),
      easy_(curl().easy_init()) {
    if (!easy_) throw InstallerError(fmt::format("error building request for url ({}): out of memory", shown_url_));
    if (requests_cancelled()) throw cancelled_error();
    // Every default of every request of the program is set here. The environment is read per
    // request, so a changed proxy or trust store applies to the next request.
    set_basics();
    set_time_limits();
    set_debug_logging();
    set_progress_checks();
    set_http_version();
    set_trust();
    set_proxy();
}

void Transfer::set_basics() {
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, USER_AGENT.c_str());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_MAXAGE_CONN, 90L);
    set(CURLOPT_SHARE, shared_data());
}

// No limit on the whole request (a large jar on a slow link takes what it takes), but a
// connection that cannot be made, or a peer that sends nothing, for the stall limit fails.
void Transfer::set_time_limits() {
    stall_seconds_ = settings::stall_seconds();
    if (stall_seconds_ <= 0) {
        // libcurl cannot switch the connect time-out off (0 means its 300 s default), so without a
        // limit it gets the largest value libcurl takes.
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
        return;
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, stall_seconds_ * 1000);
    // libcurl's own check (below 1 byte/s over that long) averages over its last few seconds, so
    // after a burst it notices the silence seconds late; on_progress times it from the last byte.
    // The check stays as a backstop, and it makes libcurl look at the transfer every second, also
    // when nothing arrives.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stall_seconds_);
}

// Requests are logged only when the net target shows debug. The header callback also times the
// stall limit and refuses a response that announces two lengths.
void Transfer::set_debug_logging() {
    logged_ = log::get(log::NET).should_log(spdlog::level::debug);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    if (logged_) log::get(log::NET).debug("GET {}", shown_url_);
}

void Transfer::set_progress_checks() {
    // Also how a cancelled installation stops its transfers.
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    // Tell a time-out while connecting from one while waiting for data.
    set(CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
}

// HTTP/2 where the server offers it in the TLS handshake; plain http stays HTTP/1.1. Whether a
// transfer waits for a connection that may multiplex is decided when it starts (Client::start).
void Transfer::set_http_version() { set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)); }

void Transfer::set_trust() {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    const char* ca_file = env("SSL_CERT_FILE");
    const char* ca_dir = env("SSL_CERT_DIR");
    if (ca_file) set(CURLOPT_PROXY_CAINFO, ca_file);
    if (ca_dir) set(CURLOPT_PROXY_CAPATH, ca_dir);
    // Plain http never reads the store (a redirect to https then gets libcurl's own reading).
    // libcurl reads nothing itself for the shared store: every connection of it has the same
    // (empty) file and folder settings, so libcurl reuses connections and sessions only among
    // them.
    X509_STORE* store = url::is_http(url_) ? nullptr : trust::shared_store(easy_.get(), ca_file, ca_dir);
    if (store) {
        set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else {
        if (ca_file) set(CURLOPT_CAINFO, ca_file);
        if (ca_dir) set(CURLOPT_CAPATH, ca_dir);
    }
    if (CURLcode c = tls::set_up(easy_.get(), store); c != CURLE_OK) throw setopt_error(c);
}

// libcurl picks the proxy from the environment itself, anew for every hop of a redirect chain:
// the scheme's variable, then ALL_PROXY, lower case before upper case, and NO_PROXY. It ignores
// the upper-case HTTP_PROXY, which is handed over here when it is the one that applies (a
// redirect from here to https keeps it).
void Transfer::set_proxy() {
    if (url::is_http(url_) && !env("http_proxy"))
        if (const char* proxy = env("HTTP_PROXY")) set(CURLOPT_PROXY, proxy);
}

void Transfer::set_range_from(std::uint64_t offset) {
    // Not CURLOPT_RESUME_FROM_LARGE: with it libcurl fails a server that answers with the whole
    // body, which the caller can still use. libcurl keeps its own copy of the text.
    set(CURLOPT_RANGE, (std::to_string(offset) + "-").c_str());
}

void Transfer::use_small_buffer() { set(CURLOPT_BUFFERSIZE, 8L << 10); }

void Transfer::use_tiny_buffer() { set(CURLOPT_BUFFERSIZE, 1L << 10); }

InstallerError Transfer::setopt_error(CURLcode code) const {
    return InstallerError(fmt::format("error building request for url ({}): [{}] {}", shown_url_,
                                      static_cast<int>(code), curl().easy_strerror(code)));
}

int Transfer::on_socket(void* self, curl_socket_t, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(self)->connecting_ = true;
    return CURL_SOCKOPT_OK;
}

int Transfer::on_connected(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->connecting_ = false;
    t->last_data_ = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
    // Nothing may leave a callback through libcurl: a failure to allocate ends the request.
    try {
        return static_cast<Transfer*>(self)->take_header(data, size * n);
    } catch (...) {
        static_cast<Transfer*>(self)->out_of_memory_ = true;
        return 0;
    }
}

size_t Transfer::take_header(char* data, size_t size) {
    last_data_ = std::chrono::steady_clock::now();
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        hop_status_ = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        content_length_ = -1;
    } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        std::string_view value = line.substr(15);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        long long length = std::atoll(std::string(value).c_str());
        // Which of two lengths is the body's cannot be told; the response is refused.
        if (content_length_ >= 0 && length != content_length_) {
            conflicting_lengths_ = fmt::format("{} and {}", content_length_, length);
            return 0;
        }
        content_length_ = length;
    } else if (logged_ && hop_status_ >= 300 && hop_status_ < 400 && line.size() > 9 &&
               strncasecmp(line.data(), "location:", 9) == 0) {
        std::string_view to = line.substr(9);
        while (!to.empty() && to.front() == ' ')
            to.remove_prefix(1);
        log::get(log::NET).debug("GET {} redirected ({}) to {}", url::redacted(effective_url()), hop_status_,
                                 url::redacted(to));
    }
    return size;
}

void Transfer::log_end(CURLcode code) const {
    if (!logged_) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    curl_off_t bytes = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    long version = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version);
    const char* protocol = version == CURL_HTTP_VERSION_2_0   ? "HTTP/2"
                           : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                           : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                                                              : "-";
    auto& log = log::get(log::NET);
    if (code == CURLE_OK)
        log.debug("GET {}: status {}, {} bytes, {} ms, {}", shown_url_, status(), static_cast<long long>(bytes),
                  ms.count(), protocol);
    else
        log.debug("GET {}: failed after {} ms: {}", shown_url_, ms.count(), error(code).message);
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (requests_cancelled()) {
        t->cancelled_ = true;
        return 1;
    }
    // While connecting, the connect time-out applies.
    if (t->stall_seconds_ <= 0 || t->connecting_) return 0;
    auto now = std::chrono::steady_clock::now();
    if (received != t->received_) {
        t->received_ = received;
        t->last_data_ = now;
        return 0;
    }
    if (now - t->last_data_ < std::chrono::seconds(t->stall_seconds_)) return 0;
    t->stalled_ = true;
    return 1; // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

std::string Transfer::effective_url() const {
    char* effective = nullptr;
    if (curl().easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) return effective;
    return url_;
}

std::string Transfer::redirect_note() const {
    std::string effective = effective_url();
    return effective == url_ ? std::string() : fmt::format(" (redirected to {})", url::redacted(effective));
}

long Transfer::status() const {
    long code = 0;
    if (curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return code;
}

InstallerError::Cause Transfer::cause(InstallerError::Cause::Kind kind, int curl_code) const {
    return {kind, curl_code, status(), url::host_with_port(effective_url()), {}};
}

InstallerError Transfer::status_error(long code) const {
    return status_failure(code, url::host_with_port(effective_url()), shown_url_, redirect_note());
}

InstallerError Transfer::failure(std::string_view what, InstallerError::Cause why, InstallerError::Kind end) const {
    why.reason = what;
    InstallerError e(fmt::format("{} while fetching {}{}", what, shown_url_, redirect_note()), std::move(why));
    e.kind = end;
    return e;
}

InstallerError Transfer::error(CURLcode code) const {
    using Kind = InstallerError::Cause::Kind;
    if (cancelled_ && code == CURLE_ABORTED_BY_CALLBACK) return cancelled_error();
    if (out_of_memory_) return failure("out of memory", cause(Kind::Request, code));
    if (!conflicting_lengths_.empty())
        return failure(fmt::format("conflicting Content-Length headers ({})", conflicting_lengths_),
                       cause(Kind::Request, code));
    if ((code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && stalled_)) && stall_seconds_ > 0) {
        std::string host = url::host_of(effective_url());
        return failure(connecting_ ? fmt::format("no connection to {} within {} s", host, stall_seconds_)
                                   : fmt::format("no data from {} for {} s", host, stall_seconds_),
                       cause(Kind::Stalled, code), InstallerError::Kind::Unreachable);
    }
    InstallerError::Cause why = cause(cause_of(code), static_cast<int>(code));
    long os_errno = 0;
    if (curl().easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK) os_errno = 0;
    const CurlFailure failed{code,
                             curl().easy_strerror(code),
                             std::string_view(errbuf_, strnlen(errbuf_, sizeof errbuf_)),
                             os_errno,
                             effective_url(),
                             why.host};
    return failure(failure_words(failed), std::move(why),
                   unreachable(code) ? InstallerError::Kind::Unreachable : InstallerError::Kind::Failure);
}

} // namespace brenmar::net
