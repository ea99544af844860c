/*
 * Each change to the process-wide environment first records the value it replaces, and the
 * destructor undoes the records backwards, so a name set twice returns to its value before the
 * first change.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <utility>

namespace brenmar::test {

ScopedEnv::ScopedEnv(std::string name, const char* value) { set(name, value); }

// Emptying other's list matters: its destructor would otherwise restore the variables too early.
ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::exchange(other.saved_, {})) {}

void ScopedEnv::set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        if (it->old)
            setenv(it->name.c_str(), it->old->c_str(), 1);
        else
            unsetenv(it->name.c_str());
}

ScopedEnv without_proxies() {
    ScopedEnv env;
    for (const char* name : PROXY_VARIABLES)
        env.set(name, nullptr);
    return env;
}

} // namespace brenmar::test
