#pragma once

// What the client reads from URLs: the scheme, the host, the origin; and the URL text the program
// builds itself, percent-encoded: a path segment and a relative path.

#include <string>
#include <string_view>

namespace brenmar::net::url {

// The URL as the program shows it: a password in it becomes "***" ("https://alice:***@host/").
std::string redacted(std::string_view url);

// Whether the URL is plain http (letter case ignored).
bool is_http(std::string_view url);

// The host part of a URL as libcurl reads it; the whole URL when it has none.
std::string host_of(const std::string& url);

// The host of a URL with its port when the URL gives one ("127.0.0.1:8443", "[::1]:8443"); empty
// when the URL does not parse.
std::string host_with_port(const std::string& url);

// "scheme://host:port" of a URL, the port filled in when the URL leaves it out; empty when the
// URL does not parse. Connections, and so the protocol they speak, are per origin.
std::string origin_of(const char* url);

// Which characters percent_encode keeps as they are.
enum class Kept {
    // Letters, digits and "-._~": text that must stay one segment of a path.
    Unreserved,
    // Those, the sub-delimiters "!$&'()*+,;=", ":", "@" and "/": a relative path of segments.
    PathCharacters,
};

// text with every byte that is not kept written as %XX (upper-case hexadecimal digits).
std::string percent_encode(std::string_view text, Kept kept);

} // namespace brenmar::net::url

namespace brenmar::net {

// Percent-encodes text for use as one segment of a URL path: letters, digits and "-._~" stay,
// every other byte becomes %XX; so do the dots of a text that is just "." or "..", which would
// otherwise step out of its place in the path.
std::string path_segment(std::string_view text);

// Percent-encodes a relative path for a URL: the characters of a path stay, every other byte
// (a space too) becomes %XX, and a backslash becomes "/". Class-Path entries of a jar manifest
// are such paths, and so is the part of a library's download URL made from its name.
std::string relative_path(std::string_view path);

} // namespace brenmar::net
