#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brenmar::test {

// Environment variables set (or, given no value, removed) for the life of the object, then
// restored, the last changed first. Moving it hands the restoring over.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv&& other) noexcept;
    ScopedEnv& operator=(ScopedEnv&&) = delete;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets one more variable, nullptr removing it.
    void set(const std::string& name, const char* value);

  private:
    struct Saved {
        std::string name;
        std::optional<std::string> old;
    };
    std::vector<Saved> saved_;
};

// The variables that choose a proxy, or the hosts reached without one.
inline constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The proxy variables of the machine removed, so that a test's requests go where it sends them.
ScopedEnv without_proxies();

} // namespace brenmar::test
