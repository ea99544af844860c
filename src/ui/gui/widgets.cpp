/*
 * Turns points into pixels at one zoom shared by the file, which set_zoom has to set before a
 * frame's sizes are taken, and derives gaps, positions and widths from ImGui's layout state.
 */
#include "ui/gui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace brenmar::ui::gui {

namespace {

// The gap between rows, in points.
constexpr float SPACE = 15.0f;

float frame_zoom = ZOOM;

} // namespace

void set_zoom(float zoom) { frame_zoom = zoom; }

float px(float points) { return points * frame_zoom; }

// ImGui puts its item spacing above and below the dummy: at zoom 1 with a spacing of 4, 15 - 8
// leaves 7.
void space() { ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, px(SPACE) - 2.0f * ImGui::GetStyle().ItemSpacing.y))); }

void record(FrameState& state, const char* name, ImVec2 min, ImVec2 max) {
    state.widgets.emplace_back(name, ImVec4(min.x, min.y, max.x - min.x, max.y - min.y));
}

void record_item(FrameState& state, const char* name, Stop stop) {
    // Reads ImGui's last item, so no other may be drawn in between.
    record(state, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    tab_stop(state, ImGui::GetItemID(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), stop);
}

void center_next(float width) {
    float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

float combo_width(std::initializer_list<std::string_view> texts) {
    float widest = 0.0f;
    for (auto text : texts)
        widest = std::max(widest, ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
    // The frame height is the width of the square arrow button.
    return widest + ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetFrameHeight();
}

} // namespace brenmar::ui::gui
