#include "net/url.hpp"

#include "net/curl_api.hpp"

#include <fmt/format.h>

#include <algorithm>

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

std::string host_of(const std::string& url) {
    const CurlApi& api = curl();
    std::string host = url;
    if (CURLU* u = api.url()) {
        char* part = nullptr;
        if (api.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            api.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
            host = part;
        api.free(part);
        api.url_cleanup(u);
    }
    return host;
}

std::string origin_of(const char* url) {
    const CurlApi& api = curl();
    std::string origin;
    CURLU* u = api.url();
    if (!u) return origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (api.url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = fmt::format("{}://{}:{}", scheme, host, port);
    api.free(scheme);
    api.free(host);
    api.free(port);
    api.url_cleanup(u);
    return origin;
}

} // namespace brenmar::net::url

namespace brenmar::net {

std::string path_segment(std::string_view text) {
    // A segment "." or ".." would be folded away with its neighbour before the request goes out.
    bool dots = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved && !dots)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace brenmar::net
