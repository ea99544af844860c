#pragma once

// Text as the program handles it: UTF-8 checked and mended, and the distance between spellings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brenmar::text {

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence that starts at bytes[i], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// bytes with every ill-formed sequence replaced by U+FFFD, one per maximal invalid prefix.
std::string lossy_utf8(std::string_view bytes);

// The number of single-byte insertions, deletions and substitutions that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);
// The candidates closest to value, at most limit of them, none further than max_distance; the
// nearest first, ties in the order given.
std::vector<std::string> nearest(std::string_view value, const std::vector<std::string>& candidates,
                                 std::size_t max_distance, std::size_t limit = 1);

} // namespace brenmar::text
