/*
 * Wraps the externally defined icon bytes in a view without copying them.
 */
#include "icon.hpp"

#include <cstddef>

namespace brenmar {

extern const unsigned char icon_png_data[];
extern const std::size_t icon_png_size;

std::string_view icon_png() { return {reinterpret_cast<const char*>(icon_png_data), icon_png_size}; }

} // namespace brenmar
