#pragma once

// A private X server (Xvfb) for window tests, the installer running in the background on it,
// and the X tools (xdotool, xwininfo, xprop, import) run against it.

#include "support/process.hpp"
#include "support/xvfb.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::test {

// Liveness bound for everything a window test waits for: the window, a dialog, a log line, a
// tool's run; never a measure of speed. Waits on the program's window follow its log: they give up
// once it has written nothing for this long (it is stuck, not slow), or after FOLLOW_LIMIT times
// this in all.
inline constexpr std::chrono::seconds PATIENCE{10};
inline constexpr int FOLLOW_LIMIT = 6;
// For tools that only compute (OCR of a screenshot): they always end, slowly on a busy machine.
inline constexpr int COMPUTE_SECONDS = 120;

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command on the display, under `timeout` so that a hung tool cannot hang the test.
CommandResult x_command(const std::string& display, std::vector<std::string> argv,
                        int timeout_seconds = PATIENCE.count());

// LSAN_OPTIONS for a child: the caller's own plus the suppressions of libraries' own leaks.
std::string lsan_options();

// The environment every window test gives the program: no desktop services to find or start.
EnvOverrides quiet_desktop_env(const std::string& display, const std::filesystem::path& home);

// The built installer started without arguments, its standard error written to a file.
class InstallerWindow {
  public:
    InstallerWindow(const std::string& display, const EnvOverrides& env, const std::filesystem::path& cwd,
                    const std::filesystem::path& log_file);
    ~InstallerWindow();
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    std::string log() const;
    // Waits until the log holds text; false when the program ended, or wrote nothing for bound, or
    // FOLLOW_LIMIT times bound passed.
    bool wait_for_log(const std::string& text) const;
    bool wait_for_log(const std::string& text, std::chrono::milliseconds bound) const;
    // Waits, as wait_for_log does, until the log holds then after the last place it held first.
    bool wait_for_log_after(const std::string& first, const std::string& then) const;
    // Polls pred until it holds; gives up as wait_for_log does. Whether it held.
    bool follow(const std::function<bool()>& pred, std::chrono::milliseconds bound = PATIENCE,
                std::chrono::milliseconds period = std::chrono::milliseconds(50)) const;
    // Waits, as follow does, for a visible window whose name matches; its id or "".
    std::string wait_for_window(const std::string& name_regex) const;
    // Waits at most bound for the program to end; its exit status, or nullopt while it runs.
    std::optional<int> wait_exit(std::chrono::milliseconds bound);
    // The widget rectangles [x, y, w, h] the window logged last (first on its first frame), by name.
    std::map<std::string, std::vector<int>> widgets() const;
    // The X window id of the main window.
    std::string window_id() const;
    // Clicks the centre of a widget (or a point relative to the window).
    void click(const std::string& widget) const;
    void click_at(int x, int y) const;
    void type(const std::string& text) const;
    // Gives the main window the keyboard focus and waits until it has it.
    void focus() const;
    // Presses and releases keys (xdotool key names: "Tab", "Return") one after the other, each
    // change once the window has drawn a frame with the one before (it logs the keys it saw).
    void keys(const std::vector<std::string>& names) const;

  private:
    std::string display_;
    std::filesystem::path log_file_;
    // Takes the program's exit status once it has ended; true then.
    bool reap() const;

    pid_t pid_ = -1;
    mutable std::optional<int> exit_status_;
    mutable std::string window_id_;
};

// Waits (bounded) for a visible window whose name matches the regular expression; its id or "".
std::string wait_for_window(const std::string& display, const std::string& name_regex);

// The X window a window is transient for (WM_TRANSIENT_FOR), as a decimal id; "" for none.
std::string transient_for(const std::string& display, const std::string& window);

// Visible windows of the program's dialogs (its class name, without the main window), ids.
std::vector<std::string> dialog_windows(const std::string& display);

} // namespace brenmar::test
