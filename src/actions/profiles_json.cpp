#include "actions/profiles_json.hpp"

#include "log.hpp"
#include "net/decode.hpp"
#include "util/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brenmar::actions::client {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Far more than any launcher writes; what is larger is no profiles file.
constexpr std::size_t PROFILES_LIMIT = std::size_t{64} << 20;

// The profiles file belongs to the launcher, so numbers we do not touch must come back exactly as
// written; nlohmann keeps only their values ("1E2" would return as 100.0, "-0" as 0). The reader
// below stores each number's source text in a binary value, a type that JSON text never yields,
// so it cannot be mistaken for a string, and write_compact writes that text back verbatim.
class NumberKeepingReader {
  public:
    using string_t = json::string_t;

    explicit NumberKeepingReader(std::string_view text) : text_(text) {}

    json take() { return std::move(root_); }
    // Whether the document was refused for holding more than MAX_VALUES values.
    bool too_many() const { return too_many_; }

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool value) { return place(value) != nullptr; }
    bool number_integer(json::number_integer_t value) { return place_number(std::optional(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place_number(std::optional(value)); }
    bool number_float(json::number_float_t, const string_t&) { return place_number<std::int64_t>(std::nullopt); }
    bool string(string_t& value) {
        // Copied, not moved: the parser's buffer keeps its room for the next text.
        return place(value) != nullptr;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        // An existing member keeps its place and takes the later value. The index finds it in
        // constant time; ordered_json's own lookup walks every member, so a file of n profiles
        // would take n² steps.
        Frame& frame = stack_.back();
        if (!frame.index) frame.index.emplace(*frame.container);
        member_ = &frame.index->member(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Slots stay valid while they are on the stack: only the innermost container grows, and the
    // pointers held are to it and its ancestors, never to its elements. Null once the document
    // holds more values than the budget allows.
    json* place(json value) {
        if (++values_ > net::decode::MAX_VALUES) {
            too_many_ = true;
            return nullptr;
        }
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(json container) {
        if (stack_.size() >= static_cast<std::size_t>(net::decode::MAX_DEPTH)) return false;
        json* slot = place(std::move(container));
        if (!slot) return false;
        stack_.push_back(Frame{slot});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    // The parser hands over an integer's value only ("-0" arrives as 0), so each number's text is
    // found by scanning on from the previous one: numbers are reported in document order, the
    // parser has accepted the text up to this one, and outside strings only a number holds '-'
    // or a digit. An integer written the way dump() writes its value is kept as that value, with no
    // text of its own: most numbers in a real file are such, and the value costs a tenth of the text.
    template <class Integer> bool place_number(std::optional<Integer> value) {
        while (scan_ < text_.size()) {
            char c = text_[scan_];
            if (c == '"') {
                for (++scan_; scan_ < text_.size() && text_[scan_] != '"'; ++scan_)
                    if (text_[scan_] == '\\') ++scan_;
                ++scan_;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t start = scan_;
                while (scan_ < text_.size() && NUMBER_CHARS.find(text_[scan_]) != std::string_view::npos)
                    ++scan_;
                auto number = text_.substr(start, scan_ - start);
                if (value && number == decimal(*value)) return place(*value) != nullptr;
                return place(json::binary(std::vector<std::uint8_t>(number.begin(), number.end()))) != nullptr;
            } else {
                ++scan_;
            }
        }
        return false;
    }

    static constexpr std::string_view NUMBER_CHARS = "0123456789+-.eE";

    // value in decimal, as dump() writes it; valid until the next call.
    template <class Integer> std::string_view decimal(Integer value) {
        auto end = std::to_chars(digits_, digits_ + sizeof digits_, value).ptr;
        return std::string_view(digits_, static_cast<std::size_t>(end - digits_));
    }
    char digits_[24] = {};

    struct Frame {
        json* container;
        std::optional<net::decode::MemberIndex> index = {}; // an object's members
    };

    std::string_view text_;
    std::size_t scan_ = 0;
    std::size_t values_ = 0;
    bool too_many_ = false;
    json root_;
    std::vector<Frame> stack_;
    json* member_ = nullptr;
};

} // namespace

std::optional<std::string> read_whole(const fs::path& path) {
    auto& log = brenmar::log::get(brenmar::log::CLIENT);
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        log.debug("Cannot open {}: {}", path.string(), std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log.debug("Not reading {}: it is not a regular file", path.string());
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        if (static_cast<std::size_t>(n) > PROFILES_LIMIT - out.size()) {
            log.debug("Not reading {}: it is larger than {} MiB", path.string(), PROFILES_LIMIT >> 20);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<json> parse_keeping_numbers(const std::string& text) {
    NumberKeepingReader reader(text);
    if (!json::sax_parse(text, &reader)) {
        if (reader.too_many()) throw TooManyValues();
        return std::nullopt;
    }
    return reader.take();
}

void write_compact(const json& value, std::string& out) {
    switch (value.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            out += json(it.key()).dump();
            out += ':';
            write_compact(it.value(), out);
        }
        out += '}';
        break;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_compact(element, out);
        }
        out += ']';
        break;
    }
    case json::value_t::binary: {
        const auto& text = value.get_binary();
        out.append(text.begin(), text.end());
        break;
    }
    default:
        out += value.dump();
    }
}

} // namespace brenmar::actions::client
