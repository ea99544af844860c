#pragma once

#include <string>
#include <string_view>

namespace brenmar::text {

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// bytes with every ill-formed sequence replaced by U+FFFD, one per maximal invalid prefix.
std::string lossy_utf8(std::string_view bytes);

} // namespace brenmar::text
