#pragma once

// What each origin speaks, HTTP/2 or HTTP/1.x, as its TLS handshakes (ALPN) and responses told.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace brenmar::net {

// What the handshakes and responses so far told of each origin ("https://host:443"): true for
// HTTP/2, false for HTTP/1.x, as the last of them told. Shared by the lanes and the client.
class Protocols {
  public:
    std::optional<bool> multiplexes(const std::string& origin) const;
    void learn(std::string origin, bool multiplexes);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, bool> known_;
};

} // namespace brenmar::net
