#pragma once

// Small text helpers shared by every layer. ASCII only: the texts they are used on (ids, loader
// names, filter directives, templates) are compared byte for byte, never by locale.

#include <string>
#include <string_view>
#include <vector>

namespace brenmar::util {

// text with every occurrence of from replaced by to, left to right; a replacement is not
// searched again. An empty from leaves text as it is.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// text without leading and trailing ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return).
std::string_view trim(std::string_view text);

// The pieces of text between the separators, in order: "a::b" gives "a", "", "b"; "" gives one
// empty piece. They point into text.
std::vector<std::string_view> split(std::string_view text, char separator);

// c or text with A to Z turned into a to z; every other byte unchanged.
char ascii_lower(char c);
std::string ascii_lower(std::string text);

} // namespace brenmar::util
