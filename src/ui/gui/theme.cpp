/*
 * Finds a sans-serif font file through Fontconfig, adds it to ImGui's atlas in a body and a
 * heading size, and builds the style's colours and sizes. Fonts and style go to the current ImGui
 * context, so one has to exist first. The zoom and the dark flag are kept in FrameState, which
 * follow_colour_preference compares with the desktop's answer to decide whether the style is built
 * again.
 */
#include "ui/gui/theme.hpp"

#include "log.hpp"
#include "ui/gui/desktop.hpp"
#include "util/string.hpp"

#include <fontconfig/fontconfig.h>

#include <string>

namespace brenmar::ui::gui {

namespace {

constexpr float BODY_SIZE = 13.0f;
constexpr float HEADING_SIZE = 19.0f;

spdlog::logger& logger() { return log::get(log::GUI); }

std::string sans_font_file() {
    std::string file;
    if (!FcInit()) return file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return file;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        // The path belongs to match, so it is copied into file before match is destroyed.
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    // stb_truetype reads TrueType and OpenType outlines only.
    const std::string lower = util::ascii_lower(file);
    // A collection such as "x.ttc" is dropped here too; the empty name then makes add_font take
    // ImGui's default font.
    if (!lower.ends_with(".ttf") && !lower.ends_with(".otf")) file.clear();
    return file;
}

const ImWchar* glyph_ranges() {
    // Static because the atlas keeps the pointer and reads the ranges when it is built, after this
    // call has returned.
    static ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        builder.AddRanges(atlas.GetGlyphRangesDefault());
        builder.AddRanges(atlas.GetGlyphRangesCyrillic());
        // Inclusive first and last pairs, ended by a zero; the last pair takes in U+2026, the
        // ellipsis of the loading texts.
        static const ImWchar extra[] = {0x0100, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0};
        builder.AddRanges(extra);
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges.Data;
}

ImFont* add_font(const std::string& file, float size) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!file.empty())
        if (ImFont* font = atlas.AddFontFromFileTTF(file.c_str(), size, nullptr, glyph_ranges())) return font;
    ImFontConfig config;
    config.SizePixels = size;
    return atlas.AddFontDefault(&config);
}

} // namespace

void load_fonts(FrameState& state) {
    std::string file = sans_font_file();
    state.body = add_font(file, BODY_SIZE * state.zoom);
    state.heading = add_font(file, HEADING_SIZE * state.zoom);
}

void apply_style(bool dark, float zoom) {
    ImGuiStyle& style = ImGui::GetStyle();
    // ScaleAllSizes multiplies in place: without this reset, a second call at zoom 2 would leave
    // the spacing four times as large.
    style = ImGuiStyle();
    if (dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    // The progress bar in the theme's accent, the colour of check marks and active controls.
    style.Colors[ImGuiCol_PlotHistogram] = style.Colors[ImGuiCol_CheckMark];
    style.Colors[ImGuiCol_PlotHistogramHovered] = style.Colors[ImGuiCol_CheckMark];
    // Set before the scaling, so in points: a rounding of 2 becomes 3 at zoom 1.5.
    style.WindowRounding = 0.0f;
    style.FrameRounding = 2.0f;
    style.ScaleAllSizes(zoom);
}

void follow_colour_preference(FrameState& state) {
    // The desktop's colour preference arrives some time after the first frame.
    if (auto dark = prefers_dark(); dark && (!state.preference_known || *dark != state.dark)) {
        state.preference_known = true;
        // A first answer that matches the colours in use is only noted and logged.
        if (*dark != state.dark) apply_style(*dark, state.zoom);
        state.dark = *dark;
        logger().debug("Colour scheme: {}", state.dark ? "dark" : "light");
    }
}

ImVec4 error_colour(const FrameState& state) {
    return state.dark ? ImVec4(1.0f, 0.45f, 0.42f, 1.0f) : ImVec4(0.72f, 0.08f, 0.06f, 1.0f);
}

} // namespace brenmar::ui::gui
