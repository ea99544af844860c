#include "net/client.hpp"

#include "net/url.hpp"
#include "util/immortal.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace brenmar::net {

namespace {

// Lanes for transfers with connections of their own: enough to spread the handshakes over a few
// cores, few enough that the threads stay cheap.
std::size_t lane_limit() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

std::atomic<bool> built{false};

} // namespace

Client::Client() : lane_limit_(lane_limit()) {
    try {
        lanes_.push_back(std::make_unique<Lane>(protocols_));
    } catch (const std::exception& e) {
        fatal_client_error(e.what());
    }
    first_ = lanes_.front().get();
}

Lane& Client::spread() {
    std::lock_guard lock(mutex_);
    // A stopped pool makes no lanes; the first one refuses the transfer.
    if (stopped_) return *first_;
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
    bool plain = url::is_http(transfer->url());
    bool shares = !plain && protocols_.multiplexes(url::origin_of(transfer->url().c_str())).value_or(true);
    transfer->set(CURLOPT_PIPEWAIT, shares ? 1L : 0L);
    Lane* lane = shares || plain ? first_ : &spread();
    transfer->lane_ = lane;
    lane->start(std::move(transfer));
}

void Client::cancel(std::vector<std::shared_ptr<Transfer>> transfers) {
    std::unordered_map<Lane*, std::vector<std::shared_ptr<Transfer>>> by_lane;
    for (auto& transfer : transfers)
        if (transfer->lane_) by_lane[transfer->lane_].push_back(std::move(transfer));
    for (auto& [lane, mine] : by_lane)
        lane->cancel(std::move(mine));
}

void Client::stop() {
    std::vector<Lane*> lanes;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& lane : lanes_)
            lanes.push_back(lane.get());
    }
    for (Lane* lane : lanes)
        lane->stop();
}

Client& SharedClient::operator*() const {
    static Client& client = []() -> Client& {
        Client& c = util::immortal<Client>();
        built = true;
        return c;
    }();
    return client;
}

Client* SharedClient::operator->() const { return &**this; }

bool client_built() { return built.load(); }

} // namespace brenmar::net
