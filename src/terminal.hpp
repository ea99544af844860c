#pragma once

// What the terminal the program writes to can show, from its terminfo entry (TERM) and its size.

#include <cstddef>
#include <string>

namespace brenmar::terminal {

// What the terminal that term names (TERM's value; nullptr for unset) can do, from its terminfo
// entry. A dumb terminal, an unset TERM and a name with no entry get no escape sequences at all.
struct Abilities {
    std::string clear_to_end; // erases to the end of the line; empty: no escape sequences
    std::string bold, plain;  // start and end bold text; empty when it has none
    bool escapes() const { return !clear_to_end.empty(); }
};
Abilities abilities_of(const char* term);

// The abilities of the terminal TERM names, looked up once.
const Abilities& abilities();

// The width of the terminal on fd in columns; 80 when it does not say or fd is no terminal.
std::size_t width(int fd);

// What erases the line the cursor stands on and returns to its start, on the terminal on fd:
// "\r" and the clear-to-end sequence, or without escape sequences spaces over the width between
// two "\r". Empty when fd is no terminal.
std::string clear_line(int fd);

} // namespace brenmar::terminal
