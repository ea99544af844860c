/*
 * Looks up three of the URLs and the stall limit in the environment on every call, caching nothing
 * here, and falls back to built-in values; the companion URL is fixed at build time.
 */
#include "settings.hpp"

#include "util/env.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace brenmar::settings {

namespace {
// Used exactly as given, the empty text included.
std::string from_env(const char* name, const char* fallback) {
    return std::string(util::env_exact(name).value_or(fallback));
}
} // namespace

std::string manifest_url() { return from_env("BRENMAR_MANIFEST_URL", BRENMAR_DEFAULT_MANIFEST_URL); }
std::string meta_url() { return from_env("BRENMAR_META_URL", BRENMAR_DEFAULT_META_URL); }
std::string maven_url() { return from_env("BRENMAR_MAVEN_URL", BRENMAR_DEFAULT_MAVEN_URL); }
std::string companion_url() { return BRENMAR_DEFAULT_COMPANION_URL; }

long stall_seconds() {
    auto value = util::env("BRENMAR_STALL_SECONDS");
    if (!value) return DEFAULT_STALL_SECONDS;
    std::string_view text = *value;
    // from_chars alone would take a leading "-" and stop quietly at the first non-digit.
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return DEFAULT_STALL_SECONDS;
    unsigned long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Twenty-five nines overflow and leave seconds at 0, so ec is tested as well; without that
    // test such a number would mean wait forever.
    if (ec == std::errc::result_out_of_range || seconds > static_cast<unsigned long long>(MAX_STALL_SECONDS))
        return MAX_STALL_SECONDS;
    // At most 2147483 gets here, which fits even a 32-bit long.
    return static_cast<long>(seconds);
}

} // namespace brenmar::settings
