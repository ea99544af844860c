// The GTK thread and what it serves besides the dialogs (dialogs.cpp) and the folder picker
// (picker.cpp): the browser, the desktop's colour preference, the main window to place them over.

#include "ui/gui/desktop.hpp"

#include "log.hpp"
#include "process.hpp"
#include "task.hpp"
#include "ui/gui/gtk_thread.hpp"
#include "util/env.hpp"
#include "util/immortal.hpp"
#include "util/string.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

// Lives for the whole process: the GTK thread may still run while the process exits.
struct Desktop {
    std::once_flag started;
    // Touched only on the GTK thread once it runs.
    bool gtk_ready = false;
    // -1 while the portal has not answered, else 0 (light or unknown) or 1 (dark).
    std::atomic<int> dark{-1};
    std::mutex callbacks_mutex;
    std::vector<std::function<void()>> preference_callbacks;
};

Desktop& desktop() { return util::immortal<Desktop>(); }

} // namespace

void post(std::function<void()> job) {
    using Job = std::function<void()>;
    start_desktop();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

bool gtk_ready() { return desktop().gtk_ready; }

namespace {

void set_preference(bool dark) {
    auto& d = desktop();
    d.dark = dark ? 1 : 0;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(d.callbacks_mutex);
        callbacks = d.preference_callbacks;
    }
    for (auto& callback : callbacks)
        callback();
}

// A session bus that is not there is not started on our behalf (no autolaunch).
bool session_bus_configured() {
    if (util::env("DBUS_SESSION_BUS_ADDRESS")) return true;
    auto runtime = util::env("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && std::filesystem::exists(std::filesystem::path(*runtime) / "bus", ec);
}

void on_color_scheme(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    bool dark = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The portal wraps the value in one more variant than its documentation shows.
        while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(value) == 1;
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    } else {
        logger().debug("No colour scheme from the desktop portal: {}", error ? error->message : "unknown");
        g_clear_error(&error);
    }
    set_preference(dark);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        logger().debug("No session bus: {}", error ? error->message : "unknown");
        g_clear_error(&error);
        set_preference(false);
        return;
    }
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_color_scheme, nullptr);
    g_object_unref(bus);
}

void gtk_thread(std::shared_ptr<std::promise<void>> owned) {
    // The file manager and the browser it starts get the usual signals.
    process::unblock_signals();
    GMainContext* context = g_main_context_default();
    // Held for good: only this thread ever dispatches GTK's context.
    g_main_context_acquire(context);
    owned->set_value();
    owned.reset();

    g_set_prgname("brenmar-installer");
    // The window's number formatting must not follow the user's locale.
    gtk_disable_setlocale();
    auto& d = desktop();
    d.gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!d.gtk_ready) logger().debug("GTK could not be initialised");
    // The class the main window has too, so that the desktop counts the dialogs as its own. Set
    // after GTK's start, which sets its own and drops one set before.
    if (d.gtk_ready) gdk_set_program_class("brenmar-installer");

    if (session_bus_configured())
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
    else
        set_preference(false);

    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
}

std::atomic<unsigned long> parent_xid{0};

} // namespace

// Marks window as transient for the main window and centres it over it. X11 only: the main window
// is an X11 window whatever GDK itself uses.
void place_over_parent(GtkWidget* window) {
    unsigned long xid = parent_xid.load();
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!xid || !GDK_IS_X11_DISPLAY(display)) return;
    // One foreign window object per main window, kept for the process: dialogs refer to it.
    static GdkWindow* parent = nullptr;
    static unsigned long parent_of = 0;
    if (parent_of != xid) {
        gdk_x11_display_error_trap_push(display);
        parent = gdk_x11_window_foreign_new_for_display(display, xid);
        gdk_x11_display_error_trap_pop_ignored(display);
        parent_of = xid;
    }
    if (!parent) return;
    gtk_widget_realize(window);
    gdk_window_set_transient_for(gtk_widget_get_window(window), parent);
    int x = 0, y = 0, width = 0, height = 0;
    gdk_x11_display_error_trap_push(display);
    gdk_window_get_geometry(parent, nullptr, nullptr, &width, &height);
    gdk_window_get_origin(parent, &x, &y);
    if (gdk_x11_display_error_trap_pop(display) != 0) return;
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(window, nullptr, &natural);
    gtk_window_move(GTK_WINDOW(window), x + std::max(0, (width - natural.width) / 2),
                    y + std::max(0, (height - natural.height) / 2));
}

void start_desktop() {
    std::call_once(desktop().started, [] {
        auto owned = std::make_shared<std::promise<void>>();
        auto ready = owned->get_future();
        std::thread(gtk_thread, std::move(owned)).detach();
        // Only the context's ownership is waited for, not GTK's initialisation.
        ready.wait();
    });
}

bool sync_desktop(std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    auto handled = done->get_future();
    post([done] { done->set_value(); });
    return handled.wait_for(bound) == std::future_status::ready;
}

void park_desktop(std::chrono::milliseconds bound) {
    auto parked = std::make_shared<std::promise<void>>();
    auto acknowledged = parked->get_future();
    post([parked] {
        parked->set_value();
        // Never set, never freed: the thread sleeps here until the process is gone.
        static auto* never = new std::promise<void>;
        never->get_future().wait();
    });
    acknowledged.wait_for(bound);
}

void set_parent_window(unsigned long xid) { parent_xid = xid; }

bool open_uri(const std::string& uri) {
    auto reply = std::make_shared<std::promise<bool>>();
    auto opened = reply->get_future();
    post([uri, reply] {
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        if (!ok) {
            logger().debug("Cannot open {}: {}", uri, error ? error->message : "unknown");
            g_clear_error(&error);
        }
        reply->set_value(ok);
    });
    return opened.get();
}

std::optional<bool> prefers_dark() {
    int value = desktop().dark.load();
    if (value < 0) return std::nullopt;
    return value == 1;
}

void on_preference_known(std::function<void()> callback) {
    auto& d = desktop();
    std::lock_guard lock(d.callbacks_mutex);
    d.preference_callbacks.push_back(std::move(callback));
}

} // namespace brenmar::ui::gui
