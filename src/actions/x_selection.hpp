#pragma once

// ClipboardOwner: who owns the X clipboard, as the X server says.

#include <chrono>
#include <cstdint>

// Who owns the X clipboard, as the X server says: the clipboard helpers fork a background child
// that takes the selection after the process we started has exited, so that exit alone does not
// tell that a paste would give the new text. Read through libxcb, loaded on first use, so that
// the program needs no X library where there is no display.
namespace brenmar::actions::x_selection {

// A connection of its own to the display that DISPLAY names, for reading the CLIPBOARD
// selection's owner.
class ClipboardOwner {
  public:
    // Connects; valid() is false when libxcb cannot be loaded or the display not reached.
    ClipboardOwner();
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool valid() const { return connection_ != nullptr && atom_ != 0; }
    // The window that owns the selection now: 0 for none, and 0 once the connection is lost.
    std::uint32_t owner();

    // Polls owner() until a window other than before owns the selection (also when it had no
    // owner for a moment in between, and the new owner's id is before's again), at most limit.
    // Whether it did.
    bool wait_for_new_owner(std::uint32_t before, std::chrono::milliseconds limit);

  private:
    struct Api;
    // nullptr when libxcb or one of its entry points is missing. Loaded once, never unloaded.
    static const Api* load_api();
    const Api* api_ = nullptr;
    void* connection_ = nullptr;
    std::uint32_t atom_ = 0;
};

} // namespace brenmar::actions::x_selection
