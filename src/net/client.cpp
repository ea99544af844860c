#include "net/client.hpp"

#include "net/curl_api.hpp"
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
        if (!add_lane()) fatal_client_error("cannot start the first lane");
    } catch (const std::exception& e) {
        fatal_client_error(e.what());
    }
}

Lane* Client::add_lane() {
    if (lanes_.size() >= lane_limit_) return nullptr;
    try {
        lanes_.push_back(std::make_unique<Lane>(
            protocols_, [this](const std::string& origin, bool failed) { told(origin, failed); }));
    } catch (const std::exception&) {
        if (lanes_.empty()) throw;
        // The lanes there are will do.
        lane_limit_ = lanes_.size();
        return nullptr;
    }
    return lanes_.back().get();
}

Lane& Client::fill(const std::string& origin) {
    for (auto& lane : lanes_)
        if (lane->load(origin) < STREAMS_PER_CONNECTION) return *lane;
    if (Lane* fresh = add_lane()) return *fresh;
    // Every lane is full: the one with the fewest holds it until one of the origin's ends.
    return spread(origin);
}

Lane& Client::spread(const std::string& origin) {
    Lane* best = nullptr;
    std::size_t fewest = 0;
    for (auto& lane : lanes_) {
        std::size_t load = lane->load(origin);
        if (!best || load < fewest) {
            best = lane.get();
            fewest = load;
        }
    }
    if (fewest > 0)
        if (Lane* fresh = add_lane()) return *fresh;
    return *best;
}

bool Client::route(std::shared_ptr<Transfer> transfer, bool probe) {
    // A transfer waits for a connection to its origin that is being set up, or that is busy, when
    // that connection may carry it alongside the others: over HTTP/2, and while the origin's
    // protocol is not known yet. An origin that answered in HTTP/1.1 gets a connection per
    // transfer at once, as a wait would only queue them behind each other, and so does plain
    // http, which never multiplexes here.
    const std::optional<bool> multiplexes =
        url::is_http(transfer->url()) ? std::optional<bool>(false) : protocols_.multiplexes(transfer->origin());
    const bool shares = multiplexes.value_or(true);
    // Only which connection carries the transfer depends on it; a refusal changes nothing else.
    curl().easy_setopt(transfer->handle(), CURLOPT_PIPEWAIT, shares ? 1L : 0L);
    // Plain http is spread too: its connections cost no handshake, but a wave's reads then run on
    // several threads.
    Lane& lane = shares ? fill(transfer->origin()) : spread(transfer->origin());
    // Set under the lock, so a cancel finds the lane only once the lane has the transfer.
    if (!lane.hand_over(transfer, probe)) return false;
    transfer->lane_ = &lane;
    return true;
}

void Client::start(std::shared_ptr<Transfer> transfer) {
    std::shared_ptr<Transfer> refused;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            refused = std::move(transfer);
        } else {
            bool probe = false;
            Contact* contact = nullptr;
            // Read under the lock: a probe tells under it too, so nothing is held after it told.
            if (!url::is_http(transfer->url()) && !protocols_.multiplexes(transfer->origin())) {
                contact = &contacts_[transfer->origin()];
                if (contact->probing) {
                    contact->held.push_back(std::move(transfer));
                    return;
                }
                probe = !contact->gave_up;
            }
            // Marked once handed over: its end, or its handshake, tells, under this lock.
            if (!route(transfer, probe))
                refused = std::move(transfer);
            else if (probe)
                contact->probing = true;
        }
    }
    if (refused) refused->cancelled();
}

void Client::told(const std::string& origin, bool failed) noexcept {
    // What is left in held once the lock is let go was not handed over: refused by a stopped
    // client, or for want of memory.
    std::deque<std::shared_ptr<Transfer>> held;
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        auto it = contacts_.find(origin);
        if (it == contacts_.end()) return;
        Contact& contact = it->second;
        held.swap(contact.held);
        contact.probing = false;
        stopping = stopped_;
        const bool known = protocols_.multiplexes(origin).has_value();
        // A probe that failed without telling: the others try for themselves, all at once. One
        // that was withdrawn: the next takes its place.
        if (!known && failed) contact.gave_up = true;
        const bool probes = !known && !contact.gave_up;
        for (auto& transfer : held) {
            if (stopping) break;
            try {
                if (probes && contact.probing) {
                    contact.held.push_back(std::move(transfer));
                } else if (route(transfer, probes)) {
                    contact.probing = probes;
                    transfer.reset();
                }
            } catch (...) {
            }
        }
        if (known) contacts_.erase(it);
    }
    for (auto& transfer : held) {
        if (!transfer) continue;
        if (stopping)
            transfer->cancelled();
        else
            transfer->finish(CURLE_OUT_OF_MEMORY);
    }
}

void Client::cancel(std::vector<std::shared_ptr<Transfer>> transfers) {
    std::unordered_map<Lane*, std::vector<std::shared_ptr<Transfer>>> by_lane;
    std::vector<std::shared_ptr<Transfer>> withdrawn;
    {
        std::lock_guard lock(mutex_);
        for (auto& transfer : transfers) {
            if (transfer->lane_) {
                by_lane[transfer->lane_].push_back(std::move(transfer));
                continue;
            }
            auto contact = contacts_.find(transfer->origin());
            if (contact == contacts_.end()) continue;
            auto& held = contact->second.held;
            if (auto w = std::find(held.begin(), held.end(), transfer); w != held.end()) {
                held.erase(w);
                withdrawn.push_back(std::move(transfer));
            }
        }
    }
    for (auto& transfer : withdrawn)
        transfer->cancelled();
    for (auto& [lane, mine] : by_lane)
        lane->cancel(std::move(mine));
}

void Client::stop() {
    std::vector<Lane*> lanes;
    std::vector<std::shared_ptr<Transfer>> held;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& lane : lanes_)
            lanes.push_back(lane.get());
        for (auto& [origin, contact] : contacts_)
            for (auto& transfer : contact.held)
                held.push_back(std::move(transfer));
        contacts_.clear();
    }
    for (auto& transfer : held)
        transfer->cancelled();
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
