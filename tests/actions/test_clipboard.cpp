#include "actions/clipboard.hpp"
#include "actions/tool.hpp"
#include "errors.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

extern char** environ;

namespace brenmar::actions::clipboard {
namespace {

using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;

// A private X server on a display number it picks itself (-displayfd reports it once the server
// accepts connections).
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb reported no display");
        display_ = ":" + number;
    }
    ~Xvfb() {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

class ClipboardTest : public ::testing::Test {
protected:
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
        "/home/user/instances/Brenmar-1.20.1.zip",
        "/home/j\xC3\xBCrgen/\xE2\x82\xAC \xF0\x9F\x98\x80/Brenmar-b1.7.3",
        std::string(300000, 'p'),  // more than a pipe holds at once
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        set_text(text);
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
    const Case cases[] = {
        {nullptr, nullptr, "DISPLAY"},
        {":4711", nullptr, "xclip"},          // nothing listens there
        {"", nullptr, "DISPLAY"},
        {x.display().c_str(), empty.path().c_str(), "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        ScopedEnv d("DISPLAY", c.display);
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
