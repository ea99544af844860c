#include "settings.hpp"

#include <cstdlib>

namespace brenmar::settings {

namespace {
std::string from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(fallback);
}
} // namespace

std::string manifest_url() { return from_env("BRENMAR_MANIFEST_URL", BRENMAR_DEFAULT_MANIFEST_URL); }
std::string meta_url() { return from_env("BRENMAR_META_URL", BRENMAR_DEFAULT_META_URL); }
std::string maven_url() { return from_env("BRENMAR_MAVEN_URL", BRENMAR_DEFAULT_MAVEN_URL); }
std::string companion_url() { return BRENMAR_DEFAULT_COMPANION_URL; }

} // namespace brenmar::settings
