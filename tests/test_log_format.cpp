#include "log_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenmar::log {
namespace {

// The human layout: the message as it is, a word before it for the levels other than info, and
// only that word in colour.
TEST(LogFormatTest, HumanRecordsAreTheirMessageWithOnlyTheLevelWordColoured) {
    struct Case {
        spdlog::level::level_enum level;
        std::string line, coloured;
    };
    const Case cases[] = {
        {spdlog::level::info, "Installing libraries\n", ""},
        {spdlog::level::warn, "warning: Installing libraries\n", "warning"},
        {spdlog::level::err, "error: Installing libraries\n", "error"},
        {spdlog::level::debug, "debug: Installing libraries\n", "debug"},
    };
    auto formatter = make_formatter(Format::Human);
    for (const auto& c : cases) {
        spdlog::details::log_msg msg("brenmar_installer::actions::server", c.level, "Installing libraries");
        spdlog::memory_buf_t out;
        formatter->clone()->format(msg, out);
        const std::string line(out.data(), out.size());
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start), c.coloured);
    }
    // The full layout keeps the time stamp, the level and the target.
    spdlog::details::log_msg msg("brenmar_installer::actions::server", spdlog::level::warn, "x");
    spdlog::memory_buf_t out;
    make_formatter(Format::Full)->format(msg, out);
    EXPECT_TRUE(std::string(out.data(), out.size()).ends_with("Z warning brenmar_installer::actions::server] x\n"))
        << std::string(out.data(), out.size());
}

} // namespace
} // namespace brenmar::log
