#pragma once

// The shared HTTP client: a pool of lanes (lane.hpp). Transfers to a host that multiplexes, or
// whose protocol is not known yet, all run on the first lane, so they share its connections
// (HTTP/2 connections carry many transfers at once), and so do plain-http ones; HTTPS transfers to
// a host that gives each its own connection are spread over the lanes, so their TLS handshakes and
// reads run in parallel. The share handle (share.hpp) gives every transfer one DNS cache and one
// TLS session cache; callers on any thread only hand transfers over and wait.

#include "net/lane.hpp"
#include "net/protocols.hpp"
#include "net/transfer.hpp"

#include <cstddef>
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

    // Hands a configured transfer to its lane; it starts at once. Throws InstallerError when the
    // transfer cannot be set up for it. Once stopped, the transfer is withdrawn at once.
    void start(std::shared_ptr<Transfer> transfer);
    // Withdraws the transfers that have not ended yet and returns once no driver thread touches
    // any of them.
    void cancel(std::vector<std::shared_ptr<Transfer>> transfers);
    // Withdraws every transfer and ends every driver thread; later transfers are withdrawn as
    // they start.
    void stop();

  private:
    // The lane for a transfer that gets a connection of its own; lanes are made when first needed.
    Lane& spread();

    Protocols protocols_;
    std::mutex mutex_; // guards lanes_, next_, lane_limit_ and stopped_
    std::vector<std::unique_ptr<Lane>> lanes_;
    Lane* first_ = nullptr; // lanes_[0], which stays for good
    std::size_t next_ = 0;
    std::size_t lane_limit_;
    bool stopped_ = false;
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
