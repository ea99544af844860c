#pragma once

// What a user can try about a failure, chosen by its cause, so that the window (under the message
// in its dialog) and the command line (as a line of its own) give the same advice in the words of
// their own controls.

#include "errors.hpp"

#include <string>

namespace brenmar::ui {

// Where the hint is shown: each front end names its own controls.
enum class FrontEnd { Window, CommandLine };

// The hint for a cause, or the empty text when the cause suggests nothing to try.
std::string hint_for(const InstallerError::Cause& cause, FrontEnd front = FrontEnd::Window);
// The hint for an error: the one it was thrown with, else its cause's.
std::string hint_for(const InstallerError& error, FrontEnd front = FrontEnd::Window);

} // namespace brenmar::ui
