// The window module's one entry point. Only C types cross it: the main program and this module
// each carry their own copy of the library.

#include "errors.hpp"
#include "log.hpp"
#include "ui/gui/app_logic.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/window.hpp"
#include "version.hpp"

#include <X11/Xlib.h>

#include <string>

extern "C" __attribute__((visibility("default"))) int brenmar_gui_run(void (*report_error)(const char*, void*),
                                                                      void* context) {
    using namespace brenmar;
    using namespace brenmar::ui::gui;
    std::string message;
    try {
        log::get(log::GUI).info("Starting GUI installer...");
        // GTK and GLFW talk to the X server from two threads.
        XInitThreads();
        // GTK's initialisation runs while the metadata loads.
        start_desktop();
        WindowOptions options;
        options.icon = decode_icon();
        App app = App::create();
        run_window(std::string("Brenmar Installer ") + VERSION, options, app);
        return 0;
    } catch (const InstallerError& e) {
        message = e.message;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "The window stopped with an unknown error";
    }
    try {
        log::get(log::GUI).error("{}", message);
        display_dialog("Brenmar Installer Error", message);
    } catch (...) {
    }
    if (report_error) report_error(message.c_str(), context);
    return 1;
}
