#include "terminal.hpp"

#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <string_view>

namespace brenmar::terminal {

namespace {

// A terminfo string capability, or empty when the entry lacks it. Padding ("$<3>", a delay for
// slow serial lines) is left out: it is not meant to be sent.
std::string capability(const char* name) {
    const char* value = ::tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    std::string out;
    for (std::string_view rest = value; !rest.empty();) {
        if (rest.starts_with("$<")) {
            if (auto end = rest.find('>'); end != std::string_view::npos) {
                rest.remove_prefix(end + 1);
                continue;
            }
        }
        out += rest.front();
        rest.remove_prefix(1);
    }
    return out;
}

} // namespace

Abilities abilities_of(const char* term) {
    Abilities out;
    if (term == nullptr || *term == '\0') return out;
    // setupterm(3) on a descriptor that is no terminal: only the entry is wanted, not its size.
    int error = 0;
    TERMINAL* previous = cur_term;
    if (::setupterm(term, -1, &error) != 0) {
        set_curterm(previous);
        return out;
    }
    // A terminal that cannot clear to the end of a line gets no escape sequences: the line could
    // not be redrawn in place with them anyway.
    out.clear_to_end = capability("el");
    if (out.escapes()) {
        out.bold = capability("bold");
        out.plain = capability("sgr0");
        if (out.plain.empty()) out.bold.clear();
    }
    del_curterm(set_curterm(previous));
    return out;
}

const Abilities& abilities() {
    static const Abilities once = abilities_of(::getenv("TERM"));
    return once;
}

std::size_t width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

std::string clear_line(int fd) {
    if (!::isatty(fd)) return {};
    const Abilities& term = abilities();
    if (term.escapes()) return "\r" + term.clear_to_end;
    // Spaces over all but the last column, where some terminals would wrap.
    return "\r" + std::string(width(fd) - 1, ' ') + "\r";
}

} // namespace brenmar::terminal
