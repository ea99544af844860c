#pragma once

// The frame code: one call of update() per frame, between ImGui::NewFrame and ImGui::Render.
// The keyboard (keyboard.hpp) and the look (theme.hpp) are set up by the frame loop.

#include "ui/gui/app_logic.hpp"
#include "ui/gui/frame.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/theme.hpp"

namespace brenmar::ui::gui {

// Draws one frame of the window and applies what the user did in it.
void update(App& app, FrameState& state);

// True while something on screen changes by itself (the progress of an installation).
bool is_animating(const App& app);

} // namespace brenmar::ui::gui
