#pragma once

#include "ui/gui/app_logic.hpp"

#include <cstdint>
#include <string>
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

// The native window's settings.
struct WindowOptions {
    int width = 630;
    int height = 490;
    Image icon;
};

// Opens the native window and runs the frame loop over app until the window is closed.
// Throws InstallerError when the window cannot be opened or drawn.
void run_window(const std::string& title, const WindowOptions& options, App& app);

} // namespace brenmar::ui::gui
