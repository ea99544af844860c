// The server tab's note on which Java would run the server, found in the background.

#include "actions/java.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "text.hpp"
#include "ui/gui/app_logic.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brenmar::ui::gui {

// Builds the server tab's line about Java and keeps it current from the frame loop. Each frame,
// update_java first takes a finished search, then starts another if the selected game version
// differs from java.version. The search runs java_note on a background task, which only returns
// text; java.line and java.version change on the frame loop alone.
std::string java_note(const net::manifest::MinecraftVersion& version) {
    try {
        const int needed = actions::java::fetch_needed_major(version);
        auto choice = actions::java::choose(actions::java::search_from_environment(std::nullopt), needed);
        if (choice.suits)
            return fmt::format("Java {} would run this server: {}", choice.java->major,
                               actions::java::shown_path(choice.java->home.native()));
        return "No Java found can run this server: " +
               actions::java::refusal(choice, version.id, actions::java::read_os_release());
    } catch (const InstallerError& e) {
        return "Which Java would run this server is not known: " + e.message;
    }
}

void App::update_java() {
    if (java.task && java.task->is_finished()) {
        // Emptying the slot before get() frees it even if get() throws, and lets a new search
        // start in this same call.
        Task<std::string> finished = std::move(*java.task);
        java.task.reset();
        try {
            java.line = finished.get();
        } catch (const std::exception& e) {
            // java_note turns InstallerError into text itself, so only other exceptions arrive
            // here.
            java.line = std::string("Which Java would run this server is not known: ") + e.what();
        }
        log::get(log::GUI).debug("Server Java: {}", java.line);
    }
    // Not while an installation runs: its cancel would fail the search's requests too.
    if (environment != Environment::Server || java.task || load.task || installation) return;
    // If 1.20 is replaced by 1.21 mid-search, 1.20's result is taken first, then 1.21 differs and
    // is searched.
    if (minecraft_version.empty() || minecraft_version == java.version) return;
    auto version = std::find_if(minecraft_versions.begin(), minecraft_versions.end(),
                                [&](const net::manifest::MinecraftVersion& v) { return v.id == minecraft_version; });
    if (version == minecraft_versions.end()) return;
    // Recorded before the spawn, so a failed search is not retried every frame.
    java.version = minecraft_version;
    java.line = "Looking for a Java that can run Minecraft " + minecraft_version + "\xe2\x80\xa6";
    try {
        // Captures a copy, since apply_metadata may replace the list while the task runs.
        java.task = spawn_waking([version = *version] { return java_note(version); });
    } catch (const std::exception& e) {
        java.line = std::string("Which Java would run this server is not known: ") + e.what();
    }
}

} // namespace brenmar::ui::gui
