#pragma once

// The launcher's profiles file as text and JSON: read whole within a bound, parsed keeping every
// number's text, and written back compact with those numbers as they were.

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace brenmar::actions::client {

// The whole of a regular file of at most 64 MiB. A FIFO or a device (a link to
// /dev/zero, say) is refused before anything is read from it: opening does not wait for a writer,
// and nothing is read without bound. A link at path is not followed.
std::optional<std::string> read_whole(const std::filesystem::path& path);

// The refusal of a document holding more than net::decode::MAX_VALUES values (containers,
// members and elements), the budget of every JSON reader of the program: real profiles files hold
// a few tens of thousands, and what the reader keeps stays in proportion to the text read.
struct TooManyValues : std::exception {
    const char* what() const noexcept override { return "too many values"; }
};

// Parses text keeping member order, the first place and last value of a repeated member, and
// every number's text; nesting deeper than MAX_DEPTH is refused. Returns nullopt when the text
// is not such a document; throws TooManyValues past the value budget.
std::optional<nlohmann::ordered_json> parse_keeping_numbers(const std::string& text);

// Compact output as dump() gives it, except that a number read by parse_keeping_numbers is
// written as its original text. The depth is bounded by the reader's limit.
void write_compact(const nlohmann::ordered_json& value, std::string& out);

} // namespace brenmar::actions::client
