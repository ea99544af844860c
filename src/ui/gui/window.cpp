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
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// The largest size the window may take: the work area of the screen (the screen less the desktop's
// panels) less the window manager's frame; unbounded when the window system does not say.
struct SizeBound {
    int width = std::numeric_limits<int>::max();
    int height = std::numeric_limits<int>::max();
};

SizeBound work_area_bound(GLFWwindow* window) {
    SizeBound bound;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return bound;
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) return bound;
    // The frame's extents, asked of the window manager when the window is not shown yet.
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    bound.width = std::max(1, width - left - right);
    bound.height = std::max(1, height - top - bottom);
    return bound;
}

// The window is never smaller than its content: the limit follows the content, and a window
// smaller than that grows to it. Once the content needs less again, the window goes back to the
// size it had before it grew: the first one, or the one the user gave it since. Nothing grows
// past the work area.
//
// A window manager answers a size request some time later, and may answer several at once, so a
// reported size is the user's choice only when it is none of the sizes asked for and not yet seen.
class ContentFit {
  public:
    // The window's first size, asked for before it is shown.
    void start(GLFWwindow* window, int width, int height, SizeBound bound) {
        glfwGetWindowSize(window, &width_, &height_);
        bound_ = bound;
        base_width_ = std::min(width, bound.width);
        base_height_ = std::min(height, bound.height);
        ask(window, base_width_, base_height_);
    }

    // The size the window system reported for the window (its size callback).
    void reported(int width, int height) {
        width_ = width;
        height_ = height;
        auto ours = std::find(pending_.begin(), pending_.end(), std::pair{width, height});
        if (ours != pending_.end()) {
            pending_.erase(pending_.begin(), ours + 1);
            return;
        }
        // The window manager's answer to a request, adjusted to its own rules: not the user's.
        if (!pending_.empty()) {
            pending_.clear();
            return;
        }
        base_width_ = width;
        base_height_ = height;
    }

    void operator()(GLFWwindow* window, ImVec2 content) {
        int need_width = static_cast<int>(std::ceil(content.x)), need_height = static_cast<int>(std::ceil(content.y));
        if (need_width <= 0 || need_height <= 0 || (need_width == limit_width_ && need_height == limit_height_)) return;
        limit_width_ = need_width;
        limit_height_ = need_height;
        glfwSetWindowSizeLimits(window, std::min(need_width, bound_.width), std::min(need_height, bound_.height),
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
        ask(window, std::min(std::max(base_width_, need_width), bound_.width),
            std::min(std::max(base_height_, need_height), bound_.height));
    }

  private:
    void ask(GLFWwindow* window, int width, int height) {
        const std::pair size{width, height};
        // Where the window is, or is going already, it is not asked again.
        if (pending_.empty() ? size == std::pair{width_, height_} : size == pending_.back()) return;
        pending_.push_back(size);
        glfwSetWindowSize(window, width, height);
    }

    SizeBound bound_;
    int limit_width_ = 0, limit_height_ = 0;
    int base_width_ = 0, base_height_ = 0;
    // The size last reported, and the sizes asked for and not yet reported, oldest first.
    int width_ = 0, height_ = 0;
    std::vector<std::pair<int, int>> pending_;
};

// What the window's callbacks reach through its user pointer.
struct WindowLinks {
    Renderer* renderer = nullptr;
    ContentFit* fit = nullptr;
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
    // Declared before the clean-up, whose steps undo what the renderer holds and destroy the
    // window whose callbacks reach the fit, so that they outlive them.
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<ContentFit> fit;
    WindowLinks links;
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

// The desktop's scale (Xft.dpi over 96) times GDK_SCALE, as the GTK dialogs follow them too.
float desktop_scale(GLFWwindow* window) {
    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    const float scale = window_scale(scale_x, std::getenv("GDK_SCALE"));
    if (scale != 1.0f) logger().debug("Desktop scale: {}", scale);
    return scale;
}

// Sizes the window for the desktop's scale, within the work area, and has it follow its content
// from then on.
void size_window(GLFWwindow* window, const WindowOptions& options, float scale, WindowLinks& links) {
    glfwSetWindowUserPointer(window, &links);
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int width, int height) {
        static_cast<WindowLinks*>(glfwGetWindowUserPointer(w))->fit->reported(width, height);
    });
    const SizeBound bound = work_area_bound(window);
    logger().debug("Work area for the window: {}x{}", bound.width, bound.height);
    links.fit->start(window, static_cast<int>(std::lround(options.width * scale)),
                     static_cast<int>(std::lround(options.height * scale)), bound);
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
void show(GLFWwindow* window, Cleanup& cleanup) {
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
        static_cast<WindowLinks*>(glfwGetWindowUserPointer(w))->renderer->resized();
    });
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

// Whether the window was destroyed from outside (xdotool windowclose, a crashed window manager):
// GLFW does not say so. The X error this causes goes to GDK's handler, which ignores errors on a
// display other than its own.
bool window_gone(GLFWwindow* window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(glfwGetX11Display(), glfwGetX11Window(window), &attributes) == 0;
}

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

WindowEnd run_frames(GLFWwindow* window, Renderer& renderer, App& app, FrameState& state, ContentFit& fit) {
    FramePacer pacer;
    bool first_frame = true;
    while (true) {
        if (glfwWindowShouldClose(window)) {
            if (app.may_close()) return WindowEnd::Closed;
            // Asked first; the answer comes back as a job of the frame loop.
            glfwSetWindowShouldClose(window, GLFW_FALSE);
        }
        if (app.close.confirmed) return WindowEnd::Closed;
        if (renderer.lost() || window_gone(window)) {
            logger().error("The window was closed from outside: its drawing surface is gone");
            return WindowEnd::Lost;
        }
        pacer.wait(app);
        // Destroyed while the loop waited: GLFW would read its size as garbage.
        if (window_gone(window)) continue;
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

WindowEnd NativeWindow::run(const std::string& title, const WindowOptions& options, App& app) {
    Cleanup& cleanup = state_->cleanup;
    Renderer& renderer = *state_->renderer;
    GLFWwindow* window = renderer.open_window(title, options.width, options.height, cleanup);
    set_icon(window, options.icon);
    const float scale = desktop_scale(window);
    // Both outlive the window, whose callbacks reach them: the window is destroyed by the clean-up.
    state_->fit = std::make_unique<ContentFit>();
    state_->links = WindowLinks{&renderer, state_->fit.get()};
    size_window(window, options, scale, state_->links);
    FrameState state = start_imgui(scale, cleanup);
    watch_input(window);
    renderer.attach(window, cleanup);
    enable_keyboard(state, GLFW_KEY_TAB);
    show(window, cleanup);
    return run_frames(window, renderer, app, state, *state_->fit);
}

} // namespace brenmar::ui::gui
