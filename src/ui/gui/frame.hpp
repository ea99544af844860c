#pragma once

// What the frame code keeps between frames, shared by the drawing, the keyboard and the theme.

#include <imgui.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::ui::gui {

// Everything in the window is drawn 1.5 times its nominal size, times the desktop's scale.
inline constexpr float ZOOM = 1.5f;

// A control that Tab reaches, in drawing order.
struct TabStop {
    ImGuiID id = 0;
    ImVec4 rect;
    // A text field: reaching it starts editing.
    bool text = false;
};

// What the toolkit remembers between frames, apart from App.
struct FrameState {
    // ZOOM times the desktop's content scale; set before load_fonts.
    float zoom = ZOOM;
    // The size the window's content needs, in pixels, as of the frame drawn last; 0 before it is known.
    ImVec2 content_size;
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    bool dark = false;
    // Whether the desktop's colour preference has arrived (light is used until then).
    bool preference_known = false;
    bool version_list_open = false;
    // The drop-down entry the arrow keys point at (among the entries shown); -1 for none.
    int version_cursor = -1;
    // Whether the pointer was over the drop-down in the last frame.
    bool version_list_hovered = false;
    // The io.KeysDown index of Tab, which the frame code handles itself; -1: none. ImGui's own
    // tabbing visits text fields only, so its Tab is switched off (io.KeyMap[ImGuiKey_Tab] = -1).
    int tab_key = -1;
    // The controls of the last frame in Tab order.
    std::vector<TabStop> tab_stops;
    // Rectangles of the interactive widgets drawn in the last frame, in window pixels.
    std::vector<std::pair<std::string, ImVec4>> widgets;
    std::string logged_widgets;
    // The status line, the progress stage, the state of Install, the keys down and the loader
    // selection last logged.
    std::optional<std::string> logged_status;
    std::string logged_stage;
    std::string logged_install;
    std::string logged_keys;
    std::string logged_loader;
    // Something of the above, the progress stage aside, was logged since the last frame shown;
    // the frame loop says when the frame that shows it is on screen.
    bool reported = false;
    // The width of the form (environment to location) in the last frame; 0 before the first.
    float form_width = 0.0f;
};

// Whether line differs from what was logged last (kept in last); if so it becomes the last, and
// the frame loop is told that this frame is worth reporting once it is on screen.
template <class Last> bool changed(FrameState& state, Last& last, const std::string& line) {
    if (line == last) return false;
    last = line;
    state.reported = true;
    return true;
}

} // namespace brenmar::ui::gui
