#include "ui/gui/version_field.hpp"

#include "ui/gui/keyboard.hpp"
#include "ui/gui/widgets.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace brenmar::ui::gui {

namespace {

// Sizes in points, drawn at the zoom of the frame.
constexpr float VERSION_FIELD_WIDTH = 170.0f;
constexpr float VERSION_LIST_HEIGHT = 130.0f;

} // namespace

std::pair<ImRect, bool> draw_version_row(App& app, FrameState& state) {
    space();
    ImGui::TextUnformatted("Minecraft Version");
    // Escape closes the list and leaves the field; ImGui's own Escape would also undo the typing.
    const ImGuiID field_id = ImGui::GetID("##minecraft_version");
    if (ImGui::GetActiveID() == field_id && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        ImGui::ClearActiveID();
    // While typing, the arrows move through the drop-down and Enter takes the entry they are on.
    std::optional<std::string> chosen;
    if (ImGui::GetActiveID() == field_id && state.version_list_open) {
        std::vector<const std::string*> shown;
        for (const auto& id : app.displayed_versions)
            if (matches_search(id, app.minecraft_version)) shown.push_back(&id);
        const int last = static_cast<int>(shown.size()) - 1;
        if (key_pressed(ImGuiKey_DownArrow)) state.version_cursor = std::min(state.version_cursor + 1, last);
        if (key_pressed(ImGuiKey_UpArrow)) state.version_cursor = std::max(state.version_cursor - 1, 0);
        state.version_cursor = std::min(state.version_cursor, last);
        if ((key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) && state.version_cursor >= 0)
            chosen = *shown[static_cast<std::size_t>(state.version_cursor)];
    }
    ImGui::SetNextItemWidth(px(VERSION_FIELD_WIDTH));
    // The lists are not there yet: the field says so in place of its usual hint.
    const char* hint = app.load.task ? "Loading versions\xe2\x80\xa6" : "Search available versions...";
    if (ImGui::InputTextWithHint("##minecraft_version", hint, &app.minecraft_version)) state.version_cursor = -1;
    record_item(state, "minecraft_version", Stop::Text);
    ImRect field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (ImGui::IsItemActivated()) {
        state.version_list_open = true;
        state.version_cursor = -1;
        // Reached by the keyboard, ImGui selects the whole text; the field is a search, so typing
        // goes on after what is there instead of replacing it.
        if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            if (ImGuiInputTextState* edit = ImGui::GetInputTextState(field_id)) edit->ClearSelection();
    }
    // The arrows belong to the drop-down while the field is edited, not to ImGui's navigation.
    if (ImGui::IsItemActive()) GImGui->ActiveIdUsingNavDirMask |= (1u << ImGuiDir_Up) | (1u << ImGuiDir_Down);
    if (chosen) {
        app.minecraft_version = std::move(*chosen);
        state.version_list_open = false;
    }
    // The focus left the field (Tab, Enter) other than for a click into the list.
    if (ImGui::IsItemDeactivated() && !state.version_list_hovered) state.version_list_open = false;

    ImGui::SameLine();
    if (ImGui::Checkbox("Snapshots", &app.show_snapshots)) app.filter_minecraft_versions();
    record_item(state, "snapshots");
    ImGui::SameLine();
    if (ImGui::Checkbox("Historical Versions", &app.show_historical)) app.filter_minecraft_versions();
    record_item(state, "historical");
    return {field, hovered};
}

void draw_version_list(App& app, FrameState& state, const ImRect& field, bool field_hovered) {
    if (!state.version_list_open) return;
    DisabledScope disabled(app.picking_location);
    ImGui::SetNextWindowPos(ImVec2(field.Min.x, field.Max.y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(field.GetWidth(), 0.0f),
                                        ImVec2(field.GetWidth(), px(VERSION_LIST_HEIGHT)));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoNav;
    bool close = false;
    bool list_hovered = false;
    if (ImGui::Begin("##version_list", nullptr, flags)) {
        // Above the panel, without taking the keyboard from the text field.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        if (app.load.task) ImGui::TextDisabled("Loading versions\xe2\x80\xa6");
        int shown = 0;
        for (std::size_t i = 0; i < app.displayed_versions.size(); ++i) {
            const std::string& id = app.displayed_versions[i];
            if (!matches_search(id, app.minecraft_version)) continue;
            ImGui::PushID(static_cast<int>(i));
            // Only the entry the arrow keys point at is drawn selected.
            const bool cursor = shown++ == state.version_cursor;
            if (ImGui::Selectable(id.c_str(), cursor)) {
                app.minecraft_version = id;
                close = true;
            }
            if (cursor && (key_pressed(ImGuiKey_DownArrow) || key_pressed(ImGuiKey_UpArrow))) ImGui::SetScrollHereY();
            ImGui::PopID();
        }
        list_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    }
    ImGui::End();
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !field_hovered && !list_hovered) close = true;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    state.version_list_hovered = list_hovered;
    if (close) state.version_list_open = false;
}

} // namespace brenmar::ui::gui
