#include "actions/clipboard.hpp"
#include "errors.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/xvfb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace brenmar::actions::clipboard {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::Xvfb;
using ::testing::HasSubstr;

class ClipboardTest : public ::testing::Test {
  protected:
    // Must stay first: members are built in declaration order, and display takes its value from x.
    Xvfb x;
    ScopedEnv display{"DISPLAY", x.display().c_str()};
    ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
};

// What another client reads from the clipboard once our call has returned: our side holds
// nothing, the helper serves it.
std::string read_clipboard() {
    auto result = test::run_tool({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
}

TEST_F(ClipboardTest, TextStaysAvailableFromTheHelper) {
    const std::string texts[] = {
        "/home/user/instances/Brenmar-1.20.1.zip", "/home/j\xC3\xBCrgen/\xE2\x82\xAC \xF0\x9F\x98\x80/Brenmar-b1.7.3",
        std::string(300000, 'p'), // more than a pipe holds at once
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        set_text(text);
        EXPECT_EQ(read_clipboard(), text);
    }
}

// On a loaded machine the helper's background child, which takes the selection, may run well
// after the process we started has exited. The text is there for a paste all the same once
// set_text returns, whether the clipboard had an owner before or not.
TEST_F(ClipboardTest, AHelperWhoseChildIsLateStillHasTheClipboardOnReturn) {
    const std::string texts[] = {"/home/user/instances/first.zip", "/home/user/instances/second.zip"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        {
            ScopedEnv preload("LD_PRELOAD", BRENMAR_SLOW_FORK);
            ScopedEnv delay("SLOW_FORK_CHILD_MS", "400");
            set_text(text);
        }
        EXPECT_EQ(read_clipboard(), text);
    }
}

TEST_F(ClipboardTest, NoUsableHelperIsAnError) {
    TempDir empty;
    struct Case {
        const char* display;
        const char* path;
        const char* detail;
    };
    // An empty DISPLAY must give the same error as an unset one. The last case has a working
    // display, but PATH names an empty directory, so the helper cannot be found.
    const Case cases[] = {
        {nullptr, nullptr, "DISPLAY"},
        {":4711", nullptr, "xclip"}, // nothing listens there
        {"", nullptr, "DISPLAY"},
        {x.display().c_str(), empty.path().c_str(), "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        ScopedEnv d("DISPLAY", c.display);
        // Optional, so PATH changes only for a case that gives one.
        std::optional<ScopedEnv> p;
        if (c.path) p.emplace("PATH", c.path);
        try {
            set_text("x");
            FAIL() << "no error";
        } catch (const InstallerError& e) {
            EXPECT_THAT(e.message, HasSubstr(c.detail));
        }
    }
}

} // namespace
} // namespace brenmar::actions::clipboard
