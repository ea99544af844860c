#pragma once

// The JSON fetch: a document fetched through the shared client and decoded, every failure an
// InstallerError that names the URL. Only a final status of 200 carries the document: any other
// fails the fetch with that status, whatever its body.

#include "net/decode.hpp"
#include "net/http.hpp"
#include "net/pending.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace brenmar::net {

// GET the URL and parse the body as a generic JSON document (member order kept). Throws
// InstallerError on transport failure, for a status other than 200 ("HTTP status 503 Service
// Unavailable while fetching URL"), when the body is not JSON, or when it nests too deep.
nlohmann::ordered_json fetch_json(const std::string& url);

// Throws the InstallerError of a response whose status is not 200.
void check_document_status(const std::string& url, const Response& response);

// Reads the response from url strictly with read(Value); a status other than 200, or a body that
// does not decode, is an InstallerError naming the URL.
template <class F>
auto read_response(const std::string& url, const Response& response, F& read)
    -> decltype(read(std::declval<decode::Value>())) {
    check_document_status(url, response);
    try {
        return decode::decode_record(response.body, read);
    } catch (const decode::DecodeError& e) {
        throw decode::decoding_failure(e.what(), url::redacted(url));
    }
}

// Fetches url and reads its body strictly with read(Value); every failure is an InstallerError.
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
