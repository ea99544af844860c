// Message dialogs on the GTK thread: the desktop's button order and words, the default button
// focused, Tab along the buttons first, and what each dialog showed in the log.

#include "ui/gui/desktop.hpp"

#include "log.hpp"
#include "task.hpp"
#include "ui/gui/gtk_thread.hpp"
#include "util/string.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace brenmar::ui::gui {

namespace {

spdlog::logger& logger() { return log::get(log::GUI); }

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
        if (!gtk_ready()) {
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

} // namespace brenmar::ui::gui
