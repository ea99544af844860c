// The progress line as a terminal shows it, redrawn in place by the built program.

#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using brenmar::test::ProcessOptions;

// Runs the program on a pseudo-terminal of 200 columns and copies what it shows to stdout; once the
// output holds argv[1], the terminal is narrowed to 40 columns, so the next draws are shorter.
const char* const NARROWED_TERMINAL = R"(
import os, pty, sys, fcntl, termios, struct, select
narrow_after = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 200, 0, 0))
    os.execv(sys.argv[2], sys.argv[2:])
seen = b''
narrowed = False
while True:
    ready, _, _ = select.select([fd], [], [], 0.05)
    if not ready:
        continue
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    sys.stdout.buffer.write(data)
    seen += data
    if not narrowed and narrow_after in seen:
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 40, 0, 0))
        narrowed = True
sys.stdout.flush()
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) & 255)
)";

// The line a terminal shows after each piece of output that begins with a carriage return and
// the stage: the characters written over what stood there, with ESC [ K clearing to the end and
// other escape sequences taking no room. Trailing spaces are left out.
struct Draw {
    std::string drawn, shown;
};
std::vector<Draw> screen_after_draws(const std::string& output, const std::string& stage) {
    std::vector<Draw> draws;
    std::string line;
    std::size_t col = 0;
    auto trimmed = [](std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
    std::size_t i = 0;
    while (i < output.size()) {
        // One piece: from a carriage return up to the next one.
        std::size_t end = output.find('\r', i + 1);
        if (end == std::string::npos) end = output.size();
        std::string drawn;
        for (std::size_t j = i; j < end; ++j) {
            char c = output[j];
            if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                line.clear();
                col = 0;
            } else if (c == '\x1b' && j + 1 < end && output[j + 1] == '[') {
                std::size_t k = j + 2;
                while (k < end && !(output[k] >= '@' && output[k] <= '~'))
                    ++k;
                if (k < end && output[k] == 'K') line.resize(std::min(line.size(), col));
                j = k;
            } else {
                if (col >= line.size()) line.resize(col + 1, ' ');
                line[col++] = c;
                drawn += c;
            }
        }
        if (output[i] == '\r' && drawn.rfind(stage, 0) == 0) draws.push_back({trimmed(drawn), trimmed(line)});
        i = end;
    }
    return draws;
}

class ProgressOnATerminal : public brenmar::test::InstallerRun {};

// A redraw shorter than the line before it (the terminal was narrowed, so the rate and the time
// left go) leaves nothing of the longer line on screen: with escape sequences it clears to the end,
// on a terminal without them (TERM=dumb) it writes spaces over the rest.
TEST_F(ProgressOnATerminal, AShorterRedrawLeavesNothingOfTheLongerLine) {
    // The game's server jar comes slowly, in pieces over two seconds, so that the line is drawn many
    // times, also after the first second, from which on it shows the rate.
    const std::string jar = world.game_jar("1.20.1", true);
    world.server().handle("/mirror/jars/1.20.1/server.jar", [jar](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            jar.size(), "application/java-archive", [jar](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t piece = std::min<std::size_t>(jar.size() / 20 + 1, jar.size() - offset);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sink.write(jar.data() + offset, piece);
                return true;
            });
    });
    // The game's jar comes with the libraries, in their stage.
    const std::string stage = "Downloading libraries and server jar ";
    for (const char* term : {"dumb", "xterm-256color"}) {
        SCOPED_TRACE(term);
        auto dir = tmp.path() / term;
        std::vector<std::string> args = {"server", "-m", "1.20.1", "-d", dir.string(), "--download-minecraft"};
        ProcessOptions o = options(args);
        o.env.emplace_back("TERM", term);
        o.program = "/usr/bin/python3";
        // Narrowed once a rate is shown (KiB/s for this small jar).
        o.args = {"-c", NARROWED_TERMINAL, "B/s", BRENMAR_BINARY};
        o.args.insert(o.args.end(), args.begin(), args.end());
        auto r = installer(o);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto draws = screen_after_draws(r.out, stage);
        ASSERT_FALSE(draws.empty()) << r.out;
        bool shorter = false;
        std::size_t widest = 0;
        for (const auto& d : draws) {
            EXPECT_EQ(d.shown, d.drawn) << r.out;
            shorter = shorter || d.drawn.size() < widest;
            widest = std::max(widest, d.drawn.size());
        }
        EXPECT_TRUE(shorter) << "no redraw was shorter than the one before: " << r.out;
    }
}

} // namespace
