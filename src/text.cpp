#include "text.hpp"

namespace brenmar::text {

namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 with `taken` set to the length of
// the longest prefix that could have started one (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& taken) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char c = at(i);
    taken = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        need = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= bytes.size()) return 0;
        unsigned char b = at(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return 0;
        taken = k + 1;
    }
    return need;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0, taken = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i, taken);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0, taken = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i, taken);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += taken;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace brenmar::text
