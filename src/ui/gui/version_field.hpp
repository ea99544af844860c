#pragma once

// The version field: at once a search over the offered game versions and the selected version,
// with its drop-down list, the arrows moving through the list and Enter taking an entry.

#include "ui/gui/app_logic.hpp"
#include "ui/gui/frame.hpp"

#include <imgui_internal.h>

#include <utility>

namespace brenmar::ui::gui {

// The row with the field and the version type toggles; returns the field's rectangle and whether
// the pointer is over it.
std::pair<ImRect, bool> draw_version_row(App& app, FrameState& state);

// The drop-down under the field while it is open; drawn after the panel, above it.
void draw_version_list(App& app, FrameState& state, const ImRect& field, bool field_hovered);

} // namespace brenmar::ui::gui
