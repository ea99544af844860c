#pragma once

// Reading fetched JSON documents: the strict record reader used for the version manifest and the
// metadata server's lists, and the depth-limited reader for generic launch documents.

#include "errors.hpp"
#include "net/client.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenmar::net::decode {

// Deepest nesting of arrays and objects a document may have. Copying, comparing and printing a
// JSON value recurses once per level, so deeper documents are refused while they are parsed.
inline constexpr int MAX_DEPTH = 128;

// A document that does not match the record read from it; what() names the member and where it is.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a document whose records are read strictly: a member given twice in any object fails.
nlohmann::json parse_strict(const std::string& body);
// Parses a generic document: member order kept, a repeated member keeps its first place and takes
// the last value.
nlohmann::ordered_json parse_generic(const std::string& body);

// One value of a strict document together with its place ("$.versions[2].releaseTime"), so that
// every failure can say which member was wrong.
class Value {
public:
    Value(const nlohmann::json& json, std::string path) : json_(&json), path_(std::move(path)) {}

    const nlohmann::json& json() const { return *json_; }
    const std::string& path() const { return path_; }

    // A required member of this object (null counts as present and then fails its type check).
    Value field(const char* key) const;
    // An optional member: nullopt when the key is missing or its value is null.
    std::optional<Value> optional_field(const char* key) const;

    std::string string() const;
    bool boolean() const;
    std::uint32_t u32() const;
    std::int32_t i32() const;

    // Decodes every element of this array with read(Value), in document order.
    template <class F>
    auto array(F&& read) const -> std::vector<decltype(read(std::declval<Value>()))> {
        expect_array();
        std::vector<decltype(read(std::declval<Value>()))> out;
        out.reserve(json_->size());
        std::size_t i = 0;
        for (const auto& element : *json_) out.push_back(read(Value(element, path_ + "[" + std::to_string(i++) + "]")));
        return out;
    }

    // Fails naming this value's place: "invalid value at <path>: <what>".
    [[noreturn]] void invalid(const std::string& what) const;

private:
    void expect_object() const;
    void expect_array() const;
    [[noreturn]] void wrong_type(const char* expected) const;

    const nlohmann::json* json_;
    std::string path_;
};

// The failure of a JSON fetch whose body did not decode: the reader's message and the URL, and
// the HTTP status when it was an error status (400 or above).
InstallerError decoding_failure(const std::string& detail, const std::string& url, long status);

// Reads body strictly with read(Value), for documents that did not come over the network.
template <class F>
auto read_record(const std::string& body, F&& read) -> decltype(read(std::declval<Value>())) {
    try {
        nlohmann::json doc = parse_strict(body);
        return read(Value(doc, "$"));
    } catch (const DecodeError& e) {
        throw InstallerError(std::string("JSON error: ") + e.what());
    }
}

// Fetches url and reads its body strictly with read(Value), whatever the HTTP status; every
// failure is an InstallerError.
template <class F>
auto fetch_record(const std::string& url, F&& read) -> decltype(read(std::declval<Value>())) {
    net::Response response = net::fetch(url);
    try {
        nlohmann::json doc = parse_strict(response.body);
        return read(Value(doc, "$"));
    } catch (const DecodeError& e) {
        throw decoding_failure(e.what(), url, response.status);
    }
}

// fetch_record started now and read later (see Pending): the body is decoded by the first get().
template <class F>
auto start_record(const std::string& url, F read) -> Pending<decltype(read(std::declval<Value>()))> {
    return net::start_fetch(url).then([url, read = std::move(read)](const net::Response& response) {
        try {
            nlohmann::json doc = parse_strict(response.body);
            return read(Value(doc, "$"));
        } catch (const DecodeError& e) {
            throw decoding_failure(e.what(), url, response.status);
        }
    });
}

} // namespace brenmar::net::decode
