// The window module's one entry point. Only C types cross it. The module has no copy of the
// program's library: its calls go to the executable's, so the process has one HTTP client, one
// writer, one log and one registry of temporary files.

#include "errors.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "process.hpp"
#include "task.hpp"
#include "ui/gui/app_logic.hpp"
#include "ui/gui/desktop.hpp"
#include "ui/gui/window.hpp"
#include "version.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
        WindowOptions options;
        options.icon = decode_icon();
        // The window is on screen before the version lists arrive: they load while it shows
        // "Loading versions…". The fetch starts once the window system and the graphics device
        // are known to work, so a machine that cannot show the window has nothing running when
        // the command line takes over.
        App app = App::initial();
        // Starts GTK's initialisation too, once its own display is open.
        auto native = std::make_unique<NativeWindow>();
        app.start_loading();
        const WindowEnd end = native->run(std::string("Brenmar Installer ") + VERSION, options, app);
        if (end == WindowEnd::Lost) {
            // The graphics of a window destroyed from outside are left to the process's end: the
            // drivers' clean-up of a surface whose window is gone stops part way, and they are then
            // unloaded with blocks they still held.
            static auto* const kept = new std::unique_ptr<NativeWindow>();
            *kept = std::move(native);
        }
        native.reset();
        // Closing the window abandons an installation that is still running, as Ctrl-C would.
        if (app.installation && !app.installation->is_finished()) process::abandon(1);
        // Tasks still running end with the window: requests fail at once, so a list still
        // loading ends within moments. A task that waits for the answer of a dialog still open
        // would wait for good; then the process ends here, on purpose, without exit handlers
        // (nothing of the run is left to clean up: no installation runs and no file is open).
        net::cancel_requests();
        if (!tasks_end_within(std::chrono::seconds(2))) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(end == WindowEnd::Lost ? 1 : 0);
        }
        park_desktop(std::chrono::seconds(2));
        // A lost window was logged where it was noticed; the command line does not follow.
        return end == WindowEnd::Lost ? 2 : 0;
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
        // The command line follows and may end the process at once; by then the GTK thread has
        // shown the dialog or given up on it, and is no longer writing to the log.
        sync_desktop(std::chrono::seconds(3));
        // Registered after GTK's own exit handlers, so it runs before them: the dialog stays up
        // for as long as the process lives, and GTK is quiet while the process ends.
        std::atexit([] { park_desktop(std::chrono::seconds(2)); });
    } catch (...) {
    }
    if (report_error) report_error(message.c_str(), context);
    return 1;
}
