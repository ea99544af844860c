#include "ui/gui/window.hpp"

#include "errors.hpp"
#include "icon.hpp"
#include "log.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/draw.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_vulkan.h>
#include <fmt/format.h>
#include <imgui.h>
#include <png.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

std::mutex glfw_error_mutex;
std::string glfw_error;
// Redraw requests from tasks are dropped once the window is gone.
std::atomic<bool> window_open{false};
std::atomic<bool> swapchain_stale{false};
// Set by every input callback; the frame loop then draws a few more frames.
bool input_seen = false;
std::atomic<VkResult> backend_failure{VK_SUCCESS};

void on_glfw_error(int code, const char* description) {
    std::lock_guard lock(glfw_error_mutex);
    glfw_error = fmt::format("GLFW error {:#x}: {}", code, description ? description : "");
}

InstallerError glfw_failure(const char* what) {
    std::lock_guard lock(glfw_error_mutex);
    return InstallerError(glfw_error.empty() ? std::string(what) : glfw_error);
}

void request_frame() {
    if (window_open) glfwPostEmptyEvent();
}

void check(VkResult result, const char* call) {
    if (result < 0) throw InstallerError(fmt::format("Vulkan error {} in {}", static_cast<int>(result), call));
}

// The renderer backend cannot throw through its C-style callback; its failures are raised later.
void on_backend_result(VkResult result) {
    if (result < 0) {
        VkResult expected = VK_SUCCESS;
        backend_failure.compare_exchange_strong(expected, result);
    }
}

void check_backend() {
    if (VkResult failure = backend_failure.exchange(VK_SUCCESS); failure != VK_SUCCESS)
        throw InstallerError(fmt::format("Vulkan error {} in the renderer", static_cast<int>(failure)));
}

// Undoes the steps of the start-up in reverse order, also when one of them throws.
class Cleanup {
  public:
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

struct Device {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
};

constexpr std::uint32_t MIN_IMAGES = 2;

// The instance, the device and its queue exist before any window is shown, so a machine without
// a usable driver gets an error rather than a flashing window.
void create_device(Device& vk, Cleanup& cleanup) {
    if (!glfwVulkanSupported()) throw glfw_failure("Vulkan is not available");
    std::uint32_t count = 0;
    const char** extensions = glfwGetRequiredInstanceExtensions(&count);
    if (!extensions) throw glfw_failure("Vulkan cannot draw into a window here");

    VkApplicationInfo app_info{};
    app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app_info.pApplicationName = "brenmar-installer";
    app_info.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app_info;
    instance_info.enabledExtensionCount = count;
    instance_info.ppEnabledExtensionNames = extensions;
    check(vkCreateInstance(&instance_info, nullptr, &vk.instance), "vkCreateInstance");
    cleanup.add([&vk] { vkDestroyInstance(vk.instance, nullptr); });

    std::uint32_t gpu_count = 0;
    check(vkEnumeratePhysicalDevices(vk.instance, &gpu_count, nullptr), "vkEnumeratePhysicalDevices");
    std::vector<VkPhysicalDevice> gpus(gpu_count);
    check(vkEnumeratePhysicalDevices(vk.instance, &gpu_count, gpus.data()), "vkEnumeratePhysicalDevices");
    gpus.resize(gpu_count);
    bool found = false;
    bool found_discrete = false;
    for (VkPhysicalDevice gpu : gpus) {
        std::uint32_t family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, families.data());
        for (std::uint32_t i = 0; i < family_count; ++i) {
            if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            if (!glfwGetPhysicalDevicePresentationSupport(vk.instance, gpu, i)) continue;
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(gpu, &properties);
            bool discrete = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
            if (!found || (discrete && !found_discrete)) {
                vk.gpu = gpu;
                vk.family = i;
                found = true;
                found_discrete = discrete;
            }
            break;
        }
    }
    if (!found) throw InstallerError("No Vulkan device can draw on this display");

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = vk.family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = device_extensions;
    check(vkCreateDevice(vk.gpu, &device_info, nullptr, &vk.device), "vkCreateDevice");
    cleanup.add([&vk] { vkDestroyDevice(vk.device, nullptr); });
    vkGetDeviceQueue(vk.device, vk.family, 0, &vk.queue);

    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = 16;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    check(vkCreateDescriptorPool(vk.device, &pool_info, nullptr, &vk.pool), "vkCreateDescriptorPool");
    cleanup.add([&vk] { vkDestroyDescriptorPool(vk.device, vk.pool, nullptr); });
}

void upload_fonts(const Device& vk, ImGui_ImplVulkanH_Window& wd) {
    VkCommandPool pool = wd.Frames[wd.FrameIndex].CommandPool;
    VkCommandBuffer buffer = wd.Frames[wd.FrameIndex].CommandBuffer;
    check(vkResetCommandPool(vk.device, pool, 0), "vkResetCommandPool");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(buffer, &begin), "vkBeginCommandBuffer");
    if (!ImGui_ImplVulkan_CreateFontsTexture(buffer)) throw InstallerError("The font texture could not be created");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffer;
    check(vkEndCommandBuffer(buffer), "vkEndCommandBuffer");
    check(vkQueueSubmit(vk.queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
    check(vkDeviceWaitIdle(vk.device), "vkDeviceWaitIdle");
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    check_backend();
}

bool is_stale(VkResult result) { return result == VK_ERROR_OUT_OF_DATE_KHR; }

// Draws and presents one frame; a swapchain that no longer fits is marked for rebuilding.
// VK_SUBOPTIMAL_KHR still presents: some drivers answer it for every frame.
void render(const Device& vk, ImGui_ImplVulkanH_Window& wd, ImDrawData* draw_data) {
    VkSemaphore acquired = wd.FrameSemaphores[wd.SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
    VkResult result =
        vkAcquireNextImageKHR(vk.device, wd.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd.FrameIndex);
    if (is_stale(result)) {
        swapchain_stale = true;
        return;
    }
    check(result, "vkAcquireNextImageKHR");

    ImGui_ImplVulkanH_Frame& frame = wd.Frames[wd.FrameIndex];
    check(vkWaitForFences(vk.device, 1, &frame.Fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    check(vkResetFences(vk.device, 1, &frame.Fence), "vkResetFences");
    check(vkResetCommandPool(vk.device, frame.CommandPool, 0), "vkResetCommandPool");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(frame.CommandBuffer, &begin), "vkBeginCommandBuffer");
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = wd.RenderPass;
    pass.framebuffer = frame.Framebuffer;
    pass.renderArea.extent.width = static_cast<std::uint32_t>(wd.Width);
    pass.renderArea.extent.height = static_cast<std::uint32_t>(wd.Height);
    pass.clearValueCount = 1;
    pass.pClearValues = &wd.ClearValue;
    vkCmdBeginRenderPass(frame.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(draw_data, frame.CommandBuffer);
    vkCmdEndRenderPass(frame.CommandBuffer);
    check(vkEndCommandBuffer(frame.CommandBuffer), "vkEndCommandBuffer");

    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &complete;
    check(vkQueueSubmit(vk.queue, 1, &submit, frame.Fence), "vkQueueSubmit");

    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &complete;
    present.swapchainCount = 1;
    present.pSwapchains = &wd.Swapchain;
    present.pImageIndices = &wd.FrameIndex;
    result = vkQueuePresentKHR(vk.queue, &present);
    if (is_stale(result)) {
        swapchain_stale = true;
        return;
    }
    check(result, "vkQueuePresentKHR");
    wd.SemaphoreIndex = (wd.SemaphoreIndex + 1) % wd.ImageCount;
    check_backend();
}

// The X11 class the desktop entry names (StartupWMClass), so that docks link the window to it.
void set_class_hints() {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "brenmar-installer");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "brenmar-installer");
}

void set_clear_colour(ImGui_ImplVulkanH_Window& wd) {
    ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    wd.ClearValue.color.float32[0] = colour.x;
    wd.ClearValue.color.float32[1] = colour.y;
    wd.ClearValue.color.float32[2] = colour.z;
    wd.ClearValue.color.float32[3] = 1.0f;
}

} // namespace

Image decode_icon() {
    std::string_view png = icon_png();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw InstallerError("The Brenmar Icon is a valid PNG file");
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

namespace {

// What the frame loop needs of a renderer: Vulkan's, or OpenGL 3's where Vulkan cannot draw.
class Renderer {
  public:
    virtual ~Renderer() = default;
    virtual void new_frame() = 0;
    // Rebuilds what depends on the window's size, when it changed.
    virtual void fit(GLFWwindow* window) = 0;
    // Draws and presents the frame.
    virtual void render(ImDrawData* draw_data) = 0;
};

class VulkanRenderer final : public Renderer {
  public:
    VulkanRenderer(Device& vk, ImGui_ImplVulkanH_Window& wd, GLFWwindow* window, Cleanup& cleanup) : vk_(vk), wd_(wd) {
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        check(glfwCreateWindowSurface(vk.instance, window, nullptr, &surface), "glfwCreateWindowSurface");
        wd.Surface = surface;
        cleanup.add([&vk, &wd, surface] {
            if (wd.Swapchain == VK_NULL_HANDLE)
                vkDestroySurfaceKHR(vk.instance, surface, nullptr);
            else
                ImGui_ImplVulkanH_DestroyWindow(vk.instance, vk.device, &wd, nullptr);
        });
        VkBool32 supported = VK_FALSE;
        check(vkGetPhysicalDeviceSurfaceSupportKHR(vk.gpu, vk.family, surface, &supported),
              "vkGetPhysicalDeviceSurfaceSupportKHR");
        if (!supported) throw InstallerError("The Vulkan device cannot present to this window");
        const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                    VK_FORMAT_R8G8B8_UNORM};
        wd.SurfaceFormat =
            ImGui_ImplVulkanH_SelectSurfaceFormat(vk.gpu, surface, formats, 4, VK_COLORSPACE_SRGB_NONLINEAR_KHR);
        const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
        wd.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(vk.gpu, surface, modes, 1);
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        ImGui_ImplVulkanH_CreateOrResizeWindow(vk.instance, vk.gpu, vk.device, &wd, vk.family, nullptr, width, height,
                                               MIN_IMAGES);

        if (!ImGui_ImplGlfw_InitForVulkan(window, true)) throw InstallerError("The window's input could not be set up");
        cleanup.add([] { ImGui_ImplGlfw_Shutdown(); });
        ImGui_ImplVulkan_InitInfo init{};
        init.Instance = vk.instance;
        init.PhysicalDevice = vk.gpu;
        init.Device = vk.device;
        init.QueueFamily = vk.family;
        init.Queue = vk.queue;
        init.DescriptorPool = vk.pool;
        init.MinImageCount = MIN_IMAGES;
        init.ImageCount = wd.ImageCount;
        init.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
        init.CheckVkResultFn = on_backend_result;
        if (!ImGui_ImplVulkan_Init(&init, wd.RenderPass)) throw InstallerError("The renderer could not be set up");
        cleanup.add([&vk] {
            vkDeviceWaitIdle(vk.device);
            ImGui_ImplVulkan_Shutdown();
        });
        check_backend();
        upload_fonts(vk, wd);
    }

    void new_frame() override { ImGui_ImplVulkan_NewFrame(); }

    void fit(GLFWwindow* window) override {
        if (!swapchain_stale.exchange(false)) return;
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        if (width <= 0 || height <= 0) {
            swapchain_stale = true;
            return;
        }
        check(vkDeviceWaitIdle(vk_.device), "vkDeviceWaitIdle");
        ImGui_ImplVulkan_SetMinImageCount(MIN_IMAGES);
        ImGui_ImplVulkanH_CreateOrResizeWindow(vk_.instance, vk_.gpu, vk_.device, &wd_, vk_.family, nullptr, width,
                                               height, MIN_IMAGES);
        wd_.FrameIndex = 0;
        check_backend();
    }

    void render(ImDrawData* draw_data) override {
        if (swapchain_stale) return;
        set_clear_colour(wd_);
        brenmar::ui::gui::render(vk_, wd_, draw_data);
    }

  private:
    Device& vk_;
    ImGui_ImplVulkanH_Window& wd_;
};

// The few OpenGL calls of our own; the backend loads the rest itself.
struct GlCalls {
    void (*viewport)(int, int, int, int) = nullptr;
    void (*clear_color)(float, float, float, float) = nullptr;
    void (*clear)(unsigned int) = nullptr;
};
constexpr unsigned int GL_COLOR_BUFFER_BIT_VALUE = 0x00004000;

class OpenGlRenderer final : public Renderer {
  public:
    OpenGlRenderer(GLFWwindow* window, Cleanup& cleanup) : window_(window) {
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
    void fit(GLFWwindow*) override { swapchain_stale = false; }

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

namespace {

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
    // Declared before the clean-up so that they outlive it.
    Device vk;
    ImGui_ImplVulkanH_Window wd;
    // Set when Vulkan could not start: the hidden window with its OpenGL 3 context.
    GLFWwindow* gl_window = nullptr;
    Cleanup cleanup;
};

NativeWindow::NativeWindow() : state_(std::make_unique<State>()) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) throw glfw_failure("The window system could not be initialised");
    // GDK grabs the X server during its start-up and, while holding the grab, takes Xlib's global
    // lock; XOpenDisplay holds that lock until the server answers, which it does not during
    // another client's grab. So GTK starts only once GLFW's display is open, and runs while the
    // graphics device is made and the metadata loads.
    start_desktop();
    state_->cleanup.add([] {
        // Closing GLFW's display while GDK is still opening its own races inside Xlib's
        // extension bookkeeping; let GTK's start-up finish first.
        sync_desktop(std::chrono::seconds(3));
        glfwTerminate();
    });
    std::string vulkan_failure;
    {
        // What a failed attempt made is undone at once.
        Cleanup attempt;
        try {
            create_device(state_->vk, attempt);
            state_->cleanup.adopt(attempt);
            return;
        } catch (const InstallerError& e) {
            vulkan_failure = e.message;
        }
        state_->vk = Device{};
    }
    {
        std::lock_guard lock(glfw_error_mutex);
        glfw_error.clear();
    }
    // Many virtual machines and older machines have no Vulkan driver, but OpenGL 3.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    set_class_hints();
    GLFWwindow* window = glfwCreateWindow(WindowOptions{}.width, WindowOptions{}.height, "", nullptr, nullptr);
    if (!window)
        throw InstallerError(vulkan_failure +
                             "; OpenGL 3 cannot draw either: " + glfw_failure("no OpenGL 3 context").message);
    state_->cleanup.add([window] { glfwDestroyWindow(window); });
    state_->gl_window = window;
    logger().info("Vulkan cannot draw here ({}); drawing with OpenGL 3", vulkan_failure);
}

NativeWindow::~NativeWindow() = default;

void NativeWindow::run(const std::string& title, const WindowOptions& options, App& app) {
    Cleanup& cleanup = state_->cleanup;

    GLFWwindow* window = state_->gl_window;
    if (window) {
        glfwSetWindowTitle(window, title.c_str());
    } else {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        set_class_hints();
        window = glfwCreateWindow(options.width, options.height, title.c_str(), nullptr, nullptr);
        if (!window) throw glfw_failure("The window could not be created");
        cleanup.add([window] { glfwDestroyWindow(window); });
    }
    if (!options.icon.rgba.empty()) {
        GLFWimage icon{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
    // The desktop's scale (Xft.dpi over 96) times GDK_SCALE, as the GTK dialogs follow them too.
    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    const float scale = window_scale(scale_x, std::getenv("GDK_SCALE"));
    if (scale != 1.0f) logger().debug("Desktop scale: {}", scale);
    glfwSetWindowSize(window, static_cast<int>(std::lround(options.width * scale)),
                      static_cast<int>(std::lround(options.height * scale)));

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

    // Installed before ImGui's own callbacks, which call these in turn.
    glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { input_seen = true; });
    glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { input_seen = true; });
    glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { input_seen = true; });
    glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { input_seen = true; });
    glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { input_seen = true; });
    glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { input_seen = true; });
    glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { input_seen = true; });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { input_seen = true; });
    std::unique_ptr<Renderer> renderer;
    if (state_->gl_window)
        renderer = std::make_unique<OpenGlRenderer>(window, cleanup);
    else
        renderer = std::make_unique<VulkanRenderer>(state_->vk, state_->wd, window, cleanup);
    enable_keyboard(state, GLFW_KEY_TAB);

    glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { swapchain_stale = true; });
    window_open = true;
    cleanup.add([] { window_open = false; });
    set_window_waker(request_frame);
    cleanup.add([] { set_window_waker(nullptr); });
    set_parent_window(glfwGetX11Window(window));
    cleanup.add([] { set_parent_window(0); });
    on_preference_known(request_frame);
    glfwShowWindow(window);

    // Idle until something happens; then draw a few frames, since ImGui sees a press in one frame
    // and the release in the next. Input that arrives while those frames are drawn starts the
    // count again, so a release is never left without its frame.
    constexpr int FRAMES_PER_WAKE = 3;
    int frames_left = FRAMES_PER_WAKE;
    bool first_frame = true;
    ContentFit fit;
    while (true) {
        if (glfwWindowShouldClose(window)) {
            if (app.may_close()) break;
            // Asked first; the answer comes back as a job of the frame loop.
            glfwSetWindowShouldClose(window, GLFW_FALSE);
        }
        if (app.close.confirmed) break;
        if (frames_left > 0) {
            glfwPollEvents();
        } else if (is_animating(app)) {
            // Four frames a second show a run's progress well enough; a frame drawn in software
            // costs about 10 ms.
            glfwWaitEventsTimeout(0.25);
            frames_left = 1;
        } else {
            glfwWaitEvents();
            frames_left = FRAMES_PER_WAKE;
        }
        if (input_seen) {
            input_seen = false;
            frames_left = FRAMES_PER_WAKE;
        }

        renderer->fit(window);
        renderer->new_frame();
        ImGui_ImplGlfw_NewFrame();
        prepare_frame(state);
        ImGui::NewFrame();
        update(app, state);
        ImGui::Render();
        ImDrawData* draw_data = ImGui::GetDrawData();
        --frames_left;
        if (draw_data->DisplaySize.x <= 0.0f || draw_data->DisplaySize.y <= 0.0f) continue;
        renderer->render(draw_data);
        // For counting frames (the benchmark): costs a level test while trace is off.
        logger().trace("Frame drawn");
        if (state.reported && !swapchain_stale) {
            state.reported = false;
            // What was logged about this frame is now on screen (tests take screenshots then).
            logger().debug("Frame shown");
        }
        fit(window, state.content_size);
        if (first_frame && !swapchain_stale) {
            first_frame = false;
            // Asking for the focus when showing is too early: the window is not viewable yet.
            glfwFocusWindow(window);
            logger().debug("First frame drawn");
        }
    }
}

} // namespace brenmar::ui::gui
