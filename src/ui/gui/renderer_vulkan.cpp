// The Vulkan renderer, in the phases it goes through: the device, the window's surface and
// swapchain, ImGui's backend, then each frame rendered and presented. Each phase that makes
// something adds the step that undoes it to the clean-up.

#include "ui/gui/renderer.hpp"

#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_vulkan.h>
#include <fmt/format.h>
#include <imgui.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace brenmar::ui::gui {

namespace {

// Draws ImGui's frames with Vulkan, from the choice of a graphics device to the image shown. The
// device side is made first, without a window; open_window and attach then follow once each, and
// after that each frame goes through fit, new_frame and render. Vulkan's results pass through
// check, which throws on errors, while those that ImGui's backend reports wait in backend_failure
// for check_backend. During frames an outdated swapchain only sets stale_, so that the next fit
// rebuilds it, and a lost surface sets lost_, which ends the drawing. The clean-up steps refer to
// the renderer's own members, so it must stay in place until they have run.
constexpr std::uint32_t MIN_IMAGES = 2;

// The first failure the backend reported since the last check_backend; VK_SUCCESS stands for none.
// It is global because the backend's callback receives the result and no pointer to a renderer.
std::atomic<VkResult> backend_failure{VK_SUCCESS};

// The window's surface is gone (its X window was destroyed from outside): nothing more can be
// shown. A frame's drawing catches it and marks the renderer lost; during the start-up it is an
// error like any other.
struct SurfaceLost : InstallerError {
    SurfaceLost() : InstallerError("The window's drawing surface is gone") {}
};

// Vulkan's errors are negative, while positive results such as VK_SUBOPTIMAL_KHR are only notices
// and pass. The lost surface is tested first: it is negative too, and as a plain InstallerError it
// would slip past the handlers in fit and render.
void check(VkResult result, const char* call) {
    if (result == VK_ERROR_SURFACE_LOST_KHR) throw SurfaceLost{};
    if (result < 0) throw InstallerError(fmt::format("Vulkan error {} in {}", static_cast<int>(result), call));
}

// The renderer backend cannot throw through its C-style callback; its failures are raised later.
void on_backend_result(VkResult result) {
    if (result < 0) {
        // Stores the result only over VK_SUCCESS, so the first failure wins: with -4 already kept,
        // a later -3 is dropped.
        VkResult expected = VK_SUCCESS;
        backend_failure.compare_exchange_strong(expected, result);
    }
}

void check_backend() {
    // Reads and clears in one step, so a failure is raised once and does not come up again in a
    // later, unrelated check.
    VkResult failure = backend_failure.exchange(VK_SUCCESS);
    if (failure == VK_ERROR_SURFACE_LOST_KHR) throw SurfaceLost{};
    if (failure != VK_SUCCESS)
        throw InstallerError(fmt::format("Vulkan error {} in the renderer", static_cast<int>(failure)));
}

// This result is negative as well, so callers must ask here before they call check, or an ordinary
// resize would end in an exception.
bool is_stale(VkResult result) { return result == VK_ERROR_OUT_OF_DATE_KHR; }

// The handles that the setup steps fill in, each step using those of the steps before. Clean-up
// steps capture this struct by reference and read the handles when they run, so it must neither
// move nor be reset before then.
struct Device {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    // Index of a queue family on gpu that can both draw and present, so one queue serves for both.
    std::uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
};

// Setup: the instance, the device and its queue exist before any window is shown, so a machine
// without a usable driver gets an error rather than a flashing window.

void create_instance(Device& vk, Cleanup& cleanup) {
    if (!glfwVulkanSupported()) throw glfw_failure("Vulkan is not available");
    std::uint32_t count = 0;
    // The names depend on the window system in use. The array belongs to GLFW and must not be
    // freed here.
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
    // Added only after the creation succeeded: when check throws, there is no instance to destroy.
    cleanup.add([&vk] { vkDestroyInstance(vk.instance, nullptr); });
}

// The first device with a queue family that draws and presents here; a discrete one before others.
void choose_gpu(Device& vk) {
    std::uint32_t gpu_count = 0;
    // The first call asks for the number and the second fills the list. The second may return
    // fewer devices, hence the resize after it. With no device at all, the loop is skipped and the
    // error at the end is thrown.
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
            // Asks GLFW rather than a surface, since no window exists yet; create_surface asks
            // again for the real one.
            if (!glfwGetPhysicalDevicePresentationSupport(vk.instance, gpu, i)) continue;
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(gpu, &properties);
            bool discrete = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
            // A discrete device replaces another kind once, and is itself never replaced. With an
            // integrated device, then discrete A, then discrete B, the integrated one is taken
            // first, A replaces it and B is passed over.
            if (!found || (discrete && !found_discrete)) {
                vk.gpu = gpu;
                vk.family = i;
                found = true;
                found_discrete = discrete;
            }
            // The first suitable family of a device is enough; the search goes on with the next
            // device.
            break;
        }
    }
    if (!found) throw InstallerError("No Vulkan device can draw on this display");
}

void create_logical_device(Device& vk, Cleanup& cleanup) {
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
    // The queue belongs to the device and goes away with it, so it needs no clean-up step.
    vkGetDeviceQueue(vk.device, vk.family, 0, &vk.queue);
}

void create_descriptor_pool(Device& vk, Cleanup& cleanup) {
    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets single descriptor sets be given back to the pool; without this flag Vulkan allows only
    // resetting the pool as a whole.
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = 16;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    check(vkCreateDescriptorPool(vk.device, &pool_info, nullptr, &vk.pool), "vkCreateDescriptorPool");
    cleanup.add([&vk] { vkDestroyDescriptorPool(vk.device, vk.pool, nullptr); });
}

// The order is fixed, as each step needs the handles of the one before. The clean-up runs
// backwards: pool, device, instance.
void setup_vulkan(Device& vk, Cleanup& cleanup) {
    create_instance(vk, cleanup);
    choose_gpu(vk);
    create_logical_device(vk, cleanup);
    create_descriptor_pool(vk, cleanup);
}

// Window: the surface of the window and the swapchain over it.

// Before the swapchain exists, only the surface is there to destroy.
void destroy_window(const Device& vk, ImGui_ImplVulkanH_Window& wd, VkSurfaceKHR surface) {
    // ImGui's helper destroys the surface along with the swapchain and its frames, so exactly one
    // of the two branches may run.
    if (wd.Swapchain == VK_NULL_HANDLE)
        vkDestroySurfaceKHR(vk.instance, surface, nullptr);
    else
        ImGui_ImplVulkanH_DestroyWindow(vk.instance, vk.device, &wd, nullptr);
}

void create_surface(const Device& vk, ImGui_ImplVulkanH_Window& wd, GLFWwindow* window, Cleanup& cleanup) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    check(glfwCreateWindowSurface(vk.instance, window, nullptr, &surface), "glfwCreateWindowSurface");
    wd.Surface = surface;
    // Added before the support check, so that the surface is also destroyed when that check
    // throws. wd is captured by reference because the swapchain that destroy_window looks for is
    // made later.
    cleanup.add([&vk, &wd, surface] { destroy_window(vk, wd, surface); });
    VkBool32 supported = VK_FALSE;
    check(vkGetPhysicalDeviceSurfaceSupportKHR(vk.gpu, vk.family, surface, &supported),
          "vkGetPhysicalDeviceSurfaceSupportKHR");
    if (!supported) throw InstallerError("The Vulkan device cannot present to this window");
}

void create_swapchain(const Device& vk, ImGui_ImplVulkanH_Window& wd, GLFWwindow* window) {
    // In order of preference. These are UNORM formats, so the style's colours reach the image
    // without an sRGB conversion.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                VK_FORMAT_R8G8B8_UNORM};
    wd.SurfaceFormat =
        ImGui_ImplVulkanH_SelectSurfaceFormat(vk.gpu, wd.Surface, formats, 4, VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    // FIFO waits for the display's refresh and is the one mode that every Vulkan driver with a
    // swapchain must offer.
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    wd.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(vk.gpu, wd.Surface, modes, 1);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    ImGui_ImplVulkanH_CreateOrResizeWindow(vk.instance, vk.gpu, vk.device, &wd, vk.family, nullptr, width, height,
                                           MIN_IMAGES);
}

// Rebuilds the swapchain at the window's size; false while the window has no area to draw.
bool resize_swapchain(const Device& vk, ImGui_ImplVulkanH_Window& wd, GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    // A minimised window can report 0 by 0, and a swapchain cannot have an empty extent. The false
    // makes fit keep stale_ set, so the rebuild is tried again on a later frame.
    if (width <= 0 || height <= 0) return false;
    // The rebuild destroys the old framebuffers and command pools, which the device must no longer
    // be using.
    check(vkDeviceWaitIdle(vk.device), "vkDeviceWaitIdle");
    ImGui_ImplVulkan_SetMinImageCount(MIN_IMAGES);
    ImGui_ImplVulkanH_CreateOrResizeWindow(vk.instance, vk.gpu, vk.device, &wd, vk.family, nullptr, width, height,
                                           MIN_IMAGES);
    // The old index pointed at an image of the previous swapchain, and the new one may have fewer
    // images.
    wd.FrameIndex = 0;
    check_backend();
    return true;
}

// ImGui's backends over the device and the window, and the font texture they draw with.

void init_backends(const Device& vk, ImGui_ImplVulkanH_Window& wd, GLFWwindow* window, Cleanup& cleanup) {
    // The true lets ImGui install its own GLFW callbacks; it calls on to those that were set
    // before.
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
    // The image count and the render pass below come from the swapchain, so create_swapchain must
    // have run.
    init.ImageCount = wd.ImageCount;
    init.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    init.CheckVkResultFn = on_backend_result;
    if (!ImGui_ImplVulkan_Init(&init, wd.RenderPass)) throw InstallerError("The renderer could not be set up");
    cleanup.add([&vk] {
        // Frames still in flight use the backend's buffers and pipeline, so the device has to
        // finish before they are freed.
        vkDeviceWaitIdle(vk.device);
        ImGui_ImplVulkan_Shutdown();
    });
    check_backend();
}

void upload_fonts(const Device& vk, ImGui_ImplVulkanH_Window& wd) {
    // Borrows the command pool of a frame, which is free because nothing has been drawn yet.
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
    // No fence is passed: the frame's own fence stays as it was for the first frame_render, and
    // the wait below takes its place.
    check(vkQueueSubmit(vk.queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
    // The copy must be complete before the next line frees the upload buffer it reads from.
    check(vkDeviceWaitIdle(vk.device), "vkDeviceWaitIdle");
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    check_backend();
}

// Frame render and present. A swapchain that no longer fits is reported (false) for rebuilding;
// VK_SUBOPTIMAL_KHR still presents: some drivers answer it for every frame.

void set_clear_colour(ImGui_ImplVulkanH_Window& wd) {
    // Read anew for each frame, so a change of style shows in the next one. The alpha is fixed at
    // 1 to keep the background opaque.
    ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    wd.ClearValue.color.float32[0] = colour.x;
    wd.ClearValue.color.float32[1] = colour.y;
    wd.ClearValue.color.float32[2] = colour.z;
    wd.ClearValue.color.float32[3] = 1.0f;
}

// Records the frame into the next image and submits it.
bool frame_render(const Device& vk, ImGui_ImplVulkanH_Window& wd, ImDrawData* draw_data) {
    // Semaphores have an index of their own, because the image's index is known only after the
    // acquire that already needs a semaphore.
    VkSemaphore acquired = wd.FrameSemaphores[wd.SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
    VkResult result =
        vkAcquireNextImageKHR(vk.device, wd.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd.FrameIndex);
    if (is_stale(result)) return false;
    check(result, "vkAcquireNextImageKHR");

    ImGui_ImplVulkanH_Frame& frame = wd.Frames[wd.FrameIndex];
    // The image's previous submission must be finished before its command pool is reset.
    check(vkWaitForFences(vk.device, 1, &frame.Fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    // Reset only after the early return above: a fence reset without a submission to follow would
    // keep the next wait for it from ever ending.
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

    // Only the writing of colours waits for the acquired image; earlier stages such as vertex work
    // may start before it.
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
    // The fence signals when this drawing is done, which is what the wait above looks for when the
    // same image comes round again.
    check(vkQueueSubmit(vk.queue, 1, &submit, frame.Fence), "vkQueueSubmit");
    return true;
}

// Shows the image that frame_render submitted, once its drawing is complete.
bool frame_present(const Device& vk, ImGui_ImplVulkanH_Window& wd) {
    // The index has not moved since frame_render, so this is the semaphore that its submission
    // signals.
    VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &complete;
    present.swapchainCount = 1;
    present.pSwapchains = &wd.Swapchain;
    present.pImageIndices = &wd.FrameIndex;
    VkResult result = vkQueuePresentKHR(vk.queue, &present);
    if (is_stale(result)) return false;
    check(result, "vkQueuePresentKHR");
    // Moves on only after a successful present. With three images the index runs 0, 1, 2 and back
    // to 0.
    wd.SemaphoreIndex = (wd.SemaphoreIndex + 1) % wd.ImageCount;
    // Raises what the backend reported while it recorded the frame, too, so such a failure
    // surfaces after the present.
    check_backend();
    return true;
}

class VulkanRenderer final : public Renderer {
  public:
    void start(Cleanup& cleanup) { setup_vulkan(vk_, cleanup); }

    GLFWwindow* open_window(const std::string& title, int width, int height, Cleanup& cleanup) override {
        glfwDefaultWindowHints();
        // Without this hint GLFW would make an OpenGL context for the window, and no Vulkan
        // surface can be created on such a window.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        set_class_hints();
        GLFWwindow* window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
        if (!window) throw glfw_failure("The window could not be created");
        // Added before the steps of attach and thus run after them: the surface has to go before
        // its window does.
        cleanup.add([window] { glfwDestroyWindow(window); });
        return window;
    }

    void attach(GLFWwindow* window, Cleanup& cleanup) override {
        // The swapchain needs the surface, the backends need the swapchain's render pass, and the
        // font upload needs the backends and a frame's command buffer.
        create_surface(vk_, wd_, window, cleanup);
        create_swapchain(vk_, wd_, window);
        init_backends(vk_, wd_, window, cleanup);
        upload_fonts(vk_, wd_);
    }

    void new_frame() override { ImGui_ImplVulkan_NewFrame(); }

    void fit(GLFWwindow* window) override {
        // The flag is cleared before the rebuild rather than after it, so a resized() that arrives
        // meanwhile sets it again and leads to another rebuild.
        if (lost_ || !stale_.exchange(false)) return;
        try {
            if (!resize_swapchain(vk_, wd_, window)) stale_ = true;
        } catch (const SurfaceLost&) {
            lost_ = true;
        }
    }

    void render(ImDrawData* draw_data) override {
        // While the window has no area, fit leaves stale_ set and the frame is skipped here.
        if (stale_ || lost_) return;
        set_clear_colour(wd_);
        try {
            // When frame_render returns false nothing was submitted, and the short circuit then
            // skips the present. Errors other than a lost surface pass on to the caller.
            if (!frame_render(vk_, wd_, draw_data) || !frame_present(vk_, wd_)) stale_ = true;
        } catch (const SurfaceLost&) {
            lost_ = true;
        }
    }

  private:
    Device vk_;
    ImGui_ImplVulkanH_Window wd_;
};

} // namespace

std::unique_ptr<Renderer> make_vulkan_renderer(Cleanup& cleanup) {
    auto renderer = std::make_unique<VulkanRenderer>();
    // Made after the renderer, so that a failed start is undone while the device it undoes exists.
    Cleanup attempt;
    renderer->start(attempt);
    // Reached only when the start succeeded; attempt is then empty and undoes nothing. Returning
    // the pointer does not move the renderer itself, so the references held by the steps stay
    // valid.
    cleanup.adopt(attempt);
    return renderer;
}

} // namespace brenmar::ui::gui
