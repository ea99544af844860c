#pragma once

// What a user can try about a failure, chosen by its message alone, so that the window (under the
// message in its dialog) and the command line (as a line of its own) give the same advice.

#include <string>
#include <string_view>

namespace brenmar::ui {

// Where the hint is shown: each front end names its own controls.
enum class FrontEnd { Window, CommandLine };

// The hint for an error message, or the empty text when the message suggests nothing to try.
std::string hint_for(std::string_view message, FrontEnd front = FrontEnd::Window);

} // namespace brenmar::ui
