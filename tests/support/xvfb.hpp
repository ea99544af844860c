#pragma once

#include "support/tempdir.hpp"

#include <sys/types.h>

#include <string>

namespace brenmar::test {

// A private X server (no TCP) with one screen of the given size ("1024x768x24" unless told), on a
// display number it picks itself; -displayfd reports the number once the server accepts clients.
// Stopped on destruction.
class Xvfb {
  public:
    explicit Xvfb(const std::string& screen = "1024x768x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window manager (openbox, with its default settings) managing the display's windows from the
// moment it is made until its destruction: it frames and places windows, and answers their size
// requests in its own time, as a desktop's does.
class WindowManager {
  public:
    // Throws std::runtime_error when openbox does not start managing the display in time.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Stops the window manager in its tracks (SIGSTOP), so that it answers nothing until resume():
    // the requests of the windows wait for it, as they do for a busy desktop's.
    void pause();
    void resume();

  private:
    TempDir home_;
    pid_t pid_ = -1;
};

} // namespace brenmar::test
