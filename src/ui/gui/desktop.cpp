#include "ui/gui/desktop.hpp"

#include "log.hpp"
#include "process.hpp"
#include "task.hpp"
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

using Job = std::function<void()>;

// Queues a job for the GTK thread's main loop; jobs run in order, after GTK's initialisation.
void post(Job job) {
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

DialogAnswer answer_of(gint response) {
    switch (response) {
    case GTK_RESPONSE_YES:
        return DialogAnswer::Yes;
    case GTK_RESPONSE_NO:
        return DialogAnswer::No;
    case GTK_RESPONSE_OK:
        return DialogAnswer::Ok;
    default:
        return DialogAnswer::Cancel;
    }
}

template <class T> struct Reply {
    explicit Reply(T fallback_value) : fallback(std::move(fallback_value)) {}
    std::promise<T> promise;
    // The answer when the dialog goes away without one.
    T fallback;
    bool done = false;
    void set(T value) {
        if (done) return;
        done = true;
        promise.set_value(std::move(value));
    }
};

template <class T> void delete_reply(gpointer data, GClosure*) {
    auto* reply = static_cast<std::shared_ptr<Reply<T>>*>(data);
    // A dialog destroyed without an answer still releases its waiting task.
    (*reply)->set((*reply)->fallback);
    delete reply;
}

std::atomic<unsigned long> parent_xid{0};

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

// The response of the "Open Folder" button, which leaves the dialog open.
constexpr gint RESPONSE_OPEN_FOLDER = 1;

void open_folder(const std::string& folder);

gint response_of(DialogAnswer answer) {
    switch (answer) {
    case DialogAnswer::Yes:
        return GTK_RESPONSE_YES;
    case DialogAnswer::No:
        return GTK_RESPONSE_NO;
    case DialogAnswer::Ok:
        return GTK_RESPONSE_OK;
    case DialogAnswer::Cancel:
        break;
    }
    return GTK_RESPONSE_CANCEL;
}

bool is_bold(GtkLabel* label) {
    PangoAttrList* attributes = gtk_label_get_attributes(label);
    if (!attributes) return false;
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
    bool bold = weight && weight->value >= PANGO_WEIGHT_BOLD;
    pango_attr_iterator_destroy(it);
    return bold;
}

// Logs what the mapped dialog shows: its buttons left to right with their places, the one Enter
// presses, whether its focus ring shows, and its texts. Tests read this; it is also what a user saw.
void log_shown(GtkWidget* dialog) {
    std::vector<std::pair<int, std::string>> buttons;
    std::string focused;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    const gint responses[] = {RESPONSE_OPEN_FOLDER, GTK_RESPONSE_NO, GTK_RESPONSE_YES, GTK_RESPONSE_OK};
    for (gint response : responses) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (!button || !gtk_widget_get_visible(button)) continue;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(button, dialog, 0, 0, &x, &y);
        std::string label;
        for (const char* c = gtk_button_get_label(GTK_BUTTON(button)); c && *c; ++c)
            if (*c != '_') label += *c;
        if (button == focus) focused = label;
        int right = x + gtk_widget_get_allocated_width(button);
        buttons.emplace_back(x, label + "@" + std::to_string(x) + "-" + std::to_string(right));
    }
    std::sort(buttons.begin(), buttons.end());
    std::string row;
    for (const auto& [x, text] : buttons)
        row += (row.empty() ? "" : " ") + text;
    std::string texts;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = labels; l; l = l->next) {
        if (!GTK_IS_LABEL(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        GtkLabel* label = GTK_LABEL(l->data);
        texts += std::string(" | ") + (is_bold(label) ? "bold: " : "plain: ") +
                 util::replace_all(gtk_label_get_text(label), "\n", "\\n");
    }
    g_list_free(labels);
    logger().debug("Dialog shown: {} | buttons: {} | Enter: {} | focus ring: {}{}",
                   gtk_window_get_title(GTK_WINDOW(dialog)), row, focused.empty() ? "none" : focused,
                   gtk_window_get_focus_visible(GTK_WINDOW(dialog)) ? "shown" : "hidden", texts);
}

// What a widget of a dialog is, for the log: a button's label without its mnemonic, or "text".
std::string focus_name(GtkWidget* widget) {
    if (!widget) return "none";
    if (GTK_IS_BUTTON(widget)) {
        std::string label;
        for (const char* c = gtk_button_get_label(GTK_BUTTON(widget)); c && *c; ++c)
            if (*c != '_') label += *c;
        return label;
    }
    return GTK_IS_LABEL(widget) ? "text" : G_OBJECT_TYPE_NAME(widget);
}

// Logs where the focus goes in a dialog (Tab, the arrows), for tests and for a look at the log.
void log_focus(GtkWindow* dialog, GtkWidget* widget, gpointer) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) return;
    logger().debug("Dialog focus: {} | {}", gtk_window_get_title(dialog), focus_name(widget));
}

// The child of container that holds widget (widget itself when it is one); nullptr for none.
GtkWidget* child_holding(GtkWidget* container, GtkWidget* widget) {
    while (widget && gtk_widget_get_parent(widget) != container)
        widget = gtk_widget_get_parent(widget);
    return widget;
}

// Tab goes along the buttons first and reaches the (selectable) texts after them, as the desktop's
// own dialogs do; GTK's order would start with the texts, selecting them whole.
void buttons_before_text(GtkMessageDialog* dialog) {
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* buttons = child_holding(content, gtk_dialog_get_action_area(GTK_DIALOG(dialog)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GtkWidget* texts = child_holding(content, gtk_message_dialog_get_message_area(dialog));
    if (!buttons || !texts) return;
    GList* chain = g_list_append(g_list_append(nullptr, buttons), texts);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(content), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
}

std::future<DialogAnswer> show_message(const Dialog& request) {
    auto reply = std::make_shared<Reply<DialogAnswer>>(DialogAnswer::Cancel);
    auto answer = reply->promise.get_future();
    post([request, reply] {
        if (!desktop().gtk_ready) {
            logger().warn("Cannot show the dialog \"{}\": no display", request.title);
            reply->set(DialogAnswer::Cancel);
            return;
        }
        const bool yes_no = request.buttons == DialogButtons::YesNo;
        const DialogText text = dialog_text(request);
        GtkWidget* dialog = gtk_message_dialog_new(
            nullptr, GtkDialogFlags(0), request.level == DialogLevel::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
            GTK_BUTTONS_NONE, "%s", text.primary.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        // With secondary text GTK draws the primary line bold and larger, the rest plain.
        if (!text.secondary.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.secondary.c_str());
        // The desktop's order: the affirmative answer on the right, a button that does something
        // else (Open Folder) apart on the left.
        if (!request.folder.empty()) {
            GtkWidget* open = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Open Folder", RESPONSE_OPEN_FOLDER);
            if (GtkWidget* box = gtk_widget_get_parent(open); GTK_IS_BUTTON_BOX(box)) {
                gtk_button_box_set_layout(GTK_BUTTON_BOX(box), GTK_BUTTONBOX_END);
                gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(box), open, TRUE);
            }
            g_object_set_data_full(G_OBJECT(dialog), "brenmar-folder", g_strdup(request.folder.c_str()), g_free);
        }
        if (yes_no) {
            auto label = [](const std::string& given, const char* plain) {
                return given.empty() ? plain : given.c_str();
            };
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.no_label, "_No"), GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.yes_label, "_Yes"), GTK_RESPONSE_YES);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
        }
        // The texts can be selected and copied, an error's in particular.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* l = labels; l; l = l->next)
            if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
        g_list_free(labels);
        gint default_response = response_of(default_answer(request));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                if (response == RESPONSE_OPEN_FOLDER) {
                    open_folder(static_cast<const char*>(g_object_get_data(G_OBJECT(self), "brenmar-folder")));
                    return;
                }
                (*static_cast<std::shared_ptr<Reply<DialogAnswer>>*>(data))->set(answer_of(response));
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            new std::shared_ptr<Reply<DialogAnswer>>(reply), delete_reply<DialogAnswer>, GConnectFlags(0));
        buttons_before_text(GTK_MESSAGE_DIALOG(dialog));
        g_signal_connect_after(dialog, "map", G_CALLBACK(+[](GtkWidget* self, gpointer) {
                                   // The default button shows its focus ring from the start, as
                                   // Enter presses it; GTK would show it only after a key press.
                                   gtk_window_set_focus_visible(GTK_WINDOW(self), TRUE);
                                   log_shown(self);
                               }),
                               nullptr);
        g_signal_connect(dialog, "set-focus", G_CALLBACK(log_focus), nullptr);
        place_over_parent(dialog);
        // A selectable label would otherwise take the focus with all its text selected; Enter
        // presses the button that has the focus.
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response))
            gtk_widget_grab_focus(button);
        gtk_widget_show(dialog);
    });
    return answer;
}

// On the GTK thread.
void open_folder(const std::string& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return;
    logger().debug("Cannot open {}: {}", folder, error ? error->message : "unknown");
    g_clear_error(&error);
    display_dialog("Failed to open folder", "The file manager could not be opened.\nThe files are in " + folder);
}

} // namespace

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

DialogAnswer default_answer(const Dialog& dialog) {
    if (dialog.default_answer) return *dialog.default_answer;
    return dialog.buttons == DialogButtons::YesNo ? DialogAnswer::Yes : DialogAnswer::Ok;
}

DialogText dialog_text(const Dialog& dialog) {
    DialogText out;
    std::string_view message = dialog.message;
    std::string_view rest;
    if (auto line = message.find('\n'); line != std::string_view::npos) {
        rest = message.substr(line + 1);
        message = message.substr(0, line);
    }
    // A long first line that names its subject before a colon ("Failed to install: REASON") keeps
    // the subject as the headline and moves the reason down.
    constexpr std::size_t SHORT = 60;
    if (auto colon = message.find(": "); message.size() > SHORT && colon != std::string_view::npos) {
        out.secondary = std::string(message.substr(colon + 2));
        message = message.substr(0, colon);
    }
    out.primary = std::string(message);
    auto add = [&](std::string_view part, const char* gap) {
        if (part.empty()) return;
        if (!out.secondary.empty()) out.secondary += gap;
        out.secondary += part;
    };
    add(rest, "\n");
    add(dialog.detail, "\n\n");
    add(dialog.question, "\n\n");
    return out;
}

std::string logged_message(const Dialog& dialog) {
    return dialog.question.empty() ? dialog.message : dialog.message + "\n" + dialog.question;
}

Dialog make_dialog(DialogLevel level, std::string title, std::string message, std::string detail) {
    Dialog dialog;
    dialog.level = level;
    dialog.title = std::move(title);
    dialog.message = std::move(message);
    dialog.detail = std::move(detail);
    return dialog;
}

void display_dialog(const std::string& title, const std::string& message) {
    show_dialog(make_dialog(DialogLevel::Info, title, message), nullptr);
}

void display_dialog_ext(const std::string& title, const std::string& message, DialogButtons buttons,
                        std::function<void(DialogAnswer)> handler) {
    Dialog dialog = make_dialog(DialogLevel::Info, title, message);
    dialog.buttons = buttons;
    show_dialog(std::move(dialog), std::move(handler));
}

void show_dialog(Dialog dialog, std::function<void(DialogAnswer)> handler) {
    logger().info("Displaying dialog: {}: {}", dialog.title, logged_message(dialog));
    if (!dialog.detail.empty()) logger().info("Dialog detail: {}", dialog.detail);
    try {
        auto answer = show_message(dialog);
        spawn([answer = std::move(answer), handler = std::move(handler)]() mutable {
            DialogAnswer value = answer.get();
            if (handler) handler(value);
        });
    } catch (const std::exception& e) {
        logger().error("{}", e.what());
    }
}

// The picker's size: 800 by 600 (GTK's units, which GDK_SCALE multiplies), or four fifths of the
// work area of the main window's screen where that is less.
static void fit_picker(GtkWidget* picker) {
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
static void log_picker_folder(GtkFileChooser* picker, gpointer) {
    gchar* folder = gtk_file_chooser_get_current_folder(picker);
    if (folder) logger().debug("Picker folder: {}", folder);
    g_free(folder);
}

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
        if (!desktop().gtk_ready) {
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
