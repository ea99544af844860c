#include "ui/gui/keyboard.hpp"

#include "log.hpp"

#include <imgui_internal.h>

#include <string>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

} // namespace

// Adds a control to the Tab order unless it is disabled.
void tab_stop(FrameState& state, ImGuiID id, ImVec2 min, ImVec2 max, Stop stop) {
    if (stop == Stop::None || (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled)) return;
    state.tab_stops.push_back({id, ImVec4(min.x, min.y, max.x, max.y), stop == Stop::Text});
}

bool key_pressed(ImGuiKey key) {
    int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, true);
}

// Tab and Shift+Tab move the focus along the controls of the last frame, in drawing order,
// around at the ends. A text field reached this way is ready for typing.
void handle_tab(FrameState& state) {
    const ImGuiIO& io = ImGui::GetIO();
    if (state.tab_key < 0 || !ImGui::IsKeyPressed(state.tab_key, true) || io.KeyCtrl || io.KeyAlt) return;
    const auto& stops = state.tab_stops;
    ImGuiWindow* panel = ImGui::FindWindowByName("##central");
    if (stops.empty() || !panel) return;
    ImGuiContext& g = *GImGui;
    // ImGui puts its focus on the first control when the window opens, without showing it; the
    // first Tab shows the ring there rather than moving on.
    ImGuiID current = g.ActiveId ? g.ActiveId : g.NavDisableHighlight ? 0 : g.NavId;
    const int count = static_cast<int>(stops.size());
    const int step = io.KeyShift ? -1 : 1;
    int next = io.KeyShift ? count - 1 : 0;
    for (int i = 0; i < count; ++i)
        if (stops[i].id == current) next = (i + step + count) % count;
    const TabStop& target = stops[static_cast<std::size_t>(next)];
    if (g.ActiveId) ImGui::ClearActiveID();
    ImGui::FocusWindow(panel);
    ImRect rect(target.rect.x, target.rect.y, target.rect.z, target.rect.w);
    ImGui::SetNavID(target.id, ImGuiNavLayer_Main, panel->DC.NavFocusScopeIdCurrent,
                    ImGui::WindowRectAbsToRel(panel, rect));
    // The focus ring shows, and the pointer's hover highlight gives way to it.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    g.NavInputSource = ImGuiInputSource_Keyboard;
    if (target.text) g.NavActivateInputId = target.id;
}

void enable_keyboard(FrameState& state, int tab_key) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Tab] = -1;
    state.tab_key = tab_key;
}

void prepare_frame(const FrameState&) {
    ImGuiIO& io = ImGui::GetIO();
    // Only on the press itself, and not while a text field has the keyboard (Enter ends the
    // editing there): the control that has the focus then is pressed once.
    if (GImGui->ActiveId != 0) return;
    for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        int index = io.KeyMap[key];
        if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index] && io.KeysDownDuration[index] < 0.0f)
            io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    }
}

// Logs the keys ImGui sees down in this frame whenever they change, so that tests can pace their
// key presses by the window's frames.
void log_keys(FrameState& state) {
    if (!logger().should_log(spdlog::level::debug)) return;
    const ImGuiIO& io = ImGui::GetIO();
    std::string down;
    for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key)
        if (io.KeysDown[key]) down += (down.empty() ? "" : " ") + std::to_string(key);
    if (!changed(state, state.logged_keys, down)) return;
    logger().debug("Keys down: {}", down.empty() ? "none" : down);
}

} // namespace brenmar::ui::gui
