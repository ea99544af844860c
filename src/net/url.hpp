#pragma once

// What the client reads from URLs: the scheme, the host, the origin; and the one piece of URL
// text the program builds itself, a path segment.

#include <string>
#include <string_view>

namespace brenmar::net::url {

// The URL as the program shows it: a password in it becomes "***" ("https://alice:***@host/").
std::string redacted(std::string_view url);

// Whether the URL is plain http (letter case ignored).
bool is_http(std::string_view url);

// The host part of a URL as libcurl reads it; the whole URL when it has none.
std::string host_of(const std::string& url);

// "scheme://host:port" of a URL, the port filled in when the URL leaves it out; empty when the
// URL does not parse. Connections, and so the protocol they speak, are per origin.
std::string origin_of(const char* url);

} // namespace brenmar::net::url

namespace brenmar::net {

// Percent-encodes text for use as one segment of a URL path: letters, digits and "-._~" stay,
// every other byte becomes %XX; so do the dots of a text that is just "." or "..", which would
// otherwise step out of its place in the path.
std::string path_segment(std::string_view text);

} // namespace brenmar::net
