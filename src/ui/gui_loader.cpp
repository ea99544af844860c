#include "ui/gui.hpp"

#include "log.hpp"

namespace brenmar::ui::gui {

std::optional<InstallerError> create_window() {
    InstallerError error("The installer window is not available in this build");
    log::get(log::GUI).error("{}", error.message);
    return error;
}

} // namespace brenmar::ui::gui
