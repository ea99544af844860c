#pragma once

// The JSON fetch: a document fetched through the shared client and decoded, every failure an
// InstallerError that names the URL (and the HTTP status when it was an error status).

#include "net/decode.hpp"
#include "net/http.hpp"
#include "net/pending.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace brenmar::net {

// GET the URL and parse the body as a generic JSON document (member order kept), whatever the
// HTTP status. Throws InstallerError on transport failure, when the body is not JSON, or when it
// nests too deep; the decoding error names an error status.
nlohmann::ordered_json fetch_json(const std::string& url);

// Reads the response from url strictly with read(Value), whatever its HTTP status; a body that
// does not decode is an InstallerError naming the URL.
template <class F>
auto read_response(const std::string& url, const Response& response, F& read)
    -> decltype(read(std::declval<decode::Value>())) {
    try {
        return decode::decode_record(response.body, read);
    } catch (const decode::DecodeError& e) {
        throw decode::decoding_failure(e.what(), url::redacted(url), response.status);
    }
}

// Fetches url and reads its body strictly with read(Value), whatever the HTTP status; every
// failure is an InstallerError.
template <class F>
auto fetch_record(const std::string& url, F&& read) -> decltype(read(std::declval<decode::Value>())) {
    return read_response(url, net::fetch(url), read);
}

// fetch_record started now and read later (see Pending): the body is decoded by the first get().
template <class F>
auto start_record(const std::string& url, F read) -> Pending<decltype(read(std::declval<decode::Value>()))> {
    return net::start_fetch(url).then(
        [url, read = std::move(read)](const net::Response& response) { return read_response(url, response, read); });
}

} // namespace brenmar::net
