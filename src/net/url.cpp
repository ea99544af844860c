#include "net/url.hpp"

#include "net/curl_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include <strings.h>

namespace brenmar::net::url {

std::string redacted(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::size_t start = scheme + 3;
    std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority = url.substr(start, end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string shown(url.substr(0, start + colon + 1));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

bool is_http(std::string_view url) { return url.size() >= 5 && strncasecmp(url.data(), "http:", 5) == 0; }

namespace {

// A URL as libcurl parses it; empty when it does not parse (or for want of memory).
class Parsed {
  public:
    explicit Parsed(const char* url) : u_(curl().url()) {
        if (u_ && curl().url_set(u_, CURLUPART_URL, url, 0) != CURLUE_OK) {
            curl().url_cleanup(u_);
            u_ = nullptr;
        }
    }
    ~Parsed() {
        if (u_) curl().url_cleanup(u_);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // One part of the URL; nothing when it has none.
    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
        char* text = nullptr;
        if (!u_ || curl().url_get(u_, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out = text;
        curl().free(text);
        return out;
    }

  private:
    CURLU* u_;
};

// Whether c stands for itself in text encoded with that set.
bool kept(unsigned char c, Kept set) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    if (std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) return true;
    return set == Kept::PathCharacters &&
           std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string percent_encode(std::string_view text, Kept set) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (kept(c, set))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string host_of(const std::string& url) { return Parsed(url.c_str()).part(CURLUPART_HOST).value_or(url); }

std::string host_with_port(const std::string& url) {
    Parsed parsed(url.c_str());
    auto host = parsed.part(CURLUPART_HOST);
    if (!host) return {};
    if (auto port = parsed.part(CURLUPART_PORT)) return *host + ":" + *port;
    return *host;
}

std::string origin_of(const char* url) {
    Parsed parsed(url);
    auto scheme = parsed.part(CURLUPART_SCHEME), host = parsed.part(CURLUPART_HOST),
         port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return {};
    return fmt::format("{}://{}:{}", *scheme, *host, *port);
}

} // namespace brenmar::net::url

namespace brenmar::net {

std::string path_segment(std::string_view text) {
    // A segment "." or ".." would be folded away with its neighbour before the request goes out.
    if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
    return url::percent_encode(text, url::Kept::Unreserved);
}

std::string relative_path(std::string_view path) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return url::percent_encode(slashed, url::Kept::PathCharacters);
}

} // namespace brenmar::net
