/*
 * Checks the repair of broken UTF-8 and the search for ids close to a mistyped one. Each test
 * walks a table and compares whole results, so the order of candidates and the number of
 * replacement marks count too.
 */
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
