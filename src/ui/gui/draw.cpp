#include "ui/gui/draw.hpp"

#include "log.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/theme.hpp"
#include "ui/gui/version_field.hpp"
#include "ui/gui/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace brenmar::ui::gui {

namespace {

using net::meta::LoaderType;

// Sizes in points, drawn at the zoom of the frame.
constexpr float LOCATION_FIELD_WIDTH = 280.0f;
constexpr float INSTALL_MIN_WIDTH = 100.0f;

spdlog::logger& logger() { return log::get(log::GUI); }

void draw_environment(App& app, FrameState& state) {
    ImGui::TextUnformatted("Environment");
    struct Choice {
        const char* label;
        Environment environment;
        const char* name;
    };
    static constexpr Choice choices[] = {
        {"Client (Official Launcher)", Environment::Client, "environment_client"},
        {"MultiMC/PrismLauncher", Environment::Mmc, "environment_mmc"},
        {"Server", Environment::Server, "environment_server"},
    };
    bool first = true;
    for (const auto& choice : choices) {
        if (!first) ImGui::SameLine();
        first = false;
        if (ImGui::RadioButton(choice.label, app.environment == choice.environment)) {
            app.environment = choice.environment;
            app.filter_minecraft_versions();
        }
        record_item(state, choice.name);
    }
}

// Logs the selected loader version and what the box offers whenever either changes.
void log_loader_selection(const App& app, FrameState& state) {
    if (!logger().should_log(spdlog::level::debug)) return;
    std::string line = std::string(net::meta::loader_display_name(app.loader_type)) + " Loader " +
                       (app.loader_version.empty() ? "none" : app.loader_version) + "; offered:";
    for (const net::meta::LoaderVersion* entry : offered_loader_versions(app))
        line += " " + entry->version;
    if (!changed(state, state.logged_loader, line)) return;
    logger().debug("Loader selection: {}", line);
}

void draw_loader_row(App& app, FrameState& state) {
    space();
    ImGui::TextUnformatted("Loader");

    bool family_changed = false;
    std::string family = std::string(net::meta::loader_display_name(app.loader_type)) + " Loader";
    float family_width = combo_width({"Fabric Loader", "Quilt Loader"});
    ImVec2 at = ImGui::GetCursorScreenPos();
    record(state, "loader_type", at, ImVec2(at.x + family_width, at.y + ImGui::GetFrameHeight()));
    tab_stop(state, ImGui::GetID("##loader_type"), at, ImVec2(at.x + family_width, at.y + ImGui::GetFrameHeight()),
             Stop::Control);
    ImGui::SetNextItemWidth(family_width);
    if (ImGui::BeginCombo("##loader_type", family.c_str())) {
        for (LoaderType type : net::meta::LOADER_TYPES) {
            std::string label = std::string(net::meta::loader_display_name(type)) + " Loader";
            if (ImGui::Selectable(label.c_str(), type == app.loader_type) && type != app.loader_type) {
                app.loader_type = type;
                family_changed = true;
            }
        }
        ImGui::EndCombo();
    }

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Version: ");
    ImGui::SameLine();

    // As wide as the widest version of any family, so that "Show Betas" stays in place whichever
    // entry is chosen.
    float version_width = combo_width({"0.00.00-beta.0", "Loading\xe2\x80\xa6"});
    for (const auto& [type, versions] : app.loader_versions)
        for (const auto& entry : versions)
            version_width = std::max(version_width, combo_width({entry.version}));
    at = ImGui::GetCursorScreenPos();
    record(state, "loader_version", at, ImVec2(at.x + version_width, at.y + ImGui::GetFrameHeight()));
    tab_stop(state, ImGui::GetID("##loader_version"), at, ImVec2(at.x + version_width, at.y + ImGui::GetFrameHeight()),
             Stop::Control);
    ImGui::SetNextItemWidth(version_width);
    const char* shown =
        app.load.task && app.loader_version.empty() ? "Loading\xe2\x80\xa6" : app.loader_version.c_str();
    if (ImGui::BeginCombo("##loader_version", shown)) {
        int index = 0;
        for (const net::meta::LoaderVersion* entry : offered_loader_versions(app)) {
            ImGui::PushID(index++);
            if (ImGui::Selectable(entry->version.c_str(), entry->version == app.loader_version))
                app.loader_version = entry->version;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::SameLine();
    bool betas_clicked = ImGui::Checkbox("Show Betas", &app.show_betas);
    record_item(state, "show_betas");
    app.apply_loader_selection(family_changed, betas_clicked);
    log_loader_selection(app, state);
    if (std::string note = loader_note(app); !note.empty()) {
        ImGui::TextDisabled("%s", note.c_str());
        record_item(state, "loader_note", Stop::None);
    }
}

void draw_location_row(App& app, FrameState& state) {
    space();
    ImGui::TextUnformatted(location_label(app));
    ImGui::SetNextItemWidth(px(LOCATION_FIELD_WIDTH));
    ImGui::InputText("##location", &app.current_location());
    record_item(state, "location", Stop::Text);
    ImGui::SameLine();
    if (ImGui::Button("Pick Location")) app.add_location_picker();
    record_item(state, "pick_location");
}

void draw_options(App& app, FrameState& state) {
    switch (app.environment) {
    case Environment::Client:
        ImGui::Checkbox("Generate Profile", &app.generate_profile);
        record_item(state, "generate_profile");
        break;
    case Environment::Server:
        ImGui::Checkbox("Download Minecraft Server", &app.download_server);
        record_item(state, "download_server");
        if (!app.java.line.empty()) {
            // Information only: the window installs a server but never starts one.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(state.form_width, px(LOCATION_FIELD_WIDTH)));
            ImGui::TextDisabled("%s", app.java.line.c_str());
            ImGui::PopTextWrapPos();
            record_item(state, "java_note", Stop::None);
        }
        break;
    case Environment::Mmc:
        ImGui::Checkbox("Copy Profile Path to Clipboard", &app.copy_profile_path);
        record_item(state, "copy_profile_path");
        ImGui::SameLine();
        ImGui::Checkbox("Generate Instance Zip", &app.generate_zip);
        record_item(state, "generate_zip");
        break;
    }
}

// Logs the status line when it changes, for tests and for a look at the log.
void log_status(const App& app, FrameState& state) {
    std::string line = status_line(app);
    if (!changed(state, state.logged_status, line)) return;
    logger().debug("Status: {}", line.empty() ? "lists loaded" : line);
}

// Below the heading when a fetch of the version lists failed: a short line in the error colour,
// what to try right under it, then the host and the reason in short, dimmer, with the whole error
// on hover; and "Retry". Otherwise the usual gap.
void draw_load_error(App& app, FrameState& state, float width) {
    const LoadErrorView view = load_error_view(app);
    if (view.summary.empty()) {
        space();
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, error_colour(state));
    ImGui::TextUnformatted("Could not load the version lists");
    ImGui::PopStyleColor();
    record_item(state, "load_error", Stop::None);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    if (!view.hint.empty()) {
        ImGui::TextUnformatted(view.hint.c_str());
        record_item(state, "load_hint", Stop::None);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(view.summary.c_str());
    ImGui::PopStyleColor();
    record_item(state, "load_detail", Stop::None);
    ImGui::PopTextWrapPos();
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(app.load.error.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (ImGui::Button("Retry")) app.start_loading();
    record_item(state, "retry");
}

// The stage of the run drawn over a bar as wide as the window.
void draw_progress(App& app, FrameState& state) {
    Environment environment = app.run.plan ? app.run.plan->environment : app.environment;
    auto snapshot = net::progress::current();
    ProgressView view =
        progress_view(snapshot, stages_begun() > app.run.stages_at_start, environment, app.run.cancelling);
    std::string stage = snapshot && !app.run.cancelling ? snapshot->stage : view.text;
    if (stage != state.logged_stage) {
        state.logged_stage = stage;
        logger().debug("Progress stage: {}", stage);
    }
    // A little lower than a frame: the row must fit below "Install" in the window's first size.
    float height = ImGui::GetTextLineHeight() + ImGui::GetStyle().FramePadding.y;
    float width = ImGui::GetContentRegionAvail().x;
    // The text is drawn apart: ImGui's own follows the end of the filled part.
    ImGui::ProgressBar(std::max(view.fraction, 0.0f), ImVec2(width, height), "");
    record_item(state, "progress", Stop::None);
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (view.fraction < 0.0f) {
        // Nothing to measure by: a block runs back and forth instead.
        float block = (max.x - min.x) * 0.2f;
        float phase = std::fmod(static_cast<float>(ImGui::GetTime()) * 0.5f, 2.0f);
        float at = (phase < 1.0f ? phase : 2.0f - phase) * (max.x - min.x - block);
        ImU32 colour = ImGui::GetColorU32(ImGuiCol_PlotHistogram, 0.45f);
        draw->AddRectFilled(ImVec2(min.x + at, min.y), ImVec2(min.x + at + block, max.y), colour,
                            ImGui::GetStyle().FrameRounding);
    }
    // At the bar's start whatever the share and the text's length, so that it does not jump about.
    ImVec2 size = ImGui::CalcTextSize(view.text.c_str());
    ImVec2 text_at(min.x + ImGui::GetStyle().FramePadding.x, min.y + (max.y - min.y - size.y) * 0.5f);
    draw->PushClipRect(min, max, true);
    draw->AddText(text_at, ImGui::GetColorU32(ImGuiCol_Text), view.text.c_str());
    draw->PopClipRect();
    record(state, "progress_text", text_at, ImVec2(text_at.x + size.x, text_at.y + size.y));
}

// Logs whether Install can start, and why not, when that changes.
void log_install(const std::string& blocker, FrameState& state) {
    std::string line = blocker.empty() ? "ready" : "disabled: " + blocker;
    if (!changed(state, state.logged_install, line)) return;
    logger().debug("Install: {}", line);
}

void draw_install(App& app, FrameState& state) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const bool running = app.installation.has_value();
    const std::string blocker = install_blocker(app);
    log_install(blocker, state);
    float width = 0.0f, height = 0.0f;
    {
        FontScope font(state.heading);
        width = std::max(px(INSTALL_MIN_WIDTH), ImGui::CalcTextSize("Install").x + style.FramePadding.x * 2.0f);
        height = ImGui::GetFrameHeight();
    }
    // While a run is going, Cancel stands beside Install and the pair is centred.
    float cancel_width = ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2.0f;
    center_next(running ? width + style.ItemSpacing.x + cancel_width : width);
    float row_y = ImGui::GetCursorPosY();
    {
        FontScope font(state.heading);
        // Drawn disabled while a run is going, and while the choice cannot be installed.
        DisabledScope disabled(running || !blocker.empty());
        if (ImGui::Button("Install", ImVec2(width, 0.0f)) && !app.installation) app.run_installation();
        record_item(state, "install");
    }
    if (running) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_y + (height - ImGui::GetFrameHeight()) * 0.5f);
        {
            DisabledScope disabled(app.run.cancelling);
            if (ImGui::Button("Cancel")) app.cancel_installation();
        }
        record_item(state, "cancel");
        ImGui::SetCursorPosY(row_y + height + style.ItemSpacing.y);
        draw_progress(app, state);
        return;
    }
    if (!app.run.notice.empty()) {
        center_next(ImGui::CalcTextSize(app.run.notice.c_str()).x);
        ImGui::TextUnformatted(app.run.notice.c_str());
        record_item(state, "notice", Stop::None);
    }
    // What is missing before Install can start.
    if (!blocker.empty()) {
        center_next(ImGui::CalcTextSize(blocker.c_str()).x);
        ImGui::TextDisabled("%s", blocker.c_str());
        record_item(state, "install_blocker", Stop::None);
    }
}

void log_widgets(FrameState& state) {
    if (!logger().should_log(spdlog::level::debug)) return;
    nlohmann::ordered_json widgets = nlohmann::ordered_json::object();
    for (const auto& [name, r] : state.widgets)
        widgets[name] = {std::lround(r.x), std::lround(r.y), std::lround(r.z), std::lround(r.w)};
    std::string text = widgets.dump();
    if (!changed(state, state.logged_widgets, text)) return;
    logger().debug("Widget rectangles: {}", text);
}

} // namespace

bool is_animating(const App& app) { return app.installation.has_value(); }

void update(App& app, FrameState& state) {
    set_zoom(state.zoom);
    follow_colour_preference(state);
    app.receive_file_pick();
    app.receive_jobs();
    app.receive_metadata();
    app.update_java();
    // Before drawing, so that the frame a finished task wakes shows its end.
    app.poll_installation();
    handle_tab(state);
    state.widgets.clear();
    state.tab_stops.clear();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // A scroll bar shows only where the screen's work area holds less than the content needs.
    constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImRect field;
    bool field_hovered = false;
    FontScope font(state.body);
    if (ImGui::Begin("##central", nullptr, panel_flags)) {
        DisabledScope disabled(app.picking_location);
        {
            FontScope heading(state.heading);
            center_next(ImGui::CalcTextSize("Brenmar Installer").x);
            ImGui::TextUnformatted("Brenmar Installer");
            record_item(state, "heading", Stop::None);
        }
        // The form is centred under the heading, as Install is, by its width in the last frame, so
        // that the three stay aligned in a larger window.
        const float avail = ImGui::GetContentRegionAvail().x;
        const float indent =
            state.form_width > 0.0f ? std::floor(std::max(0.0f, (avail - state.form_width) * 0.5f)) : 0.0f;
        if (indent > 0.0f) ImGui::Indent(indent);
        draw_load_error(app, state, state.form_width > 0.0f ? state.form_width : avail);
        ImGui::BeginGroup();
        draw_environment(app, state);
        std::tie(field, field_hovered) = draw_version_row(app, state);
        draw_loader_row(app, state);
        draw_location_row(app, state);
        ImGui::EndGroup();
        record_item(state, "form", Stop::None);
        state.form_width = ImGui::GetItemRectSize().x;
        space();
        draw_options(app, state);
        if (indent > 0.0f) ImGui::Unindent(indent);
        space();
        draw_install(app, state);
        // The size the window needs, so that Install is never cut off: this frame's layout, since
        // the frame after it may not come (the window idles when nothing happens).
        ImGuiWindow* panel = ImGui::GetCurrentWindow();
        ImVec2 padding = ImGui::GetStyle().WindowPadding;
        ImVec2 extent(panel->DC.CursorMaxPos.x - panel->DC.CursorStartPos.x,
                      panel->DC.CursorMaxPos.y - panel->DC.CursorStartPos.y);
        state.content_size = ImVec2(std::floor(extent.x) + padding.x * 2.0f, std::floor(extent.y) + padding.y * 2.0f);
    }
    ImGui::End();
    draw_version_list(app, state, field, field_hovered);

    log_status(app, state);
    log_widgets(state);
    log_keys(state);
}

} // namespace brenmar::ui::gui
