/*
 * Tries Vulkan first and falls back to OpenGL 3, while GLFW's last error waits in one
 * mutex-guarded string that the callback writes and glfw_failure turns into an exception.
 */
#include "ui/gui/renderer.hpp"

#include "log.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <mutex>
#include <string>

namespace brenmar::ui::gui {

namespace {

std::mutex glfw_error_mutex;
std::string glfw_error;

} // namespace

void on_glfw_error(int code, const char* description) {
    std::lock_guard lock(glfw_error_mutex);
    // A later error replaces this one; code 0x10001 with a null description gives "GLFW error
    // 0x10001: ".
    glfw_error = fmt::format("GLFW error {:#x}: {}", code, description ? description : "");
}

InstallerError glfw_failure(const char* what) {
    std::lock_guard lock(glfw_error_mutex);
    // Reading leaves the text in place, so it would be returned again until cleared or
    // overwritten.
    return InstallerError(glfw_error.empty() ? std::string(what) : glfw_error);
}

void clear_glfw_error() {
    std::lock_guard lock(glfw_error_mutex);
    glfw_error.clear();
}

void set_class_hints() {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "brenmar-installer");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "brenmar-installer");
}

std::unique_ptr<Renderer> make_renderer(int width, int height, Cleanup& cleanup) {
    std::string vulkan_failure;
    try {
        return make_vulkan_renderer(cleanup);
    } catch (const InstallerError& e) {
        vulkan_failure = e.message;
    }
    // Otherwise an OpenGL failure without a GLFW error of its own would report the one left from
    // Vulkan.
    clear_glfw_error();
    // Many virtual machines and older machines have no Vulkan driver, but OpenGL 3.
    std::unique_ptr<Renderer> renderer;
    try {
        renderer = make_opengl_renderer(width, height, cleanup);
    } catch (const InstallerError& e) {
        // Carries both reasons, as the Vulkan one has not been logged yet.
        throw InstallerError(vulkan_failure + "; OpenGL 3 cannot draw either: " + e.message);
    }
    log::get(log::GUI).info("Vulkan cannot draw here ({}); drawing with OpenGL 3", vulkan_failure);
    return renderer;
}

} // namespace brenmar::ui::gui
