#pragma once

// Runs of a program on a pseudo-terminal, for what a user at a terminal sees.

#include "support/process.hpp"

namespace brenmar::test {

// The same run on a pseudo-terminal of columns columns (its size set before the program starts),
// sent SIGINT after interrupt_after seconds (0: never). What the terminal showed, the program's
// standard output and standard error together, becomes the result's out; its status is the
// program's.
ProcessOptions on_a_terminal(ProcessOptions options, int columns, double interrupt_after = 0);

} // namespace brenmar::test
