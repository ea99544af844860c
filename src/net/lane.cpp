#include "net/lane.hpp"

#include "net/protocols.hpp"
#include "net/url.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace brenmar::net {

namespace {

// Transfers a lane runs at once, each with a socket (its own, or a stream on a shared connection)
// and a file: together the lanes stay within the open-files limit, with room for the rest of the
// program; more wait in libcurl's queue until one ends.
long transfers_at_once() {
    constexpr long LANES = 4, RESERVED = 64, MOST = 1000;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return MOST;
    long room = (static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - RESERVED) / 2 / LANES;
    return std::clamp(room, 4L, MOST);
}

// A multi handle with the pool's settings, or nullptr with the reason in why.
CURLM* make_multi(std::string& why) {
    CURLM* multi = curl().multi_init();
    if (!multi) {
        why = "curl_multi_init failed";
        return nullptr;
    }
    // No cap on connections per host: a set of downloads starts all at once, up to what the
    // open-files limit allows. Over HTTP/2 they share one connection, with as many streams as the
    // server allows (libcurl's own cap of 100 would send a set of 120 over two connections).
    const long at_once = transfers_at_once();
    const std::pair<CURLMoption, long> options[] = {
        {CURLMOPT_MAX_HOST_CONNECTIONS, 0L},
        {CURLMOPT_MAX_TOTAL_CONNECTIONS, at_once},
        {CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX)},
        {CURLMOPT_MAX_CONCURRENT_STREAMS, at_once},
    };
    for (auto [option, value] : options)
        if (CURLMcode c = curl().multi_setopt(multi, option, value); c != CURLM_OK) {
            why = curl().multi_strerror(c);
            curl().multi_cleanup(multi);
            return nullptr;
        }
    return multi;
}

// Transfers on a lane's multi handle at once; libcurl gives each a receive buffer and a
// connection (or a stream) as it starts, so more wait in the lane until one ends. Room for a set
// of downloads (at most 128 alive) and the checksum requests that go with it in one wave.
constexpr std::size_t ON_THE_HANDLE = 256;

// What the TLS handshake of the transfer's connection negotiated (ALPN): true for HTTP/2, false for
// HTTP/1.1; nothing before the handshake is done, or when libcurl's TLS library is not OpenSSL.
std::optional<bool> negotiated_h2(CURL* easy) {
    const auto& ssl = curl().ssl;
    if (!ssl.is_init_finished || !ssl.get0_alpn_selected) return std::nullopt;
    curl_tlssessioninfo* info = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return std::nullopt;
    auto* connection = static_cast<SSL*>(info->internals);
    if (ssl.is_init_finished(connection) != 1) return std::nullopt;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    ssl.get0_alpn_selected(connection, &protocol, &length);
    return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

// How long the transfers held for a first contact wait for its probe's TLS handshake: a server
// that cannot be reached then costs them one time-out, not two one after the other. libcurl looks
// at a transfer that is connecting at least once a second.
constexpr auto PROBE_PATIENCE = std::chrono::seconds(1);

// Idle connections are closed after this long.
constexpr auto IDLE_LIMIT = std::chrono::seconds(90);
// The longest poll when nothing is due.
constexpr int MAX_WAIT_MS = 60'000;

} // namespace

Lane::Lane(Protocols& protocols, Told told) : protocols_(protocols), told_(std::move(told)) {
    std::string why;
    multi_ = make_multi(why);
    if (!multi_) throw std::runtime_error(why);
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future().share();
    try {
        driver_ = std::thread([this, ended] {
            run();
            ended->set_value();
        });
    } catch (...) {
        curl().multi_cleanup(multi_);
        throw;
    }
}

Lane::~Lane() { stop(); }

void Lane::wake() {
    std::lock_guard lock(multi_mutex_);
    if (multi_) curl().multi_wakeup(multi_);
}

bool Lane::hand_over(std::shared_ptr<Transfer> transfer, bool probe) {
    const std::string& origin = transfer->origin();
    // Counted before the driver thread can see it, so the count never drops below the transfers
    // handed over.
    {
        std::lock_guard lock(load_mutex_);
        ++load_[origin];
    }
    auto keep = transfer;
    bool taken = false;
    try {
        taken = commands_.push(Command{Command::Kind::Start, {std::move(transfer)}, nullptr, probe});
    } catch (...) {
        drop_load(origin);
        throw;
    }
    if (!taken) {
        drop_load(origin);
        return false;
    }
    wake();
    return true;
}

void Lane::drop_load(const std::string& origin) noexcept {
    std::lock_guard lock(load_mutex_);
    if (auto it = load_.find(origin); it != load_.end() && --it->second == 0) load_.erase(it);
}

std::size_t Lane::load(const std::string& origin) const {
    std::lock_guard lock(load_mutex_);
    auto it = load_.find(origin);
    return it == load_.end() ? 0 : it->second;
}

void Lane::cancel(std::vector<std::shared_ptr<Transfer>> transfers) {
    auto done = std::make_shared<std::promise<void>>();
    auto carried_out = done->get_future();
    if (!commands_.push(Command{Command::Kind::Cancel, std::move(transfers), done})) {
        // Stopping withdraws every transfer; once the thread has ended none is touched.
        ended_.wait();
        return;
    }
    wake();
    carried_out.wait();
}

void Lane::stop() {
    std::call_once(stopped_, [this] {
        commands_.close();
        wake();
        if (driver_.joinable()) driver_.join();
    });
}

void Lane::run() {
    for (;;) {
        try {
            if (!take_commands()) break;
            perform();
            learn_from_handshakes();
            finish_completed();
            int wait_ms = recycle_if_idle();
            if (wait_ms >= 0) poll(wait_ms);
        } catch (...) {
            // A step that cannot allocate what it needs: the transfers under way fail with that,
            // rather than the process ending or their callers waiting for good, and the lane goes
            // on with the next ones.
            fail_active();
        }
    }
    withdraw_all();
}

void Lane::fail_active() noexcept {
    auto failing = std::move(active_);
    active_.clear();
    for (auto& [easy, transfer] : failing) {
        curl().multi_remove_handle(multi_, easy);
        leave(*transfer, true, true);
        transfer->finish(CURLE_OUT_OF_MEMORY);
    }
}

// Carries out what callers handed over; false once the lane is to stop.
bool Lane::take_commands() {
    for (Command& command : commands_.take_all()) {
        if (command.kind == Command::Kind::Start) {
            for (auto& transfer : command.transfers)
                add(std::move(transfer), command.probe);
        } else {
            for (auto& transfer : command.transfers)
                remove(transfer.get());
            command.done->set_value();
        }
    }
    // Withdrawn transfers made room.
    admit();
    // What was handed over before the queue closed is taken by withdraw_all.
    return !commands_.closed();
}

void Lane::perform() {
    if (!active_.empty()) {
        last_busy_ = std::chrono::steady_clock::now();
        pooled_ = true;
    }
    int running = 0;
    curl().multi_perform(multi_, &running);
}

void Lane::finish_completed() {
    int queued = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        auto it = active_.find(easy);
        if (it == active_.end()) continue;
        auto transfer = std::move(it->second);
        active_.erase(it);
        curl().multi_remove_handle(multi_, easy);
        // What only a lack of memory can stop is left undone then; the transfer still finishes.
        try {
            learn_protocol(easy);
            transfer->log_end(result);
        } catch (...) {
        }
        leave(*transfer, true, result != CURLE_OK);
        transfer->finish(result);
    }
    admit();
}

// libcurl drops a connection older than the limit only when it next connects; once the whole
// pool has been idle that long, a fresh multi handle closes them all. Returns how long the poll
// may wait, or -1 when the handle was replaced and the loop goes round at once.
int Lane::recycle_if_idle() {
    if (!active_.empty() || !pooled_) return MAX_WAIT_MS;
    auto left = IDLE_LIMIT - (std::chrono::steady_clock::now() - last_busy_);
    if (left > std::chrono::milliseconds(0))
        return static_cast<int>(
            std::min<std::int64_t>(MAX_WAIT_MS, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    pooled_ = false;
    std::string why;
    // Without a fresh handle the old one stays; its connections close when next used.
    if (CURLM* fresh = make_multi(why)) {
        CURLM* old;
        {
            std::lock_guard lock(multi_mutex_);
            old = multi_;
            multi_ = fresh;
        }
        curl().multi_cleanup(old);
    }
    return -1;
}

void Lane::poll(int wait_ms) { curl().multi_poll(multi_, nullptr, 0, wait_ms, nullptr); }

// The lane's end: every transfer still running is withdrawn, and its connections are closed.
void Lane::withdraw_all() {
    for (auto& [easy, transfer] : active_) {
        curl().multi_remove_handle(multi_, easy);
        leave(*transfer, true, false, false);
        transfer->cancelled();
    }
    active_.clear();
    for (auto& transfer : waiting_) {
        leave(*transfer, false, false, false);
        transfer->cancelled();
    }
    waiting_.clear();
    {
        std::lock_guard lock(multi_mutex_);
        curl().multi_cleanup(multi_);
        multi_ = nullptr;
    }
    // Commands handed over just before the queue closed, one at a time so that nothing here needs
    // memory: starts are withdrawn, and cancels answered, now that nothing is touched any more.
    while (auto command = commands_.try_pop()) {
        if (command->kind == Command::Kind::Start)
            for (auto& transfer : command->transfers) {
                leave(*transfer, false, false, false);
                transfer->cancelled();
            }
        if (command->done) command->done->set_value();
    }
}

// Every transfer waits first; admit() then takes those with room, in the order they came.
void Lane::add(std::shared_ptr<Transfer> transfer, bool probe) noexcept {
    try {
        if (probe) probes_.emplace(transfer.get(), std::chrono::steady_clock::now());
        waiting_.push_back(transfer);
    } catch (...) {
        leave(*transfer, false, true);
        transfer->finish(CURLE_OUT_OF_MEMORY);
    }
}

void Lane::admit() noexcept {
    for (auto it = waiting_.begin(); it != waiting_.end() && active_.size() < ON_THE_HANDLE;) {
        bool room = false;
        try {
            room = has_room((*it)->origin());
        } catch (...) {
            // Without memory to tell, it waits for the next round.
        }
        if (!room) {
            ++it;
            continue;
        }
        auto transfer = std::move(*it);
        it = waiting_.erase(it);
        // Only the lane's own thread changes waiting_: the iterator stays good meanwhile.
        put_on_handle(std::move(transfer));
    }
}

bool Lane::has_room(const std::string& origin) const {
    auto it = on_handle_.find(origin);
    const std::size_t running = it == on_handle_.end() ? 0 : it->second;
    // Plain http never multiplexes here and costs no handshake: only the handle's room counts.
    // Below the smaller cap what the origin speaks does not matter (asked for each waiting
    // transfer in every round of the loop).
    static_assert(CONNECTIONS_PER_ORIGIN <= STREAMS_PER_CONNECTION);
    if (running < CONNECTIONS_PER_ORIGIN || url::is_http(origin)) return true;
    const std::optional<bool> multiplexes = protocols_.multiplexes(origin);
    // Not known yet: the probe, or the transfers of one that failed, which may share a connection.
    return running < (multiplexes.value_or(true) ? STREAMS_PER_CONNECTION : CONNECTIONS_PER_ORIGIN);
}

void Lane::leave(Transfer& transfer, bool on_handle, bool failed, bool tell) noexcept {
    const std::string& origin = transfer.origin();
    if (on_handle)
        if (auto it = on_handle_.find(origin); it != on_handle_.end() && --it->second == 0) on_handle_.erase(it);
    drop_load(origin);
    if (probes_.erase(&transfer) && tell) told_(origin, failed);
}

void Lane::learn_from_handshakes() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = probes_.begin(); it != probes_.end();) {
        auto [probe, since] = *it;
        std::optional<bool> h2 = negotiated_h2(probe->handle());
        char* effective = nullptr;
        // A connection of a redirect's next hop tells about another origin; the probe's end does.
        if (h2 && (curl().easy_getinfo(probe->handle(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
                   url::origin_of(effective) != probe->origin()))
            h2.reset();
        if (h2) protocols_.learn(probe->origin(), *h2);
        if (!h2 && now - since < PROBE_PATIENCE) {
            ++it;
            continue;
        }
        it = probes_.erase(it);
        told_(probe->origin(), !h2);
    }
}

void Lane::put_on_handle(std::shared_ptr<Transfer> transfer) noexcept {
    CURL* easy = transfer->handle();
    // Only a lack of memory fails here; the transfer reports it as its own failure. The entry comes
    // first, so that a handle on the multi handle always has one.
    decltype(active_)::iterator entry;
    try {
        ++on_handle_[transfer->origin()];
        try {
            entry = active_.emplace(easy, transfer).first;
        } catch (...) {
            --on_handle_[transfer->origin()];
            throw;
        }
    } catch (...) {
        leave(*transfer, false, true);
        transfer->finish(CURLE_OUT_OF_MEMORY);
        return;
    }
    if (curl().multi_add_handle(multi_, easy) != CURLM_OK) {
        active_.erase(entry);
        leave(*transfer, true, true);
        transfer->finish(CURLE_OUT_OF_MEMORY);
    }
}

void Lane::remove(Transfer* transfer) {
    if (auto w = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& t) { return t.get() == transfer; });
        w != waiting_.end()) {
        auto keep = std::move(*w);
        waiting_.erase(w);
        leave(*keep, false, false);
        keep->cancelled();
        return;
    }
    auto it = active_.find(transfer->handle());
    if (it == active_.end()) return;
    auto keep = std::move(it->second);
    active_.erase(it);
    curl().multi_remove_handle(multi_, keep->handle());
    leave(*keep, true, false);
    keep->cancelled();
}

void Lane::learn_protocol(CURL* easy) {
    long version = 0;
    char* effective = nullptr;
    // Only a response tells; a transfer that got none leaves the host as it was known.
    if (curl().easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version == 0) return;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return;
    std::string origin = url::origin_of(effective);
    if (!origin.empty()) protocols_.learn(std::move(origin), version >= CURL_HTTP_VERSION_2_0);
}

} // namespace brenmar::net
