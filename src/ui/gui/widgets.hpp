#pragma once

// The frame code's small parts: sizes at the zoom of the frame, the gap between rows, scopes that
// pair ImGui's begin and end calls, and the record of each widget's place for the log and Tab.

#include "ui/gui/frame.hpp"
#include "ui/gui/keyboard.hpp"

#include <initializer_list>
#include <string_view>

namespace brenmar::ui::gui {

// Sets the zoom of the frame being drawn (FrameState::zoom); at the start of each frame.
void set_zoom(float zoom);
// Points at that zoom, in pixels.
float px(float points);

// A gap between the items around it, item spacing included.
void space();

// Disables everything drawn while it lives.
struct DisabledScope {
    explicit DisabledScope(bool disabled) { ImGui::BeginDisabled(disabled); }
    ~DisabledScope() { ImGui::EndDisabled(); }
    DisabledScope(const DisabledScope&) = delete;
    DisabledScope& operator=(const DisabledScope&) = delete;
};

// Draws in font while it lives.
struct FontScope {
    explicit FontScope(ImFont* font) { ImGui::PushFont(font); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// Records a rectangle under a name in state.widgets.
void record(FrameState& state, const char* name, ImVec2 min, ImVec2 max);
// Records the item just drawn, and adds it to the Tab order as stop says.
void record_item(FrameState& state, const char* name, Stop stop = Stop::Control);

// Moves the cursor so that an item width wide is centred in the space left on the line.
void center_next(float width);
// The width of a combo box that fits the widest of texts.
float combo_width(std::initializer_list<std::string_view> texts);

} // namespace brenmar::ui::gui
