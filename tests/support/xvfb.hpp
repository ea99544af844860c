#pragma once

#include <sys/types.h>

#include <string>

namespace brenmar::test {

// A private X server (1024x768x24, no TCP) on a display number it picks itself; -displayfd
// reports the number once the server accepts clients. Stopped on destruction.
class Xvfb {
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace brenmar::test
