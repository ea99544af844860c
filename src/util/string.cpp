/*
 * Plain byte-wise text helpers; trim and split return views, so the caller's text must outlive
 * their results.
 */
#include "util/string.hpp"

namespace brenmar::util {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    // Stepping past the replacement keeps it from being matched again: "a" to "aa" turns "aba"
    // into "aabaa" and ends.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(space);
    return text.substr(start, end - start + 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string text) {
    for (char& c : text)
        c = ascii_lower(c);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        // Without a separator left, this takes the whole rest, so "a:" gives "a" and an empty last
        // piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

} // namespace brenmar::util
