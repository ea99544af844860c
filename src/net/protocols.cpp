/*
 * Keeps a mutex-guarded table in which an origin's newest answer wins; an unknown origin gives
 * nullopt, which Client::start treats as multiplexing.
 */
#include "net/protocols.hpp"

namespace brenmar::net {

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

} // namespace brenmar::net
