/*
 * Sets one variable to each row's value and reads it back through env, env_exact and env_or, to
 * pin down how they treat unset, empty and blank values.
 */
#include "util/env.hpp"

#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

namespace brenmar::util {
namespace {

constexpr const char* NAME = "BRENMAR_TEST_UTIL_ENV";

TEST(Env, EmptyCountsAsUnsetExceptForTheExactReader) {
    struct Case {
        const char* value; // nullptr: unset
        // An optional holding an empty view is not equal to nullopt, so a row can tell set but
        // empty from unset.
        std::optional<std::string_view> env, exact;
        std::string fallback_result;
    } cases[] = {
        {nullptr, std::nullopt, std::nullopt, "fallback"},
        {"", std::nullopt, std::string_view(""), "fallback"},
        {"value", std::string_view("value"), std::string_view("value"), "value"},
        {" ", std::string_view(" "), std::string_view(" "), " "},
    };
    for (const auto& c : cases) {
        test::ScopedEnv set(NAME, c.value);
        // A std::string cannot be built from a null pointer, hence the separate word.
        const std::string shown = c.value ? std::string("\"") + c.value + "\"" : "unset";
        EXPECT_EQ(env(NAME), c.env) << shown;
        EXPECT_EQ(env_exact(NAME), c.exact) << shown;
        EXPECT_EQ(env_or(NAME, "fallback"), c.fallback_result) << shown;
    }
}

} // namespace
} // namespace brenmar::util
