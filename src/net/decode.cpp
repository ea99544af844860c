#include "net/decode.hpp"

#include <fmt/format.h>

#include <limits>

namespace brenmar::net::decode {

namespace {

// Fewest members at which finding one through MemberIndex's hash beats walking them.
constexpr std::size_t INDEXED_MEMBERS = 16;

// Builds the document from the parser's events, as nlohmann's own reader does, and also knows
// where it is, so that a repeated member is named with its place; refuses documents nested
// deeper than MAX_DEPTH or holding more than MAX_VALUES values. Strict: a member given twice
// fails; otherwise it keeps its first place and takes the last value. Each event costs constant
// time (a member lookup, logarithmic in a strict object), so the whole read is linear; nlohmann's
// reader with a callback rescans the parent container at the end of each child.
template <class Json, bool Strict> class Builder {
  public:
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    Json take() { return std::move(root_); }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(typename Json::number_integer_t value) { return place(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return place(value); }
    bool number_float(typename Json::number_float_t value, const string_t&) { return place(value); }
    // Copied, not moved: the parser's buffer keeps its room for the next text, and the copy takes
    // only the room the text needs.
    bool string(string_t& value) { return place(value); }
    bool binary(binary_t&) { return false; } // JSON text has none
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        if constexpr (Strict) {
            auto [it, added] = frame.container->template get_ref<typename Json::object_t&>().emplace(name, nullptr);
            if (!added)
                throw DecodeError(fmt::format("duplicate field \"{}\" at {}", it->first, path(frames_.size() - 1)));
            frame.key = &it->first;
            slot_ = &it->second;
        } else {
            if (!frame.index) frame.index.emplace(*frame.container);
            slot_ = &frame.index->member(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw DecodeError(e.what());
    }

  private:
    struct Frame {
        Json* container;
        const string_t* key = nullptr;         // the member being read, in a strict object
        std::optional<MemberIndex> index = {}; // a generic object's members
    };

    // Stores value where the parser is; the slot stays valid while the value is open, because only
    // the innermost container grows and every slot held is in it or in an ancestor.
    Json* put(Json value) {
        if (++values_ > MAX_VALUES) throw DecodeError(fmt::format("the document has more than {} values", MAX_VALUES));
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *frames_.back().container;
        if (parent.is_array()) {
            auto& elements = parent.template get_ref<typename Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool place(Json value) {
        put(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (frames_.size() >= static_cast<std::size_t>(MAX_DEPTH))
            throw DecodeError(fmt::format("recursion limit exceeded: nesting deeper than {} levels", MAX_DEPTH));
        Json* at = put(std::move(container));
        frames_.push_back(Frame{at});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // The place of the container at depth `upto`: "$", then the member or element read at each
    // level above it.
    std::string path(std::size_t upto) const {
        std::string out = "$";
        for (std::size_t i = 0; i < upto; ++i) {
            const Frame& f = frames_[i];
            if (f.container->is_object())
                out += "." + (f.key ? *f.key : string_t());
            else
                out += "[" + std::to_string(f.container->empty() ? 0 : f.container->size() - 1) + "]";
        }
        return out;
    }

    Json root_;
    std::vector<Frame> frames_;
    Json* slot_ = nullptr;
    std::size_t values_ = 0;
};

template <class Json, bool Strict> Json parse_with(const std::string& body) {
    Builder<Json, Strict> builder;
    try {
        if (!Json::sax_parse(body, &builder)) throw DecodeError("not a JSON document");
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(e.what());
    }
    return builder.take();
}

const char* type_word(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "an integer";
    case nlohmann::json::value_t::number_float:
        return "a floating point number";
    default:
        return "an unsupported value";
    }
}

} // namespace

nlohmann::json parse_strict(const std::string& body) { return parse_with<nlohmann::json, true>(body); }

nlohmann::ordered_json parse_generic(const std::string& body) {
    return parse_with<nlohmann::ordered_json, false>(body);
}

MemberIndex::MemberIndex(nlohmann::ordered_json& object)
    : members_(&object.get_ref<Members&>()), positions_(0, Hash{members_}, Equal{members_}) {}

nlohmann::ordered_json* MemberIndex::find(std::string_view key) {
    if (positions_.empty() && members_->size() < INDEXED_MEMBERS) {
        for (auto& m : *members_)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    if (positions_.empty())
        for (std::size_t at = 0; at < members_->size(); ++at)
            positions_.insert(at);
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &members_->begin()[*it].second;
}

nlohmann::ordered_json& MemberIndex::member(std::string key) {
    if (nlohmann::ordered_json* value = find(key)) return *value;
    members_->emplace_back(std::move(key), nullptr);
    if (!positions_.empty()) positions_.insert(members_->size() - 1);
    return members_->back().second;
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

InstallerError decoding_failure(const std::string& detail, const std::string& url) {
    return InstallerError(fmt::format("error decoding response body for url ({}): {}", url, detail));
}

} // namespace brenmar::net::decode
