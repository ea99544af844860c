#pragma once

// The window's look: the desktop's sans-serif font, the light or dark colours and the sizes at
// the window's zoom, following the desktop's colour preference.

#include "ui/gui/frame.hpp"

namespace brenmar::ui::gui {

// Adds the desktop's sans-serif font (ImGui's own when there is none) at state.zoom, and a larger one
// for headings, to the current context's atlas.
void load_fonts(FrameState& state);

// Sets the light or dark colours and the zoomed sizes on the current context's style.
void apply_style(bool dark, float zoom = ZOOM);

// Switches to the desktop's colour preference once it is known and whenever it changes.
void follow_colour_preference(FrameState& state);

// The colour of an error's headline, readable on the current background.
ImVec4 error_colour(const FrameState& state);

} // namespace brenmar::ui::gui
