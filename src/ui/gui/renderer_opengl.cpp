// The OpenGL 3 renderer, for machines where Vulkan cannot draw. Its context comes with its
// window, so the window is made when the renderer starts.

#include "ui/gui/renderer.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace brenmar::ui::gui {

namespace {

// The few OpenGL calls of our own; the backend loads the rest itself.
struct GlCalls {
    void (*viewport)(int, int, int, int) = nullptr;
    void (*clear_color)(float, float, float, float) = nullptr;
    void (*clear)(unsigned int) = nullptr;
};
constexpr unsigned int GL_COLOR_BUFFER_BIT_VALUE = 0x00004000;

class OpenGlRenderer final : public Renderer {
  public:
    explicit OpenGlRenderer(GLFWwindow* window) : window_(window) {}

    GLFWwindow* open_window(const std::string& title, int, int, Cleanup&) override {
        glfwSetWindowTitle(window_, title.c_str());
        return window_;
    }

    void attach(GLFWwindow* window, Cleanup& cleanup) override {
        glfwMakeContextCurrent(window);
        // Presenting waits for the display, where it can; the loop idles between events anyway.
        glfwSwapInterval(1);
        gl_.viewport = reinterpret_cast<decltype(gl_.viewport)>(glfwGetProcAddress("glViewport"));
        gl_.clear_color = reinterpret_cast<decltype(gl_.clear_color)>(glfwGetProcAddress("glClearColor"));
        gl_.clear = reinterpret_cast<decltype(gl_.clear)>(glfwGetProcAddress("glClear"));
        if (!gl_.viewport || !gl_.clear_color || !gl_.clear) throw InstallerError("OpenGL lacks its basic calls here");
        if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) throw InstallerError("The window's input could not be set up");
        cleanup.add([] { ImGui_ImplGlfw_Shutdown(); });
        if (!ImGui_ImplOpenGL3_Init("#version 130")) throw InstallerError("The OpenGL renderer could not be set up");
        cleanup.add([] { ImGui_ImplOpenGL3_Shutdown(); });
    }

    void new_frame() override { ImGui_ImplOpenGL3_NewFrame(); }

    // The default framebuffer follows the window by itself.
    void fit(GLFWwindow*) override { stale_ = false; }

    void render(ImDrawData* draw_data) override {
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        gl_.viewport(0, 0, width, height);
        ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        gl_.clear_color(colour.x, colour.y, colour.z, 1.0f);
        gl_.clear(GL_COLOR_BUFFER_BIT_VALUE);
        ImGui_ImplOpenGL3_RenderDrawData(draw_data);
        glfwSwapBuffers(window_);
    }

  private:
    GLFWwindow* window_;
    GlCalls gl_;
};

} // namespace

std::unique_ptr<Renderer> make_opengl_renderer(int width, int height, Cleanup& cleanup) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    set_class_hints();
    GLFWwindow* window = glfwCreateWindow(width, height, "", nullptr, nullptr);
    if (!window) throw glfw_failure("no OpenGL 3 context");
    cleanup.add([window] { glfwDestroyWindow(window); });
    return std::make_unique<OpenGlRenderer>(window);
}

} // namespace brenmar::ui::gui
