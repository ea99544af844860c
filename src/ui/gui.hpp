#pragma once

// The window front end as the program sees it: loading the window module and running it.

#include "errors.hpp"

#include <optional>

namespace brenmar::ui::gui {

// Loads the window module (beside the executable, else from ../lib/brenmar-installer/ relative to it)
// and runs the window until it is closed.
// On failure the error has already been logged and its dialog requested; it is returned.
std::optional<InstallerError> create_window();

} // namespace brenmar::ui::gui
