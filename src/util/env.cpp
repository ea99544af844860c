/*
 * Reads variables as views into the environment itself, valid until that variable is changed;
 * env_or copies the text, so its result does not depend on that.
 */
#include "util/env.hpp"

#include <cstdlib>

namespace brenmar::util {

std::optional<std::string_view> env_exact(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

std::optional<std::string_view> env(const char* name) {
    auto value = env_exact(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string env_or(const char* name, std::string_view fallback) { return std::string(env(name).value_or(fallback)); }

} // namespace brenmar::util
