// The folder picker on the GTK thread: where it starts and how large it opens.

#include "ui/gui/desktop.hpp"

#include "log.hpp"
#include "ui/gui/gtk_thread.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

// The picker's size: 800 by 600 (GTK's units, which GDK_SCALE multiplies), or four fifths of the
// work area of the main window's screen where that is less.
void fit_picker(GtkWidget* picker) {
    GdkDisplay* display = gtk_widget_get_display(picker);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* window = gtk_widget_get_window(picker)) monitor = gdk_display_get_monitor_at_window(display, window);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    int width = 800, height = 600;
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        width = std::min(width, area.width * 4 / 5);
        height = std::min(height, area.height * 4 / 5);
    }
    gtk_window_resize(GTK_WINDOW(picker), std::max(width, 1), std::max(height, 1));
    logger().debug("Picker size: {}x{}", width, height);
}

// Logs the folder the picker shows, for tests and for a look at the log.
void log_picker_folder(GtkFileChooser* picker, gpointer) {
    gchar* folder = gtk_file_chooser_get_current_folder(picker);
    if (folder) logger().debug("Picker folder: {}", folder);
    g_free(folder);
}

} // namespace

std::string picker_folder(const std::string& location, const std::string& home) {
    namespace fs = std::filesystem;
    if (location.empty()) return home;
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(location), ec);
    if (ec) return home;
    for (;; folder = folder.parent_path()) {
        if (fs::is_directory(folder, ec)) return folder.string();
        if (folder == folder.parent_path()) return home;
    }
}

std::future<std::optional<std::string>> pick_folder(const std::string& location) {
    auto reply = std::make_shared<Reply<std::optional<std::string>>>(std::nullopt);
    auto answer = reply->promise.get_future();
    std::string start = picker_folder(location, g_get_home_dir());
    post([start, reply] {
        if (!gtk_ready()) {
            reply->set(std::nullopt);
            return;
        }
        // A dialog of our own rather than a native one: only a GTK window can be placed over ours.
        GtkWidget* picker =
            gtk_file_chooser_dialog_new("Select install location", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(picker), GTK_RESPONSE_ACCEPT);
        // Without a folder of its own GTK starts at "Recent".
        if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), start.c_str());
        g_signal_connect(picker, "current-folder-changed", G_CALLBACK(log_picker_folder), nullptr);
        g_signal_connect_data(
            picker, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
                        path = name;
                        g_free(name);
                    }
                }
                (*static_cast<std::shared_ptr<Reply<std::optional<std::string>>>*>(data))->set(std::move(path));
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            new std::shared_ptr<Reply<std::optional<std::string>>>(reply), delete_reply<std::optional<std::string>>,
            GConnectFlags(0));
        place_over_parent(picker);
        gtk_widget_show(picker);
        // GTK's own size follows the font and ignores the screen: at a large scale it is taller than
        // the screen. Set once GTK has set its own, at the show.
        fit_picker(picker);
    });
    return answer;
}

} // namespace brenmar::ui::gui
