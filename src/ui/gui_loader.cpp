#include "ui/gui.hpp"

#include "log.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace brenmar::ui::gui {

namespace {

// The module's one entry point: returns 0 once the window was closed; otherwise it has logged
// the error, requested its dialog and passed its text to report_error.
using RunWindow = int (*)(void (*report_error)(const char*, void*), void* context);

InstallerError fail(std::string message) {
    log::get(log::GUI).error("{}", message);
    return InstallerError(std::move(message));
}

} // namespace

std::optional<InstallerError> create_window() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(io_error("read", "/proc/self/exe", ec).message);
    auto module = exe.parent_path() / BRENMAR_GUI_MODULE_NAME;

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
    int status = run([](const char* text, void* context) { *static_cast<std::string*>(context) = text ? text : ""; },
                     &message);
    if (status == 0) return std::nullopt;
    return InstallerError(std::move(message));
}

} // namespace brenmar::ui::gui
