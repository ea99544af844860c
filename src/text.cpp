/*
 * Decodes UTF-8 by hand and builds on that to validate text, mend it, write its control characters
 * out, and rank strings by spelling distance. One internal decoder judges a sequence at a given
 * index; validation, mending and the control search walk the bytes by the lengths it gives. The
 * JSON escaper works on byte values alone and relies on well-formed input. The functions share no
 * state, so they can be called in any order.
 */
#include "text.hpp"

#include <algorithm>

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
    // These bounds apply to the second byte only; later ones take 80 to BF. The narrowed cases
    // shut out overlong forms, surrogates and values past U+10FFFF: ED A0 80 would be U+D800, but
    // after ED the second byte may not exceed 9F.
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        need = 2;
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

// i must be below bytes.size(), since the lead byte is read without a bounds check.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    std::size_t taken = 0;
    return utf8_sequence(bytes, i, taken);
}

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
            // taken is at least 1, so the loop always advances. For E2 82 41 it is 2: one U+FFFD
            // replaces E2 82, and 41 is then read afresh as "A".
            i += taken;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Bytes at i that form one control character, or 0; `unicode` tells the UTF-8 form of a C1.
std::size_t control_at(std::string_view bytes, std::size_t i, bool& unicode) {
    auto c = static_cast<unsigned char>(bytes[i]);
    unicode = false;
    // Newline and tab count as controls here too, so printable writes a newline as "\x0a".
    if (c < 0x20 || c == 0x7f) return 1;
    if (c < 0x80) return 0;
    std::size_t taken = 0;
    std::size_t n = utf8_sequence(bytes, i, taken);
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9f) {
        unicode = true;
        return 2;
    }
    // A lone byte of the C1 range, which a terminal in an 8-bit mode takes as the control itself.
    if (n == 0 && c <= 0x9f) return 1;
    return 0;
}

// How far to step past non-control text at i.
std::size_t text_at(std::string_view bytes, std::size_t i) {
    std::size_t taken = 0;
    std::size_t n = utf8_sequence(bytes, i, taken);
    // Ill-formed input is stepped over one byte at a time, not by taken, so that control_at sees
    // the bytes after it: in E2 82 41 the 82 is still found as a lone C1 byte.
    return n == 0 ? 1 : n;
}

} // namespace

bool has_control(std::string_view bytes) {
    bool unicode = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (control_at(bytes, i, unicode) != 0) return true;
        i += text_at(bytes, i);
    }
    return false;
}

std::string printable(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    bool unicode = false;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = control_at(bytes, i, unicode);
        if (n == 0) {
            n = text_at(bytes, i);
            out.append(bytes.substr(i, n));
        } else if (unicode) {
            auto c = static_cast<unsigned char>(bytes[i + 1]);
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        } else if (bytes[i] == '\0') {
            out += "\\0";
        } else {
            auto c = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
        i += n;
    }
    return out;
}

std::string json_without_controls(std::string_view json) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        auto c = static_cast<unsigned char>(json[i]);
        if (c == 0x7f) {
            out += "\\u007f";
        } else if (c == 0xc2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) <= 0x9f) {
            // In well-formed UTF-8 a C2 byte is only ever a lead byte, so no sequence is split.
            // The increment consumes the second byte as well.
            auto next = static_cast<unsigned char>(json[++i]);
            out += "\\u00";
            out += HEX[next >> 4];
            out += HEX[next & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: after pass i, row[j] is the distance from the first
    // i bytes of a to the first j of b. It starts as j insertions into an empty string.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // The choices are deletion, insertion, and substitution or match. diagonal keeps the
            // previous row's value at j - 1, which the row has already overwritten. For "ab" and
            // "b", row[1] goes 1, 1, 1, giving distance 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> nearest(std::string_view value, const std::vector<std::string>& candidates,
                                 std::size_t max_distance, std::size_t limit) {
    std::vector<std::pair<std::size_t, std::size_t>> scored; // distance, index
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (std::size_t d = edit_distance(value, candidates[i]); d <= max_distance) scored.emplace_back(d, i);
    // Entries were added in index order, so a stable sort on distance alone keeps ties in the
    // order given.
    std::stable_sort(scored.begin(), scored.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < scored.size() && k < limit; ++k)
        out.push_back(candidates[scored[k].second]);
    return out;
}

} // namespace brenmar::text
