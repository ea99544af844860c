#pragma once

// The default folders of the installations, as the command line and the window offer them.

#include <string>

namespace brenmar::ui {

// Each gives an empty text when its folder's path is not valid UTF-8: such a folder cannot be
// shown or passed on, and the user must name one.

// Default game folder of the official launcher: HOME/.minecraft, else the working directory, else "/".
std::string dot_minecraft_location();
// Default output folder for instances: the working directory, else home, else "/".
std::string current_location();
// Default server folder: the base of current_location() joined with "server".
std::string server_location();

} // namespace brenmar::ui
