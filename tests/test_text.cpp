#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmar::text {
namespace {

TEST(TextTest, Utf8IsCheckedAndRepaired) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, lossy;
    };
    const Case cases[] = {
        {"/home/user/.minecraft", "/home/user/.minecraft"},
        {"/home/j\xC3\xBCrgen/\xE2\x82\xAC/\xF0\x9F\x98\x80", "/home/j\xC3\xBCrgen/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"a\xC3", "a" + fffd},                           // cut short at the end
        {"\xE2\x82x", fffd + "x"},                       // one mark for the whole broken prefix
        {"\xC0\xAF", fffd + fffd},                       // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(lossy_utf8(c.in), c.lossy);
        // Repair changes a text exactly when it is invalid, so an unchanged row must also pass the
        // validity check.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.lossy);
    }
}

// Every control a terminal acts on is written out; other text, well-formed or not, stays.
TEST(TextTest, ControlCharactersAreWrittenOut) {
    struct Case {
        std::string bytes, shown;
    };
    const Case cases[] = {
        {"1.20.1 caf\xc3\xa9 \xe2\x80\xa6", "1.20.1 caf\xc3\xa9 \xe2\x80\xa6"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1b[31mred\x07\t\r\n", "\\x1b[31mred\\x07\\x09\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "1m \xc2\x80 \xc2\x9f \xc2\xa0",
         "csi\\u009b1m \\u0080 \\u009f \xc2\xa0"},
        {"lone\x9b \x80 \xa0 \xff \xc2", "lone\\x9b \\x80 \xa0 \xff \xc2"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.bytes), c.shown) << testing::PrintToString(c.bytes);
        EXPECT_EQ(has_control(c.bytes), c.bytes != c.shown) << testing::PrintToString(c.bytes);
    }
    // In a JSON text the writer has escaped C0; DEL and C1 are escaped the JSON way.
    EXPECT_EQ(json_without_controls("{\"a\":\"x\x7f\xc2\x9b\xc2\xa0\\u001b\"}"),
              "{\"a\":\"x\\u007f\\u009b\xc2\xa0\\u001b\"}");
}

TEST(TextTest, NearestCandidates) {
    const std::vector<std::string> ids = {"1.20.1", "1.20", "1.19.4", "23w31a", "b1.7.3"};
    struct Case {
        std::string value;
        std::size_t max, limit;
        std::vector<std::string> expected;
    };
    // For 1.20.2 the distances are 1 to 1.20.1, 2 to 1.20 and 3 to 1.19.4, which max 2 shuts out.
    const Case cases[] = {
        {"1.20.2", 2, 2, {"1.20.1", "1.20"}}, // nearest first, ties in the order given
        {"1.20.1", 0, 3, {"1.20.1"}},
        {"b1.7", 2, 1, {"b1.7.3"}},
        {"nothing", 2, 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearest(c.value, ids, c.max, c.limit), c.expected) << c.value;
    // Two letters replaced and one added make 3.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
}

} // namespace
} // namespace brenmar::text
