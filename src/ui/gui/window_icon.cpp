/*
 * Decodes the built-in PNG with libpng's simplified reader in two calls: the first reads the size,
 * the second fills a buffer made to fit.
 */
#include "ui/gui/window_icon.hpp"

#include "errors.hpp"
#include "icon.hpp"

#include <png.h>

#include <string_view>

namespace brenmar::ui::gui {

Image decode_icon() {
    std::string_view png = icon_png();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw InstallerError("The Brenmar Icon is a valid PNG file");
    // Set between the two calls: it decides the buffer's size, 4 bytes a pixel, and the layout
    // written.
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        throw InstallerError("The Brenmar Icon is a valid PNG file");
    }
    return out;
}

} // namespace brenmar::ui::gui
