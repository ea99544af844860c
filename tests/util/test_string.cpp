#include "util/string.hpp"

#include <gtest/gtest.h>

namespace brenmar::util {
namespace {

TEST(String, ReplaceAllReplacesEveryOccurrenceAndNeverItsOwnOutput) {
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"a.b.c", ".", "/", "a/b/c"}, {"@V@-@V@", "@V@", "1.20", "1.20-1.20"},
        {"aaa", "a", "aa", "aaaaaa"}, // the replacement is not searched again
        {"abab", "ab", "", ""},       {"none here", "x", "y", "none here"},
        {"keep", "", "x", "keep"}, // an empty pattern matches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(String, TrimTakesAsciiWhiteSpaceOffBothEndsOnly) {
    EXPECT_EQ(trim(" \t\r\n\v\fa b\t\n"), "a b");
    EXPECT_EQ(trim("x"), "x");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\xc2\xa0x"), "\xc2\xa0x"); // a no-break space is no ASCII white space
}

TEST(String, SplitKeepsEmptyPieces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split("a::b", ':'), (V{"a", "", "b"}));
    EXPECT_EQ(split(":a:", ':'), (V{"", "a", ""}));
    EXPECT_EQ(split("", ':'), (V{""}));
    EXPECT_EQ(split("abc", ':'), (V{"abc"}));
}

TEST(String, AsciiLowerChangesOnlyAToZ) {
    EXPECT_EQ(ascii_lower(std::string("FaBrIc-1.20 QUILT_Z@[`{")), "fabric-1.20 quilt_z@[`{");
    // Bytes of UTF-8 characters are left alone, whatever the locale would do with them.
    EXPECT_EQ(ascii_lower(std::string("\xc3\x84\xc3\xa4")), "\xc3\x84\xc3\xa4");
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('\xc4'), '\xc4');
}

} // namespace
} // namespace brenmar::util
