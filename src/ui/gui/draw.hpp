#pragma once

// The frame code: one call of update() per frame, between ImGui::NewFrame and ImGui::Render.

#include "ui/gui/app_logic.hpp"

#include <imgui.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::ui::gui {

// Everything in the window is drawn 1.5 times its nominal size.
inline constexpr float ZOOM = 1.5f;

// What the toolkit remembers between frames, apart from App.
struct FrameState {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    bool dark = false;
    // Whether the desktop's colour preference has arrived (light is used until then).
    bool preference_known = false;
    bool version_list_open = false;
    // Rectangles of the interactive widgets drawn in the last frame, in window pixels.
    std::vector<std::pair<std::string, ImVec4>> widgets;
    std::string logged_widgets;
    // The status line and the progress stage last logged.
    std::optional<std::string> logged_status;
    std::string logged_stage;
};

// Adds the desktop's sans-serif font (ImGui's own when there is none) at ZOOM, and a larger one
// for headings, to the current context's atlas.
void load_fonts(FrameState& state);

// Sets the light or dark colours and the zoomed sizes on the current context's style.
void apply_style(bool dark);

// Draws one frame of the window and applies what the user did in it.
void update(App& app, FrameState& state);

// True while something on screen changes by itself (the progress of an installation).
bool is_animating(const App& app);

} // namespace brenmar::ui::gui
