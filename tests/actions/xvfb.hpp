#pragma once

#include <sys/types.h>

#include <string>

namespace brenmar::test {

// A private X server on a display number it picks itself (-displayfd reports it once the server
// accepts connections); stopped when the object goes.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

} // namespace brenmar::test
