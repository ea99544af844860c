// The frame loop: the window is opened, ImGui set up over it, and frames drawn while something
// happens. The drawing itself is the renderer's (renderer.hpp).

#include "ui/gui/window.hpp"

#include "errors.hpp"
#include "log.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/draw.hpp"
#include "ui/gui/renderer.hpp"
#include "util/immortal.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

// Whether the window is open, for the redraw requests of other threads (tasks, GTK's): a request
// and the window's end exclude each other, so that none reaches GLFW once the window is being torn
// down, and requests after that are dropped.
struct OpenState {
    std::mutex mutex;
    bool open = false;
};
OpenState& open_state() { return util::immortal<OpenState>(); }

void set_open(bool open) {
    auto& s = open_state();
    std::lock_guard lock(s.mutex);
    s.open = open;
}
// Set by every input callback; the frame loop then draws a few more frames.
bool input_seen = false;

void request_frame() {
    auto& s = open_state();
    std::lock_guard lock(s.mutex);
    if (s.open) glfwPostEmptyEvent();
}

// The window is never smaller than its content: the limit follows the content, and a window
// smaller than that grows to it. Once the content needs less again, the window goes back to the
// size it had before it grew: the first one, or the one the user gave it since.
class ContentFit {
  public:
    void operator()(GLFWwindow* window, ImVec2 content) {
        int need_width = static_cast<int>(std::ceil(content.x)), need_height = static_cast<int>(std::ceil(content.y));
        if (need_width <= 0 || need_height <= 0 || (need_width == limit_width_ && need_height == limit_height_)) return;
        limit_width_ = need_width;
        limit_height_ = need_height;
        glfwSetWindowSizeLimits(window, need_width, need_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
        int width = 0, height = 0;
        glfwGetWindowSize(window, &width, &height);
        // A size other than the one asked for last was given by the user (or there was none yet).
        if (width != asked_width_ || height != asked_height_) {
            base_width_ = width;
            base_height_ = height;
        }
        int target_width = std::max(base_width_, need_width), target_height = std::max(base_height_, need_height);
        if (target_width == width && target_height == height) return;
        glfwSetWindowSize(window, target_width, target_height);
        asked_width_ = target_width;
        asked_height_ = target_height;
    }

  private:
    int limit_width_ = 0, limit_height_ = 0;
    int base_width_ = 0, base_height_ = 0;
    int asked_width_ = -1, asked_height_ = -1;
};

} // namespace

float window_scale(float content_scale, const char* gdk_scale) {
    float scale = content_scale > 0.0f ? content_scale : 1.0f;
    // GDK reads the variable with atol and takes 0 (or no number) for 1; GTK's dialogs follow it.
    if (gdk_scale && *gdk_scale)
        if (long factor = std::atol(gdk_scale); factor > 1) scale *= static_cast<float>(std::min(factor, 8L));
    return std::clamp(scale, 0.5f, 8.0f);
}

struct NativeWindow::State {
    // Declared before the clean-up, whose steps undo what the renderer holds, so that it outlives them.
    std::unique_ptr<Renderer> renderer;
    Cleanup cleanup;
};

namespace {

void start_window_system(Cleanup& cleanup) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) throw glfw_failure("The window system could not be initialised");
    // GDK grabs the X server during its start-up and, while holding the grab, takes Xlib's global
    // lock; XOpenDisplay holds that lock until the server answers, which it does not during
    // another client's grab. So GTK starts only once GLFW's display is open, and runs while the
    // graphics device is made and the metadata loads.
    start_desktop();
    cleanup.add([] {
        // Closing GLFW's display while GDK is still opening its own races inside Xlib's
        // extension bookkeeping; let GTK's start-up finish first.
        sync_desktop(std::chrono::seconds(3));
        glfwTerminate();
    });
}

void set_icon(GLFWwindow* window, const Image& image) {
    if (image.rgba.empty()) return;
    GLFWimage icon{image.width, image.height, const_cast<unsigned char*>(image.rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
}

// Sizes the window for the desktop's scale (Xft.dpi over 96) times GDK_SCALE, as the GTK dialogs
// follow them too; returns that scale.
float scale_to_desktop(GLFWwindow* window, const WindowOptions& options) {
    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    const float scale = window_scale(scale_x, std::getenv("GDK_SCALE"));
    if (scale != 1.0f) logger().debug("Desktop scale: {}", scale);
    glfwSetWindowSize(window, static_cast<int>(std::lround(options.width * scale)),
                      static_cast<int>(std::lround(options.height * scale)));
    return scale;
}

// ImGui's context with the fonts and the style at the window's scale.
FrameState start_imgui(float scale, Cleanup& cleanup) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    cleanup.add([] { ImGui::DestroyContext(); });
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is kept between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A blinking caret would need frames while idle.
    io.ConfigInputTextCursorBlink = false;
    FrameState state;
    state.zoom = ZOOM * scale;
    load_fonts(state);
    apply_style(false, state.zoom);
    return state;
}

// Installed before ImGui's own callbacks, which call these in turn.
void watch_input(GLFWwindow* window) {
    glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { input_seen = true; });
    glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { input_seen = true; });
    glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { input_seen = true; });
    glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { input_seen = true; });
    glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { input_seen = true; });
    glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { input_seen = true; });
    glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { input_seen = true; });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { input_seen = true; });
}

// Connects the window to the renderer's size, the tasks' redraw requests and the dialogs, then
// shows it.
void show(GLFWwindow* window, Renderer& renderer, Cleanup& cleanup) {
    glfwSetWindowUserPointer(window, &renderer);
    glfwSetFramebufferSizeCallback(
        window, [](GLFWwindow* w, int, int) { static_cast<Renderer*>(glfwGetWindowUserPointer(w))->resized(); });
    set_open(true);
    // Undone before GLFW is, whose end was set up earlier.
    cleanup.add([] { set_open(false); });
    set_window_waker(request_frame);
    cleanup.add([] { set_window_waker(nullptr); });
    set_parent_window(glfwGetX11Window(window));
    cleanup.add([] { set_parent_window(0); });
    on_preference_known(request_frame);
    glfwShowWindow(window);
}

// Idle until something happens; then draw a few frames, since ImGui sees a press in one frame
// and the release in the next. Input that arrives while those frames are drawn starts the
// count again, so a release is never left without its frame.
class FramePacer {
  public:
    // Returns when the next frame is due, with the events that arrived until then handled.
    void wait(const App& app) {
        if (frames_left_ > 0) {
            glfwPollEvents();
        } else if (is_animating(app)) {
            // Four frames a second show a run's progress well enough; a frame drawn in software
            // costs about 10 ms.
            glfwWaitEventsTimeout(0.25);
            frames_left_ = 1;
        } else {
            glfwWaitEvents();
            frames_left_ = FRAMES_PER_WAKE;
        }
        if (input_seen) {
            input_seen = false;
            frames_left_ = FRAMES_PER_WAKE;
        }
    }
    void frame_built() { --frames_left_; }

  private:
    static constexpr int FRAMES_PER_WAKE = 3;
    int frames_left_ = FRAMES_PER_WAKE;
};

// One frame of the app, drawn by ImGui into its draw lists (not yet on screen).
ImDrawData* build_frame(GLFWwindow* window, Renderer& renderer, App& app, FrameState& state) {
    renderer.fit(window);
    renderer.new_frame();
    ImGui_ImplGlfw_NewFrame();
    prepare_frame(state);
    ImGui::NewFrame();
    update(app, state);
    ImGui::Render();
    return ImGui::GetDrawData();
}

void log_frame(const Renderer& renderer, FrameState& state) {
    // For counting frames (the benchmark): costs a level test while trace is off.
    logger().trace("Frame drawn");
    if (state.reported && renderer.current()) {
        state.reported = false;
        // What was logged about this frame is now on screen (tests take screenshots then).
        logger().debug("Frame shown");
    }
}

void run_frames(GLFWwindow* window, Renderer& renderer, App& app, FrameState& state) {
    FramePacer pacer;
    bool first_frame = true;
    ContentFit fit;
    while (true) {
        if (glfwWindowShouldClose(window)) {
            if (app.may_close()) break;
            // Asked first; the answer comes back as a job of the frame loop.
            glfwSetWindowShouldClose(window, GLFW_FALSE);
        }
        if (app.close.confirmed) break;
        pacer.wait(app);
        ImDrawData* draw_data = build_frame(window, renderer, app, state);
        pacer.frame_built();
        if (draw_data->DisplaySize.x <= 0.0f || draw_data->DisplaySize.y <= 0.0f) continue;
        renderer.render(draw_data);
        log_frame(renderer, state);
        fit(window, state.content_size);
        if (first_frame && renderer.current()) {
            first_frame = false;
            // Asking for the focus when showing is too early: the window is not viewable yet.
            glfwFocusWindow(window);
            logger().debug("First frame drawn");
        }
    }
}

} // namespace

NativeWindow::NativeWindow() : state_(std::make_unique<State>()) {
    start_window_system(state_->cleanup);
    // OpenGL 3's context comes with a window, made before the one run() sizes and shows.
    state_->renderer = make_renderer(WindowOptions{}.width, WindowOptions{}.height, state_->cleanup);
}

NativeWindow::~NativeWindow() = default;

void NativeWindow::run(const std::string& title, const WindowOptions& options, App& app) {
    Cleanup& cleanup = state_->cleanup;
    Renderer& renderer = *state_->renderer;
    GLFWwindow* window = renderer.open_window(title, options.width, options.height, cleanup);
    set_icon(window, options.icon);
    const float scale = scale_to_desktop(window, options);
    FrameState state = start_imgui(scale, cleanup);
    watch_input(window);
    renderer.attach(window, cleanup);
    enable_keyboard(state, GLFW_KEY_TAB);
    show(window, renderer, cleanup);
    run_frames(window, renderer, app, state);
}

} // namespace brenmar::ui::gui
