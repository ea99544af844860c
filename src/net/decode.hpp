#pragma once

// Reading fetched JSON documents: the strict record reader used for the version manifest and the
// metadata server's lists, and the reader for generic launch documents. Both take time linear in
// the size of the document and refuse documents nested too deep or holding too many values.

#include "errors.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brenmar::net::decode {

// Deepest nesting of arrays and objects a document may have. Copying, comparing and printing a
// JSON value recurses once per level, so deeper documents are refused while they are parsed.
inline constexpr int MAX_DEPTH = 128;

// Most values (containers, members and elements, at any depth) a document may hold; each costs
// tens of bytes once read, so this bounds the memory a body can take. The largest documents the
// servers send hold a few tens of thousands (the intermediary list of a few thousand entries of
// four values each); a document with more is refused with "the document has more than
// 1000000 values".
inline constexpr std::size_t MAX_VALUES = 1'000'000;

// A document that does not match the record read from it; what() names the member and where it is.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a document whose records are read strictly: a member given twice in any object fails.
nlohmann::json parse_strict(const std::string& body);
// Parses a generic document: member order kept, a repeated member keeps its first place and takes
// the last value.
nlohmann::ordered_json parse_generic(const std::string& body);

// Finds the members of one ordered_json object while it is being filled, in constant time on
// average: the object's own lookup walks its members, so filling an object of n members through
// it takes n² steps. The object must grow only through member() while the index lasts.
class MemberIndex {
  public:
    explicit MemberIndex(nlohmann::ordered_json& object);
    // The value under key, or nullptr when the object has no such member.
    nlohmann::ordered_json* find(std::string_view key);
    // The value under key: the existing member's, or a null member appended at the end.
    nlohmann::ordered_json& member(std::string key);

  private:
    using Members = nlohmann::ordered_json::object_t;
    // Positions in the object, hashed and compared by the key found there.
    struct Hash {
        using is_transparent = void;
        const Members* members;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
        std::size_t operator()(std::size_t at) const { return (*this)(members->begin()[at].first); }
    };
    struct Equal {
        using is_transparent = void;
        const Members* members;
        std::string_view key(std::string_view k) const { return k; }
        std::string_view key(std::size_t at) const { return members->begin()[at].first; }
        template <class A, class B> bool operator()(const A& a, const B& b) const { return key(a) == key(b); }
    };

    Members* members_;
    // Empty until the object has enough members for a walk over them to cost more than a lookup.
    std::unordered_set<std::size_t, Hash, Equal> positions_;
};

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
    template <class F> auto array(F&& read) const -> std::vector<decltype(read(std::declval<Value>()))> {
        expect_array();
        std::vector<decltype(read(std::declval<Value>()))> out;
        out.reserve(json_->size());
        std::size_t i = 0;
        for (const auto& element : *json_)
            out.push_back(read(Value(element, path_ + "[" + std::to_string(i++) + "]")));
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

// The failure of a JSON fetch whose body did not decode: the reader's message and the URL.
InstallerError decoding_failure(const std::string& detail, const std::string& url);

// Parses body strictly and reads the record with read(Value). Throws DecodeError.
template <class F> auto decode_record(const std::string& body, F&& read) -> decltype(read(std::declval<Value>())) {
    nlohmann::json doc = parse_strict(body);
    return read(Value(doc, "$"));
}

// Reads body strictly with read(Value), for documents that did not come over the network.
template <class F> auto read_record(const std::string& body, F&& read) -> decltype(read(std::declval<Value>())) {
    try {
        return decode_record(body, read);
    } catch (const DecodeError& e) {
        throw json_error(e);
    }
}

} // namespace brenmar::net::decode
