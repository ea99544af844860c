#pragma once

// The system clipboard, set through a helper program.

#include <string>

// The system clipboard without a GUI library: the text is handed to a helper program that keeps
// serving it after this process has exited (a plain X server keeps nothing of a client that is gone).
namespace brenmar::actions::clipboard {

// Sets the clipboard's text through wl-copy (when WAYLAND_DISPLAY is set), else xclip or xsel
// (when DISPLAY is set), the first one found on PATH that succeeds. With xclip and xsel it returns
// once the X server names the helper's background child (or a later client) as the selection's
// owner, so a paste right after gives this text. Throws InstallerError saying why when no helper
// is available or every one failed.
void set_text(const std::string& text);

} // namespace brenmar::actions::clipboard
