#pragma once

// Native dialogs, the folder picker, the browser and the desktop's colour preference, served by
// one GTK thread. Every call returns at once or waits only on the calling (worker) thread.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace brenmar::ui::gui {

enum class DialogButtons { Ok, YesNo };
enum class DialogAnswer { Yes, No, Ok, Cancel };
enum class DialogLevel { Info, Error };

// One message dialog. Its texts can be selected and copied.
struct Dialog {
    std::string title;
    std::string message;
    // Shown under the message (a hint, where an installation put its files); may be empty.
    std::string detail;
    // Shown last, under the detail: what the buttons answer; may be empty.
    std::string question;
    DialogLevel level = DialogLevel::Info;
    DialogButtons buttons = DialogButtons::Ok;
    // The labels of Yes and No, with their mnemonics, in the desktop's words for what each does
    // ("_Keep Installing"); empty: "_Yes" and "_No".
    std::string yes_label;
    std::string no_label;
    // The answer Enter gives; when absent, Yes or OK.
    std::optional<DialogAnswer> default_answer;
    // When not empty: an "Open Folder" button that shows this folder in the file manager and
    // leaves the dialog open.
    std::string folder;
};

// The answer Enter gives in a dialog.
DialogAnswer default_answer(const Dialog& dialog);

// What a dialog shows: a short headline, drawn bold, and the rest as plain text below it.
struct DialogText {
    std::string primary;
    std::string secondary;
};
// The message's first line is the headline; the rest of the message, the detail, then the question
// follow.
DialogText dialog_text(const Dialog& dialog);

// Starts the GTK thread; initialisation goes on in the background. Later calls do nothing.
void start_desktop();

// Waits, at most for bound, until the GTK thread has handled every request made so far.
bool sync_desktop(std::chrono::milliseconds bound);

// Stops the GTK thread for good (it then waits forever, touching nothing), so that the end of the
// process cannot pull libraries from under a dialog being drawn. Waits at most for bound.
void park_desktop(std::chrono::milliseconds bound);

// The whole text of a dialog as the log shows it: the message, then the question on a line of its own.
std::string logged_message(const Dialog& dialog);

// A dialog with the level and texts given and an OK button.
Dialog make_dialog(DialogLevel level, std::string title, std::string message, std::string detail = {});

// Places dialogs and the folder picker over this X11 window (on top of it, centred on it); 0: none.
void set_parent_window(unsigned long xid);

// Shows a dialog without waiting for it; handler (may be empty) gets the answer on the dialog's
// task after the dialog closes.
void show_dialog(Dialog dialog, std::function<void(DialogAnswer)> handler);

// Shows an OK-only information dialog without waiting for it.
void display_dialog(const std::string& title, const std::string& message);

// Shows an information dialog with the given buttons; handler gets the answer on the dialog's
// task after the dialog closes.
void display_dialog_ext(const std::string& title, const std::string& message, DialogButtons buttons,
                        std::function<void(DialogAnswer)> handler);

// Opens the folder picker, titled "Select install location", starting in picker_folder(location),
// at a size that fits the screen. The answer is the chosen folder's path bytes, or nothing when the
// picker was cancelled or could not open.
std::future<std::optional<std::string>> pick_folder(const std::string& location);

// Where the picker starts for a location: the location when it is a folder, else the nearest
// folder above it (a location not made yet), else home.
std::string picker_folder(const std::string& location, const std::string& home);

// Opens a URL in the default browser; false when that failed. Waits for the GTK thread.
bool open_uri(const std::string& uri);

// The desktop's preference once known: true for dark, false for light or unknown.
// Empty while the question is still open.
std::optional<bool> prefers_dark();

// Called (from the GTK thread) when prefers_dark() gets its answer.
void on_preference_known(std::function<void()> callback);

} // namespace brenmar::ui::gui
