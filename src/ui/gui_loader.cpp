#include "ui/gui.hpp"

#include "log.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace brenmar::ui::gui {

namespace {

// The module's one entry point: returns 0 once the window was closed, LOST when it was destroyed
// from outside (logged); otherwise it has logged the error, requested its dialog and passed its
// text to report_error.
using RunWindow = int (*)(void (*report_error)(const char*, void*), void* context);

constexpr int LOST = 2;

WindowRun fail(std::string message) {
    log::get(log::GUI).error("{}", message);
    return {InstallerError(std::move(message))};
}

// Where the module may be, in order: beside the executable (the build tree), then in the installed
// tree's own library folder relative to the executable. Both come from the executable's real path,
// so neither LD_LIBRARY_PATH nor the system search path can pick another copy.
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& exe) {
    auto folder = exe.parent_path();
    return {folder / BRENMAR_GUI_MODULE_NAME,
            (folder / BRENMAR_GUI_MODULE_DIR / BRENMAR_GUI_MODULE_NAME).lexically_normal()};
}

} // namespace

WindowRun create_window() {
    std::error_code ec;
    // The kernel resolves every symbolic link on the way, so a link to the program finds its tree.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(io_error(Io::Reading, "/proc/self/exe", ec).message);

    std::filesystem::path module;
    auto candidates = module_candidates(exe);
    for (const auto& candidate : candidates) {
        if (std::filesystem::exists(candidate, ec)) {
            module = candidate;
            break;
        }
    }
    if (module.empty())
        return fail("Cannot find the window module: neither " + candidates[0].string() + " nor " +
                    candidates[1].string() + " exists");
    log::get(log::GUI).debug("Loading the window module {}", module.string());

    // The module stays loaded for the rest of the process: its tasks may outlive the window.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(why ? why : "Cannot load " + module.string());
    }
    auto run = reinterpret_cast<RunWindow>(dlsym(handle, "brenmar_gui_run"));
    if (!run) {
        const char* why = dlerror();
        return fail(why ? why : "Cannot find the window in " + module.string());
    }

    std::string message;
    int status =
        run([](const char* text, void* context) { *static_cast<std::string*>(context) = text ? text : ""; }, &message);
    if (status == 0) return {};
    if (status == LOST) return {std::nullopt, 1};
    return {InstallerError(std::move(message))};
}

} // namespace brenmar::ui::gui
