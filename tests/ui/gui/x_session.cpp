/*
 * Starts the installer as a child process on an X display, drives it with xdotool and learns what
 * it did from its log file. Input goes out through x_command; answers come back as log text, which
 * keys, widgets and the log waits search. follow is the loop beneath them: it polls a condition
 * while the log grows and also reaps the child, so exit_status_ can be set during a wait.
 * Clicking, typing and pressing keys take the focus first. The destructor ends a child that no
 * wait has reaped.
 */
#include "ui/gui/x_session.hpp"

#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace brenmar::test {

namespace {

// Asks the program to end and waits for it, at most PATIENCE; then it is killed.
void stop(pid_t pid) {
    // kill takes 0 as the caller's own process group and -1 as every process it may signal, so a
    // pid that was never set must not get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the installer did not end within " << PATIENCE.count() << " s of SIGTERM; killed";
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it also keeps a zombie from
            // staying behind.
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string lsan_options() {
    std::string options = std::string("suppressions=") + BRENMAR_SOURCE_DIR + "/tests/ui/gui/lsan.supp";
    // Options are joined by colons: "verbosity=1" becomes "verbosity=1:suppressions=...". An empty
    // variable counts as unset, so no colon leads the text.
    if (const char* own = std::getenv("LSAN_OPTIONS"); own && *own) options = std::string(own) + ":" + options;
    return options;
}

CommandResult x_command(const std::string& display, std::vector<std::string> argv, int timeout_seconds) {
    ProcessOptions options;
    options.program = "/usr/bin/timeout";
    // {"xdotool", "click", "1"} with 10 seconds becomes "timeout 10 xdotool click 1", and
    // run_process gets 11 seconds.
    options.args.push_back(std::to_string(timeout_seconds));
    for (auto& a : argv)
        options.args.push_back(std::move(a));
    options.env = {{"DISPLAY", display}};
    // `timeout` ends the tool first and says so.
    options.timeout = std::chrono::seconds(timeout_seconds + 1);
    auto result = run_process(options);
    return {result.status, std::move(result.out), std::move(result.err)};
}

EnvOverrides quiet_desktop_env(const std::string& display, const std::filesystem::path& home) {
    return {
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"GDK_BACKEND", "x11"},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        // No session bus: nothing is looked up there and none is started.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_USE_PORTAL", std::nullopt},
        {"BRENMAR_LOG", "brenmar_installer=info,brenmar_installer::ui::gui=debug"},
        {"BRENMAR_LOG_STYLE", "never"},
        // Read only by a sanitizer build of the program.
        {"LSAN_OPTIONS", lsan_options()},
    };
}

InstallerWindow::InstallerWindow(const std::string& display, const EnvOverrides& env, const std::filesystem::path& cwd,
                                 const std::filesystem::path& log_file)
    : display_(display), log_file_(log_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each stream opens the file for itself, so both append: otherwise each would write at its own
    // offset and overwrite the other's text. Nothing truncates the file, so text already in it is
    // found by later searches.
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so the directory changes after the log is
    // opened, and a relative log path means the same file here as in log().
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> args = {BRENMAR_BINARY};
    auto argv = pointers(args);
    auto env_texts = environment_with(env);
    auto envp = pointers(env_texts);
    // The pointer arrays refer to strings in args and env_texts, so both must live until this call
    // returns. It returns the error number itself, which is why rc and not errno is reported.
    int rc = posix_spawn(&pid_, BRENMAR_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start the installer: ") + std::strerror(rc));
}

InstallerWindow::~InstallerWindow() {
    // Once reaped, a pid may belong to another process, so it must not be signalled any more.
    if (!exit_status_) stop(pid_);
}

bool InstallerWindow::reap() const {
    // A child's status can be collected just once; the stored one answers later calls.
    if (exit_status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // A death by signal is told the way shells tell it: SIGTERM, 15, becomes 143.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> InstallerWindow::wait_exit(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!reap() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exit_status_;
}

void InstallerWindow::keys(const std::vector<std::string>& names) const {
    focus();
    // ImGui reads the keys' state once a frame, so a press and its release must fall into
    // different frames: each change waits until a frame has seen the one before.
    const std::string seen = "Keys down: ";
    auto count = [&] {
        std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(seen); at != std::string::npos; at = text.find(seen, at + 1))
            ++n;
        return n;
    };
    for (const auto& name : names) {
        for (const char* change : {"keydown", "keyup"}) {
            // Counted before the key is sent, or a line logged while xdotool runs would be missed.
            // With 4 lines so far, keydown waits for a fifth and keyup then for a sixth.
            std::size_t before = count();
            x_command(display_, {"xdotool", change, name});
            if (!follow([&] { return count() > before; }))
                ADD_FAILURE() << "the window did not see " << change << " " << name;
        }
    }
}

std::string InstallerWindow::log() const {
    std::error_code ec;
    if (!std::filesystem::exists(log_file_, ec)) return {};
    return read_file(log_file_);
}

bool InstallerWindow::wait_for_log(const std::string& text) const {
    return wait_for_log(text, std::chrono::duration_cast<std::chrono::milliseconds>(PATIENCE));
}

bool InstallerWindow::wait_for_log(const std::string& text, std::chrono::milliseconds bound) const {
    return follow([&] { return log().find(text) != std::string::npos; }, bound);
}

bool InstallerWindow::wait_for_log_after(const std::string& first, const std::string& then) const {
    return follow([&] {
        // Both searches use one copy of the text. When first turns up again, an older then stops
        // counting: with "A B A" in the log, waiting for B after A goes on until another B is
        // logged.
        std::string text = log();
        auto at = text.rfind(first);
        return at != std::string::npos && text.find(then, at) != std::string::npos;
    });
}

bool InstallerWindow::follow(const std::function<bool()>& pred, std::chrono::milliseconds bound,
                             std::chrono::milliseconds period) const {
    // A log that cannot be measured counts as empty, so its first text is growth and restarts the
    // quiet time.
    auto size = [&] {
        std::error_code ec;
        auto n = std::filesystem::file_size(log_file_, ec);
        return ec ? 0 : n;
    };
    const auto start = std::chrono::steady_clock::now();
    auto quiet_since = start;
    auto last_size = size();
    while (true) {
        if (pred()) return true;
        // A program that has ended writes no more; one last look.
        if (reap()) return pred();
        auto now = std::chrono::steady_clock::now();
        if (auto grown = size(); grown != last_size) {
            last_size = grown;
            quiet_since = now;
        }
        // With a bound of 10 s this gives up after 10 s without a change in size, or after 60 s
        // even if the log keeps growing.
        if (now - quiet_since > bound || now - start > bound * FOLLOW_LIMIT) return false;
        std::this_thread::sleep_for(period);
    }
}

std::string InstallerWindow::wait_for_window(const std::string& name_regex) const {
    std::string id;
    follow(
        [&] {
            // Several windows may match; the first one listed is taken. Each look starts a
            // process, hence the longer period.
            auto found = lines(x_command(display_, {"xdotool", "search", "--onlyvisible", "--name", name_regex}).out);
            if (!found.empty()) id = found.front();
            return !id.empty();
        },
        PATIENCE, std::chrono::milliseconds(100));
    return id;
}

std::map<std::string, std::vector<int>> InstallerWindow::widgets() const {
    const std::string marker = "Widget rectangles: ";
    if (!wait_for_log(marker)) throw std::runtime_error("the window logged no widgets:\n" + log());
    std::string text = log();
    // The latest line: the window logs again whenever a widget moves.
    auto start = text.rfind(marker) + marker.size();
    auto json = nlohmann::json::parse(text.substr(start, text.find('\n', start) - start));
    return json.get<std::map<std::string, std::vector<int>>>();
}

std::string InstallerWindow::window_id() const {
    // A found id is kept for later calls; an empty one is not, so the next call searches again.
    if (window_id_.empty()) window_id_ = wait_for_window("^Brenmar Installer 0\\.1\\.10$");
    if (window_id_.empty()) throw std::runtime_error("no installer window:\n" + log());
    return window_id_;
}

void InstallerWindow::click(const std::string& widget) const {
    auto all = widgets();
    auto it = all.find(widget);
    if (it == all.end() || it->second.size() != 4) throw std::runtime_error("no widget " + widget);
    const auto& r = it->second;
    // [10, 20, 101, 30] is clicked at 60, 35: the halves are rounded down.
    click_at(r[0] + r[2] / 2, r[1] + r[3] / 2);
}

void InstallerWindow::focus() const {
    // Pointer positions reach the window only while it has the focus, and no window manager gives
    // it; a window that is not viewable yet refuses it, so ask until it holds.
    follow(
        [&] {
            x_command(display_, {"xdotool", "windowfocus", window_id()}, 5);
            auto focused = lines(x_command(display_, {"xdotool", "getwindowfocus", "-f"}, 5).out);
            return !focused.empty() && focused.front() == window_id();
        },
        PATIENCE, std::chrono::milliseconds(100));
}

void InstallerWindow::click_at(int x, int y) const {
    focus();
    // Moving first, then clicking, gives the window a hover frame before the press.
    x_command(display_, {"xdotool", "mousemove", "--window", window_id(), std::to_string(x), std::to_string(y)});
    // No window is named here: xdotool presses where the pointer is, so the move must come first.
    x_command(display_, {"xdotool", "click", "1"});
}

void InstallerWindow::type(const std::string& text) const {
    focus();
    // Unlike in keys, nothing checks that a character was seen; the 40 ms between them leaves time
    // for frames.
    x_command(display_, {"xdotool", "type", "--delay", "40", text});
}

std::string wait_for_window(const std::string& display, const std::string& name_regex) {
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // There is no log to follow here, so the time is fixed from the start.
    while (std::chrono::steady_clock::now() < deadline) {
        auto found = lines(x_command(display, {"xdotool", "search", "--onlyvisible", "--name", name_regex}).out);
        if (!found.empty()) return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::string transient_for(const std::string& display, const std::string& window) {
    auto out = x_command(display, {"xprop", "-id", window, "WM_TRANSIENT_FOR"}).out;
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x400007"
    auto hash = out.find("# 0x");
    if (hash == std::string::npos) return {};
    // Skips "# " and reads "0x400007" as 4194311, the decimal form xdotool prints, so the ids can
    // be compared as text.
    return std::to_string(std::stoul(out.substr(hash + 2), nullptr, 16));
}

std::vector<std::string> dialog_windows(const std::string& display) {
    auto search = [&](const char* by, const char* pattern) {
        return lines(x_command(display, {"xdotool", "search", "--onlyvisible", by, pattern}).out);
    };
    auto all = search("--classname", "^brenmar-installer$");
    // The main window has the program's class too.
    auto main = search("--name", "^Brenmar Installer 0\\.1\\.10$");
    std::erase_if(all, [&](const std::string& id) { return std::find(main.begin(), main.end(), id) != main.end(); });
    return all;
}

} // namespace brenmar::test
