#pragma once

// The window front end as the program sees it: loading the window module and running it.

#include "errors.hpp"

#include <optional>

namespace brenmar::ui::gui {

// How the window ended.
struct WindowRun {
    // Why the window could not run: already logged, and its dialog requested. The command line
    // takes over then.
    std::optional<InstallerError> error;
    // Otherwise the process's exit status: 0 once the user closed the window, 1 when it was lost
    // (destroyed from outside; logged).
    int status = 0;
};

// Loads the window module (beside the executable, else from ../lib/brenmar-installer/ relative to it)
// and runs the window until it is closed.
WindowRun create_window();

} // namespace brenmar::ui::gui
