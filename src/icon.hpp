#pragma once

// The distribution icon built into the program.

#include <string_view>

namespace brenmar {

// The distribution icon: a 512x512 PNG built into the program (assets/brenmar.png).
std::string_view icon_png();

} // namespace brenmar
