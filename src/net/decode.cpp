#include "net/decode.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

namespace brenmar::net::decode {

namespace {

// Follows the parser's events to know where it is, so that a repeated member can be named with
// its place, and refuses documents nested deeper than MAX_DEPTH.
class Tracker {
public:
    explicit Tracker(bool reject_duplicates) : reject_duplicates_(reject_duplicates) {}

    template <class Json>
    bool on_event(nlohmann::detail::parse_event_t event, Json& parsed) {
        using E = nlohmann::detail::parse_event_t;
        switch (event) {
        case E::object_start:
        case E::array_start:
            count_element();
            if (frames_.size() >= static_cast<std::size_t>(MAX_DEPTH))
                throw DecodeError(fmt::format("recursion limit exceeded: nesting deeper than {} levels", MAX_DEPTH));
            frames_.push_back(Frame{event == E::object_start, {}, 0, {}});
            break;
        case E::object_end:
        case E::array_end:
            if (!frames_.empty()) frames_.pop_back();
            break;
        case E::key:
            if (!frames_.empty() && parsed.is_string()) {
                Frame& frame = frames_.back();
                frame.key = parsed.template get_ref<const std::string&>();
                if (reject_duplicates_ && !frame.keys.insert(frame.key).second)
                    throw DecodeError(fmt::format("duplicate field \"{}\" at {}", frame.key, path(frames_.size() - 1)));
            }
            break;
        case E::value:
            count_element();
            break;
        }
        return true;
    }

private:
    struct Frame {
        bool object;
        std::string key;
        std::size_t index; // elements seen so far, for arrays
        std::set<std::string> keys;
    };

    void count_element() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    }

    // The place of the container at depth `upto` (all frames by default).
    std::string path(std::size_t upto = std::numeric_limits<std::size_t>::max()) const {
        std::string out = "$";
        std::size_t n = std::min(upto, frames_.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Frame& f = frames_[i];
            if (f.object) out += "." + f.key;
            else out += "[" + std::to_string(f.index == 0 ? 0 : f.index - 1) + "]";
        }
        return out;
    }

    bool reject_duplicates_;
    std::vector<Frame> frames_;
};

template <class Json>
Json parse_with(const std::string& body, bool reject_duplicates) {
    Tracker tracker(reject_duplicates);
    try {
        return Json::parse(
            body, [&tracker](int, nlohmann::detail::parse_event_t event, Json& parsed) {
                return tracker.on_event(event, parsed);
            });
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(e.what());
    }
}

const char* type_word(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a floating point number";
    default: return "an unsupported value";
    }
}

} // namespace

nlohmann::json parse_strict(const std::string& body) { return parse_with<nlohmann::json>(body, true); }

nlohmann::ordered_json parse_generic(const std::string& body) {
    return parse_with<nlohmann::ordered_json>(body, false);
}

Value Value::field(const char* key) const {
    expect_object();
    auto it = json_->find(key);
    if (it == json_->end()) throw DecodeError(fmt::format("missing field \"{}\" at {}", key, path_));
    return Value(*it, path_ + "." + key);
}

std::optional<Value> Value::optional_field(const char* key) const {
    expect_object();
    auto it = json_->find(key);
    if (it == json_->end() || it->is_null()) return std::nullopt;
    return Value(*it, path_ + "." + key);
}

std::string Value::string() const {
    if (!json_->is_string()) wrong_type("a string");
    return json_->get<std::string>();
}

bool Value::boolean() const {
    if (!json_->is_boolean()) wrong_type("a boolean");
    return json_->get<bool>();
}

std::uint32_t Value::u32() const {
    constexpr const char* expected = "an unsigned 32-bit integer";
    if (json_->is_number_unsigned()) {
        auto v = json_->get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max()) invalid(fmt::format("expected {}, found {}", expected, v));
        return static_cast<std::uint32_t>(v);
    }
    if (json_->is_number_integer()) {
        auto v = json_->get<std::int64_t>();
        // "-0" is read as a signed zero, which is still zero.
        if (v < 0) invalid(fmt::format("expected {}, found {}", expected, v));
        return static_cast<std::uint32_t>(v);
    }
    wrong_type(expected);
}

std::int32_t Value::i32() const {
    constexpr const char* expected = "a signed 32-bit integer";
    if (json_->is_number_unsigned()) {
        auto v = json_->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            invalid(fmt::format("expected {}, found {}", expected, v));
        return static_cast<std::int32_t>(v);
    }
    if (json_->is_number_integer()) {
        auto v = json_->get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            invalid(fmt::format("expected {}, found {}", expected, v));
        return static_cast<std::int32_t>(v);
    }
    wrong_type(expected);
}

void Value::invalid(const std::string& what) const {
    throw DecodeError(fmt::format("invalid value at {}: {}", path_, what));
}

void Value::expect_object() const {
    if (!json_->is_object()) wrong_type("an object");
}

void Value::expect_array() const {
    if (!json_->is_array()) wrong_type("an array");
}

void Value::wrong_type(const char* expected) const {
    std::string found = type_word(*json_);
    if (json_->is_number_float()) found += fmt::format(" ({})", json_->dump());
    throw DecodeError(fmt::format("invalid type at {}: expected {}, found {}", path_, expected, found));
}

InstallerError decoding_failure(const std::string& detail, const std::string& url, long status) {
    std::string message = fmt::format("error decoding response body for url ({}): {}", url, detail);
    if (status >= 400) message += fmt::format(" (HTTP status {})", status_text(status));
    return InstallerError(std::move(message));
}

} // namespace brenmar::net::decode
