#pragma once

// The keyboard: Tab and Shift+Tab along the controls in drawing order, Enter pressing the focused
// control, and the keys seen logged for tests to pace their presses by.

#include "ui/gui/frame.hpp"

namespace brenmar::ui::gui {

// How a drawn item takes part in the Tab order.
enum class Stop { None, Control, Text };

// Adds a control to the Tab order unless it is disabled.
void tab_stop(FrameState& state, ImGuiID id, ImVec2 min, ImVec2 max, Stop stop);

// Whether key went down in this frame (or repeats).
bool key_pressed(ImGuiKey key);

// Moves the focus on Tab or Shift+Tab along the controls of the last frame; before drawing.
void handle_tab(FrameState& state);

// Turns on keyboard navigation for the current context, with Tab at io.KeysDown[tab_key].
void enable_keyboard(FrameState& state, int tab_key);

// Called before ImGui::NewFrame: Enter presses the focused control, as Space does.
void prepare_frame(const FrameState& state);

// Logs the keys ImGui sees down whenever they change.
void log_keys(FrameState& state);

} // namespace brenmar::ui::gui
