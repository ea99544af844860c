#pragma once

// Runs of a program on a pseudo-terminal, for what a user at a terminal sees.

#include "support/process.hpp"

#include <string>

namespace brenmar::test {

// The same run on a pseudo-terminal of columns columns (its size set before the program starts),
// sent SIGINT after interrupt_after seconds (0: never). What the terminal showed, the program's
// standard output and standard error together, becomes the result's out; its status is the
// program's.
ProcessOptions on_a_terminal(ProcessOptions options, int columns, double interrupt_after = 0);
// The same, sent SIGINT once what the terminal has shown matches the regular expression
// shown_twice a second time: an interruption
// that follows what the program has drawn, however slowly it runs (a sanitizer's build).
ProcessOptions on_a_terminal_interrupted_at(ProcessOptions options, int columns, const std::string& shown_twice);

} // namespace brenmar::test
