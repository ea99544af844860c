#include "net/curl_client.hpp"

#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/tls.hpp"
#include "net/trust.hpp"
#include "log.hpp"
#include "settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace brenmar::net {

namespace {

// An unset and an empty variable mean the same: no value.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool is_http(const std::string& url) { return url.size() >= 5 && strncasecmp(url.c_str(), "http:", 5) == 0; }

// TLS sessions and DNS answers of every transfer of the process, so that a connection to a host
// after the first resumes its TLS session instead of a full handshake. Handles are set up on the
// callers' threads and cleaned up wherever the last owner lets go, hence the locks. Kept for the
// whole process: the multi handle is replaced when idle, the sessions are not.
class Share {
public:
    Share() : share_(curl().share_init()) {
        if (!share_) fatal_client_error("curl_share_init failed");
        check(curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock));
        check(curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock));
        check(curl().share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this)));
        check(curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
        check(curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
    }
    CURLSH* handle() const { return share_; }

private:
    void check(CURLSHcode code) {
        if (code == CURLSHE_OK) return;
        std::string why = curl().share_strerror(code);
        curl().share_cleanup(share_);
        fatal_client_error(why);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

CURLSH* shared_data() {
    // Never destroyed, like the client: handles may still use it while the process exits.
    static Share* share = new Share();
    return share->handle();
}

// The host part of a URL as libcurl reads it; the whole URL when it has none.
std::string host_of(const std::string& url) {
    const CurlApi& api = curl();
    std::string host = url;
    if (CURLU* u = api.url()) {
        char* part = nullptr;
        if (api.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            api.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
            host = part;
        api.free(part);
        api.url_cleanup(u);
    }
    return host;
}

// "scheme://host:port" of a URL, the port filled in when the URL leaves it out; empty when the
// URL does not parse. Connections, and so the protocol they speak, are per origin.
std::string origin_of(const char* url) {
    const CurlApi& api = curl();
    std::string origin;
    CURLU* u = api.url();
    if (!u) return origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (api.url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = fmt::format("{}://{}:{}", scheme, host, port);
    api.free(scheme);
    api.free(host);
    api.free(port);
    api.url_cleanup(u);
    return origin;
}

} // namespace

Transfer::Transfer(std::string url) : url_(std::move(url)), easy_(curl().easy_init()) {
    if (!easy_) throw InstallerError(fmt::format("error building request for url ({}): out of memory", url_));
    if (requests_cancelled()) throw InstallerError(std::string(CANCELLED));
    // Every default of every request of the program is here. The environment is read per
    // request, so a changed proxy or trust store applies to the next request.
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "brenmar-installer/0.1.10");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // No limit on the whole request (a large jar on a slow link takes what it takes), but a
    // connection that cannot be made, or a peer that sends nothing, for the stall limit fails.
    // libcurl cannot switch the connect time-out off (0 means its 300 s default), so without a
    // limit it gets the largest value libcurl takes.
    stall_seconds_ = settings::stall_seconds();
    if (stall_seconds_ > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, stall_seconds_ * 1000);
        // libcurl's own check (below 1 byte/s over that long) averages over its last few
        // seconds, so after a burst it notices the silence seconds late; on_progress times it
        // from the last byte. The check stays as a backstop, and it makes libcurl look at the
        // transfer every second, also when nothing arrives.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, stall_seconds_);
    } else {
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    }
    logged_ = log::get(log::NET).should_log(spdlog::level::debug);
    if (stall_seconds_ > 0 || logged_) {
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    }
    if (logged_) log::get(log::NET).debug("GET {}", url_);
    // Also how a cancelled installation stops its transfers.
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    // Tell a time-out while connecting from one while waiting for data.
    set(CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    set(CURLOPT_MAXAGE_CONN, 90L);
    // HTTP/2 where the server offers it in the TLS handshake; plain http stays HTTP/1.1. Whether
    // a transfer waits for a connection that may multiplex is decided when it starts (Client::add).
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_SHARE, shared_data());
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
    X509_STORE* store = is_http(url_) ? nullptr : trust::shared_store(easy_.get(), ca_file, ca_dir);
    if (store) {
        set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    } else {
        if (ca_file) set(CURLOPT_CAINFO, ca_file);
        if (ca_dir) set(CURLOPT_CAPATH, ca_dir);
    }
    if (CURLcode c = tls::set_up(easy_.get(), store); c != CURLE_OK) throw setopt_error(c);
    // libcurl picks the proxy from the environment itself, anew for every hop of a redirect
    // chain: the scheme's variable, then ALL_PROXY, lower case before upper case, and NO_PROXY.
    // It ignores the upper-case HTTP_PROXY, which is handed over here when it is the one that
    // applies (a redirect from here to https keeps it).
    if (is_http(url_) && !env("http_proxy"))
        if (const char* proxy = env("HTTP_PROXY")) set(CURLOPT_PROXY, proxy);
}

InstallerError Transfer::setopt_error(CURLcode code) const {
    return InstallerError(fmt::format("error building request for url ({}): [{}] {}", url_, static_cast<int>(code),
                                      curl().easy_strerror(code)));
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
    auto* t = static_cast<Transfer*>(self);
    t->last_data_ = std::chrono::steady_clock::now();
    if (t->logged_) {
        std::string_view line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            auto space = line.find(' ');
            t->hop_status_ = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        } else if (t->hop_status_ >= 300 && t->hop_status_ < 400 && line.size() > 9 &&
                   strncasecmp(line.data(), "location:", 9) == 0) {
            std::string_view to = line.substr(9);
            while (!to.empty() && to.front() == ' ') to.remove_prefix(1);
            log::get(log::NET).debug("GET {} redirected ({}) to {}", t->effective_url(), t->hop_status_, to);
        }
    }
    return size * n;
}

void Transfer::log_end(CURLcode code) const {
    if (!logged_) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    curl_off_t bytes = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    long version = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version);
    const char* protocol = version == CURL_HTTP_VERSION_2_0 ? "HTTP/2" : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                           : version == CURL_HTTP_VERSION_1_1                                          ? "HTTP/1.1"
                                                                                                        : "-";
    auto& log = log::get(log::NET);
    if (code == CURLE_OK)
        log.debug("GET {}: status {}, {} bytes, {} ms, {}", url_, status(), static_cast<long long>(bytes), ms.count(),
                  protocol);
    else
        log.debug("GET {}: failed after {} ms: {}", url_, ms.count(), error(code).message);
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
    return effective == url_ ? std::string() : fmt::format(" (redirected to {})", effective);
}

long Transfer::status() const {
    long code = 0;
    if (curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return code;
}

InstallerError Transfer::status_error(long code) const {
    return InstallerError(fmt::format("HTTP status {} for url ({}){}", status_text(code), url_, redirect_note()));
}

InstallerError Transfer::error(CURLcode code) const {
    if (cancelled_ && code == CURLE_ABORTED_BY_CALLBACK) return InstallerError(std::string(CANCELLED));
    if ((code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && stalled_)) && stall_seconds_ > 0) {
        std::string host = host_of(effective_url());
        std::string what = connecting_ ? fmt::format("no connection to {} within {} s", host, stall_seconds_)
                                       : fmt::format("no data from {} for {} s", host, stall_seconds_);
        return InstallerError(fmt::format("error sending request for url ({}): {}{}", url_, what, redirect_note()));
    }
    const std::string_view reason = curl().easy_strerror(code);
    std::string msg = fmt::format("error sending request for url ({}): [{}] {}", url_, static_cast<int>(code), reason);
    // libcurl may end its detail with the code's own text again ("...after 0 ms: Couldn't connect to server").
    std::string_view detail(errbuf_, strnlen(errbuf_, sizeof errbuf_));
    if (detail == reason) detail = {};
    else if (detail.ends_with(reason) && detail.substr(0, detail.size() - reason.size()).ends_with(": "))
        detail.remove_suffix(reason.size() + 2);
    if (!detail.empty()) msg += fmt::format(": {}", detail);
    msg += redirect_note();
    // libcurl's own text leaves out the system's reason, e.g. for a refused connection.
    long os_errno = 0;
    if (curl().easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
        msg += fmt::format(" (os error {}: {})", os_errno, std::strerror(static_cast<int>(os_errno)));
    return InstallerError(std::move(msg));
}

namespace {

// A multi handle with the pool's settings, or nullptr with the reason in why.
CURLM* make_multi(std::string& why) {
    CURLM* multi = curl().multi_init();
    if (!multi) {
        why = "curl_multi_init failed";
        return nullptr;
    }
    // No cap on connections per host or in total: a set of downloads starts all at once. Over
    // HTTP/2 they share one connection, with as many streams as the server allows (libcurl's own
    // cap of 100 would send a set of 120 over two connections).
    const std::pair<CURLMoption, long> options[] = {
        {CURLMOPT_MAX_HOST_CONNECTIONS, 0L},
        {CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L},
        {CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX)},
        {CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L},
    };
    for (auto [option, value] : options)
        if (CURLMcode c = curl().multi_setopt(multi, option, value); c != CURLM_OK) {
            why = curl().multi_strerror(c);
            curl().multi_cleanup(multi);
            return nullptr;
        }
    return multi;
}

// Idle connections are closed after this long.
constexpr auto idle_limit = std::chrono::seconds(90);

} // namespace

Lane::Lane(Protocols& protocols) : protocols_(protocols) {
    std::string why;
    multi_ = make_multi(why);
    if (!multi_) throw std::runtime_error(why);
    try {
        driver_ = std::thread([this] { run(); });
    } catch (...) {
        curl().multi_cleanup(multi_);
        throw;
    }
}

// The client lives until the process ends (see CLIENT), so this only runs if one is made
// by hand; it stops the driver thread and drops whatever is still running.
Lane::~Lane() {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(Command{});
        curl().multi_wakeup(multi_);
    }
    driver_.join();
    for (auto& [easy, transfer] : active_) {
        curl().multi_remove_handle(multi_, easy);
        transfer->cancelled();
    }
    curl().multi_cleanup(multi_);
}

void Lane::start(std::shared_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    commands_.push_back(Command{{std::move(transfer)}});
    curl().multi_wakeup(multi_);
}

void Lane::cancel(std::vector<std::shared_ptr<Transfer>> transfers) {
    bool done = false;
    std::unique_lock lock(mutex_);
    commands_.push_back(Command{std::move(transfers), true, &done});
    curl().multi_wakeup(multi_);
    cancelled_.wait(lock, [&] { return done; });
}

void Lane::add(std::shared_ptr<Transfer> transfer) {
    CURL* easy = transfer->handle();
    if (CURLMcode c = curl().multi_add_handle(multi_, easy); c != CURLM_OK) {
        // Only a lack of memory gets here; the transfer reports it as its own failure.
        transfer->finish(CURLE_OUT_OF_MEMORY);
        return;
    }
    active_.emplace(easy, std::move(transfer));
}

void Lane::remove(Transfer* transfer) {
    auto it = active_.find(transfer->handle());
    if (it == active_.end()) return;
    auto keep = std::move(it->second);
    active_.erase(it);
    curl().multi_remove_handle(multi_, keep->handle());
    keep->cancelled();
}

void Lane::run() {
    auto last_busy = std::chrono::steady_clock::now();
    bool pooled = false; // connections may be waiting in the pool
    for (;;) {
        std::vector<Command> commands;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        bool any_cancel = false, stop = false;
        for (auto& command : commands) {
            stop |= !command.cancel && command.transfers.empty();
            for (auto& transfer : command.transfers) {
                if (command.cancel) remove(transfer.get());
                else add(std::move(transfer));
            }
            any_cancel |= command.cancel;
        }
        if (any_cancel) {
            {
                std::lock_guard lock(mutex_);
                for (auto& command : commands)
                    if (command.done) *command.done = true;
            }
            cancelled_.notify_all();
        }
        if (stop) return;

        bool busy = !active_.empty();
        int running = 0;
        curl().multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl().multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            auto it = active_.find(easy);
            if (it == active_.end()) continue;
            auto transfer = std::move(it->second);
            active_.erase(it);
            learn_protocol(easy);
            curl().multi_remove_handle(multi_, easy);
            transfer->log_end(result);
            transfer->finish(result);
        }

        // libcurl drops a connection older than the limit only when it next connects; once
        // the whole pool has been idle that long, a fresh multi handle closes them all.
        auto now = std::chrono::steady_clock::now();
        int wait_ms = 60'000;
        if (busy) {
            last_busy = now;
            pooled = true;
        }
        if (active_.empty() && pooled) {
            auto left = idle_limit - (now - last_busy);
            if (left <= std::chrono::milliseconds(0)) {
                pooled = false;
                std::string why;
                // Without a fresh handle the old one stays; its connections close when next used.
                if (CURLM* fresh = make_multi(why)) {
                    CURLM* old;
                    {
                        std::lock_guard lock(mutex_); // callers wake the multi handle under this lock
                        old = multi_;
                        multi_ = fresh;
                    }
                    curl().multi_cleanup(old);
                }
                continue;
            }
            wait_ms = static_cast<int>(std::min<std::int64_t>(
                wait_ms, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        curl().multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
}

void Lane::learn_protocol(CURL* easy) {
    long version = 0;
    char* effective = nullptr;
    // Only a response tells; a transfer that got none leaves the host as it was known.
    if (curl().easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version == 0) return;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return;
    std::string origin = origin_of(effective);
    if (!origin.empty()) protocols_.learn(std::move(origin), version >= CURL_HTTP_VERSION_2_0);
}

std::optional<bool> Protocols::multiplexes(const std::string& origin) const {
    std::lock_guard lock(mutex_);
    auto it = known_.find(origin);
    if (it == known_.end()) return std::nullopt;
    return it->second;
}

void Protocols::learn(std::string origin, bool multiplexes) {
    std::lock_guard lock(mutex_);
    known_[std::move(origin)] = multiplexes;
}

namespace {

// Lanes for transfers with connections of their own: enough to spread the handshakes over a few
// cores, few enough that the threads stay cheap.
std::size_t lane_limit() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

} // namespace

Client::Client() : lane_limit_(lane_limit()) {
    try {
        lanes_.push_back(std::make_unique<Lane>(protocols_));
    } catch (const std::exception& e) {
        fatal_client_error(e.what());
    }
    first_ = lanes_.front().get();
}

Client::~Client() = default;

Lane& Client::spread() {
    std::lock_guard lock(mutex_);
    std::size_t i = next_++ % lane_limit_;
    if (i == lanes_.size()) {
        try {
            lanes_.push_back(std::make_unique<Lane>(protocols_));
        } catch (const std::exception&) {
            // The lanes there are will do.
            lane_limit_ = lanes_.size();
            i %= lane_limit_;
        }
    }
    return *lanes_[i];
}

void Client::start(std::shared_ptr<Transfer> transfer) {
    // A transfer waits for a connection to its host that is being set up, or that is busy, when
    // that connection may carry it alongside the others: always over HTTP/2, and while the host's
    // protocol is not known yet (libcurl then starts the waiting ones together once the first
    // connection's TLS handshake has told); these share the first lane's connections. A host that
    // answered in HTTP/1.1 before gets a connection per transfer at once, as a wait would only
    // queue them behind each other, and so does plain http, which never multiplexes here. The
    // HTTPS ones are spread over the lanes, where their handshakes run in parallel; plain http
    // stays on the first lane, as its reads are cheap and more threads only cost wake-ups.
    bool plain = is_http(transfer->url());
    bool shares = !plain && protocols_.multiplexes(origin_of(transfer->url().c_str())).value_or(true);
    transfer->set(CURLOPT_PIPEWAIT, shares ? 1L : 0L);
    Lane* lane = shares || plain ? first_ : &spread();
    transfer->lane_ = lane;
    lane->start(std::move(transfer));
}

void Client::cancel(std::vector<std::shared_ptr<Transfer>> transfers) {
    std::unordered_map<Lane*, std::vector<std::shared_ptr<Transfer>>> by_lane;
    for (auto& transfer : transfers)
        if (transfer->lane_) by_lane[transfer->lane_].push_back(std::move(transfer));
    for (auto& [lane, mine] : by_lane) lane->cancel(std::move(mine));
}

Client& SharedClient::operator*() const {
    // Never destroyed: requests may still run on other threads while the process exits.
    static Client* client = new Client();
    return *client;
}

Client* SharedClient::operator->() const { return &**this; }

} // namespace brenmar::net
