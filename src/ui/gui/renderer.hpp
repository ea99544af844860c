#pragma once

// What the frame loop needs of a renderer: Vulkan's, or OpenGL 3's where Vulkan cannot draw. Each
// renderer keeps its graphics library to its own file; the frame loop sees only this.

#include "errors.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct GLFWwindow;
struct ImDrawData;

namespace brenmar::ui::gui {

// Undoes the steps of the start-up in reverse order, also when one of them throws.
class Cleanup {
  public:
    Cleanup() = default;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
            (*it)();
    }
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    // Takes over the steps of other, to be undone after this one's later steps.
    void adopt(Cleanup& other) {
        for (auto& step : other.steps_)
            steps_.push_back(std::move(step));
        other.steps_.clear();
    }

  private:
    std::vector<std::function<void()>> steps_;
};

// GLFW's error callback: keeps the last error for glfw_failure.
void on_glfw_error(int code, const char* description);
// The error of a failed GLFW call: GLFW's own last error, or what when it gave none.
InstallerError glfw_failure(const char* what);
// Forgets GLFW's last error, once a failed attempt has been dealt with.
void clear_glfw_error();

// Window hints for the next window: the X11 class the desktop entry names (StartupWMClass), so
// that docks link the window to it.
void set_class_hints();

class Renderer {
  public:
    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    virtual ~Renderer() = default;

    // The window to draw into, still hidden, with its title: made here unless the renderer needed
    // it to start. Throws InstallerError.
    virtual GLFWwindow* open_window(const std::string& title, int width, int height, Cleanup& cleanup) = 0;
    // Connects ImGui's input and drawing to the window, once ImGui's context and fonts exist.
    // Throws InstallerError.
    virtual void attach(GLFWwindow* window, Cleanup& cleanup) = 0;
    virtual void new_frame() = 0;
    // Rebuilds what depends on the window's size, when it changed.
    virtual void fit(GLFWwindow* window) = 0;
    // Draws and presents the frame.
    virtual void render(ImDrawData* draw_data) = 0;

    // The window's framebuffer changed its size; the next fit() follows it.
    void resized() { stale_ = true; }
    // Whether what was drawn last is on screen: not while the drawing waits for the window's size.
    bool current() const { return !stale_ && !lost_; }
    // Whether the window's surface is gone (its window was destroyed from outside); nothing is
    // drawn any more.
    bool lost() const { return lost_; }

  protected:
    std::atomic<bool> stale_{false};
    bool lost_ = false;
};

// The steps that a factory adds to cleanup undo what the renderer holds, so the renderer must
// outlive cleanup. A factory that throws has undone what it made.

// Vulkan's renderer with its device made, before any window exists. Throws InstallerError when
// no Vulkan device can draw on this display.
std::unique_ptr<Renderer> make_vulkan_renderer(Cleanup& cleanup);
// OpenGL 3's renderer with its window (width by height, hidden) made, since the context comes
// with the window. Throws InstallerError when there is no OpenGL 3 context.
std::unique_ptr<Renderer> make_opengl_renderer(int width, int height, Cleanup& cleanup);
// Vulkan's renderer, or OpenGL 3's where Vulkan cannot draw. Throws InstallerError when neither can.
std::unique_ptr<Renderer> make_renderer(int width, int height, Cleanup& cleanup);

} // namespace brenmar::ui::gui
