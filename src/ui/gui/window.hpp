#pragma once

// The native window and its frame loop.

#include "ui/gui/app_logic.hpp"
#include "ui/gui/window_icon.hpp"

#include <memory>
#include <string>

namespace brenmar::ui::gui {

// The native window's settings.
struct WindowOptions {
    int width = 630;
    int height = 490;
    Image icon;
};

// How the window ended: closed by the user, or lost (destroyed from outside; logged).
enum class WindowEnd { Closed, Lost };

// The window system and the graphics device, made before any window is shown (a machine without
// a usable driver gets an error, not a flashing window); then the window itself.
class NativeWindow {
  public:
    // Throws InstallerError when there is no display, or neither Vulkan nor OpenGL 3 can draw.
    NativeWindow();
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // Opens the window and runs the frame loop over app until the window is closed or lost; once
    // only. Throws InstallerError when the window cannot be opened or drawn.
    WindowEnd run(const std::string& title, const WindowOptions& options, App& app);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The window's scale: the desktop's content scale times GDK_SCALE (a whole factor, as GDK reads
// it; absent, 0 or not a number: 1), within 0.5 to 8.
float window_scale(float content_scale, const char* gdk_scale);

} // namespace brenmar::ui::gui
