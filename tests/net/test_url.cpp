// The one piece of URL text the client builds itself: a path segment.

#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmar::net {
namespace {

// Feeds raw texts through path_segment and compares the results with their encoded forms: letters,
// digits and - . _ ~ pass unchanged, other bytes become a percent sign and two uppercase hex
// digits.
TEST(Client, PathSegmentsArePercentEncoded) {
    struct Case {
        std::string text, encoded;
    };
    // A segment of one or two dots would be resolved as a relative step.
    const std::vector<Case> cases = {
        {"1.20.1", "1.20.1"},
        {"0.16.0", "0.16.0"},
        {"b1.7.3-client", "b1.7.3-client"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"{}", "%7B%7D"},
        {"a/b", "a%2Fb"},
        {"0.16.0+build.3", "0.16.0%2Bbuild.3"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"..a", "..a"},
        {"a b%?#&=:@", "a%20b%25%3F%23%26%3D%3A%40"},
        {"\xc3\xa9\x01\xff", "%C3%A9%01%FF"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_segment(c.text), c.encoded) << c.text;
}

// A URL as the program shows it: the password goes, all of it, also when it holds '@' or ':';
// the rest, and a '@' outside the authority, stay as they are.
TEST(Url, RedactedHidesTheWholePassword) {
    struct Case {
        std::string url, shown;
    };
    const std::vector<Case> cases = {
        {"http://alice:PASSWORD@127.0.0.1:8080/meta", "http://alice:***@127.0.0.1:8080/meta"},
        {"https://alice:p@ss:w@rd@host/x?a=b", "https://alice:***@host/x?a=b"},
        {"https://alice@host/x", "https://alice@host/x"},
        {"https://host/x?mail=a:b@c#d@e", "https://host/x?mail=a:b@c#d@e"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url::redacted(c.url), c.shown) << c.url;
}

} // namespace
} // namespace brenmar::net
