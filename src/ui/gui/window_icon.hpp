#pragma once

// The window's icon, decoded from the built-in PNG.

#include <cstdint>
#include <vector>

namespace brenmar::ui::gui {

// A decoded RGBA image.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes the built-in icon. Throws InstallerError.
Image decode_icon();

} // namespace brenmar::ui::gui
