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

// True when bytes hold a control character a terminal would act on: C0 (below 0x20), DEL, or C1,
// whether as the UTF-8 of U+0080 to U+009F or as a lone byte 0x80 to 0x9F outside any well-formed
// sequence.
bool has_control(std::string_view bytes);
// bytes with each such control written out, so that text from a server or a file reaches a
// terminal as text and a message quoting it stays one line: NUL as "\0", other C0 bytes, DEL and
// lone C1 bytes as "\xNN", the UTF-8 C1 characters as "\u0080" to "\u009f". Everything else
// (other ill-formed bytes included) stays as it is.
std::string printable(std::string_view bytes);
// A JSON text as a JSON writer made it, with DEL and the UTF-8 C1 characters, which JSON lets stand
// in strings, escaped as "\u007f" and "\u0080" to "\u009f" (the writer escapes C0 itself). Outside
// strings such a text is ASCII, so only strings change.
std::string json_without_controls(std::string_view json);

// The number of single-byte insertions, deletions and substitutions that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);
// The candidates closest to value, at most limit of them, none further than max_distance; the
// nearest first, ties in the order given.
std::vector<std::string> nearest(std::string_view value, const std::vector<std::string>& candidates,
                                 std::size_t max_distance, std::size_t limit = 1);

} // namespace brenmar::text
