#pragma once

#include <string>

namespace brenmar::ui {

// Default game folder of the official launcher: HOME/.minecraft, else the working directory, else "/".
std::string dot_minecraft_location();
// Default output folder for instances: the working directory, else home, else "/".
std::string current_location();
// Default server folder: the base of current_location() joined with "server".
std::string server_location();

} // namespace brenmar::ui
