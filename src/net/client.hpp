#pragma once

// The shared HTTP client: a pool of lanes (lane.hpp), each with a connection pool of its own.
// Transfers to an origin that multiplexes fill one lane after another, STREAMS_PER_CONNECTION
// each, so a wave of N of them takes about N / 100 connections, their TLS handshakes on as many
// threads. HTTPS transfers to an origin that answers in HTTP/1.1 are spread evenly over the
// lanes, a few connections per lane that later transfers reuse, so handshakes and reads run in
// parallel; plain http ones are spread too, a connection each, so a wave's reads run on several
// threads. The first transfer to an HTTPS origin whose protocol is not known yet goes
// alone (a probe); the others wait here until its TLS handshake has told, then go as above. The
// share handle (share.hpp) gives every transfer one DNS cache and one TLS session cache; callers
// on any thread only hand transfers over and wait.

#include "net/lane.hpp"
#include "net/protocols.hpp"
#include "net/transfer.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenmar::net {

class Client {
  public:
    // Built on first use, with its first lane; ends the process if libcurl or TLS cannot be set
    // up.
    Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Hands a configured transfer to its lane, or holds it while its origin's first contact
    // tells what the origin speaks. Throws InstallerError when the transfer cannot be set up for
    // it. Once stopped, the transfer is withdrawn at once.
    void start(std::shared_ptr<Transfer> transfer);
    // Withdraws the transfers that have not ended yet and returns once no driver thread touches
    // any of them.
    void cancel(std::vector<std::shared_ptr<Transfer>> transfers);
    // Withdraws every transfer and ends every driver thread; later transfers are withdrawn as
    // they start.
    void stop();

  private:
    // The first contact with an HTTPS origin whose protocol is not known: its probe is under way,
    // and the transfers that came meanwhile wait here. After a probe that failed without telling,
    // the origin's transfers go without waiting.
    struct Contact {
        bool probing = false;
        bool gave_up = false;
        std::deque<std::shared_ptr<Transfer>> held;
    };

    // Under mutex_: puts the transfer on its lane; false when the lane refused it (stopped).
    bool route(std::shared_ptr<Transfer> transfer, bool probe);
    // Under mutex_: the lane for a transfer that may share a connection (the first with room for
    // the origin) or that gets one of its own (the one with the fewest of the origin's); lanes are
    // made when first needed.
    Lane& fill(const std::string& origin);
    Lane& spread(const std::string& origin);
    // Under mutex_: one more lane, or nullptr when none can be made.
    Lane* add_lane();
    // A probe has told (or ended): the transfers held for its origin go on.
    void told(const std::string& origin, bool failed) noexcept;

    Protocols protocols_;
    std::mutex mutex_; // guards the members below, and each transfer's lane_
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::size_t lane_limit_;
    bool stopped_ = false;
    std::unordered_map<std::string, Contact> contacts_;
};

// The client of the process, built on first use (safe against concurrent first uses); every
// request of the process goes through it, from any thread, with one connection pool.
struct SharedClient {
    Client& operator*() const;
    Client* operator->() const;
};
inline constexpr SharedClient CLIENT{};

// Whether CLIENT has been built (nothing to stop before).
bool client_built();

} // namespace brenmar::net
