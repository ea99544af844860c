#include "log.hpp"
#include "support/process.hpp"
#include "version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenmar::log {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LogFilterTest, LevelForTarget) {
    using L = spdlog::level::level_enum;
    const std::string root = "brenmar_installer";
    const std::string cli = "brenmar_installer::ui::cli";
    const std::string client = "brenmar_installer::actions::client";
    struct Case {
        std::string filter, target;
        L level;
    } cases[] = {
        // The default filter covers the root and everything below it, and nothing else.
        {"brenmar_installer=info", root, L::info},
        {"brenmar_installer=info", client, L::info},
        {"brenmar_installer=info", "brenmar_installer_other", L::off},
        {"brenmar_installer=info", "brenmar_install", L::off},
        {"brenmar_installer=info", "hyper::client", L::off},
        // A bare level applies to every target.
        {"warn", cli, L::warn},
        {"debug", "anything", L::debug},
        {"WARN", root, L::warn},
        // The most specific directive wins, wherever it stands.
        {"brenmar_installer=info,brenmar_installer::ui=debug", cli, L::debug},
        {"brenmar_installer::ui=debug,brenmar_installer=info", cli, L::debug},
        {"brenmar_installer::ui=debug,brenmar_installer=info", client, L::info},
        {"debug,brenmar_installer::actions=error", client, L::err},
        {"debug,brenmar_installer::actions=error", cli, L::debug},
        // "target::prefix" must end at a "::" boundary.
        {"brenmar_installer::ui::c=trace,brenmar_installer=warn", cli, L::warn},
        {"brenmar_installer::ui::cli=trace", cli, L::trace},
        // A target without a level enables it fully; blanks around directives are ignored.
        {"brenmar_installer", client, L::trace},
        {" brenmar_installer = error , warn ", client, L::err},
        {"brenmar_installer=off", root, L::off},
        // Two directives for the same target: the later one wins.
        {"brenmar_installer=debug,brenmar_installer=error", client, L::err},
        {"brenmar_installer=error,brenmar_installer=debug", client, L::debug},
        {"warn,error", cli, L::err},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_for(c.filter, c.target), c.level) << "filter \"" << c.filter << "\", target " << c.target;
}

// The real binary: the banner is an info record of the root target, shown by default and
// hidden by a stricter filter.
TEST(LogFilterTest, BannerFollowsTheFilter) {
    const std::string banner = std::string("Brenmar Installer v") + brenmar::VERSION;
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        bool shown;
        bool coloured;
    } cases[] = {
        {{{"BRENMAR_LOG", std::nullopt}, {"BRENMAR_LOG_STYLE", std::nullopt}}, true, false},
        {{{"BRENMAR_LOG", "warn"}}, false, false},
        {{{"BRENMAR_LOG", "brenmar_installer=warn"}}, false, false},
        {{{"BRENMAR_LOG", "warn,brenmar_installer=info"}}, true, false},
        {{{"BRENMAR_LOG", std::nullopt}, {"BRENMAR_LOG_STYLE", "always"}}, true, true},
        {{{"BRENMAR_LOG", std::nullopt}, {"BRENMAR_LOG_STYLE", "never"}}, true, false},
    };
    for (const auto& c : cases) {
        std::string label;
        for (auto& [name, value] : c.env)
            label += name + "=" + value.value_or("(unset)") + " ";
        test::ProcessOptions options;
        options.args = {"--version"};
        options.env = c.env;
        auto r = test::run_process(options);
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_THAT(r.out, HasSubstr(brenmar::VERSION)) << label;
        if (!c.shown) {
            EXPECT_EQ(r.err, "") << label;
            continue;
        }
        EXPECT_THAT(r.err, HasSubstr(banner)) << label;
        EXPECT_THAT(r.err, HasSubstr("info")) << label;
        EXPECT_THAT(r.err, HasSubstr("brenmar_installer]")) << label;
        EXPECT_EQ(r.err.find('\x1b') != std::string::npos, c.coloured) << label << r.err;
    }
}

} // namespace
} // namespace brenmar::log
