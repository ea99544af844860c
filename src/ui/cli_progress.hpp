#pragma once

// The command line's progress line on a terminal.

#include "log.hpp"
#include "net/progress.hpp"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace brenmar::ui::cli {

// The command line's progress line: one line on stderr, redrawn in place at most 10 times a
// second while a download stage runs, and cleared when it ends, before the next log line. Only on
// a terminal, and only when the action's log target shows info; otherwise it does nothing. The
// line fits the terminal's width as it is at each redraw; a terminal without escape sequences
// (TERM=dumb, or one terminfo does not know) gets it redrawn with carriage returns and spaces.
// A record logged meanwhile, from any thread, clears the line first and is drawn over by the next
// redraw, never mixed into it.
class ProgressLine final : public net::progress::Observer, public log::StderrShare {
  public:
    explicit ProgressLine(std::string_view target);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void begin(const std::string& stage) override;
    void end() override;
    void hold() override;
    void release() override;

  private:
    void draw_loop();
    void clear_locked();

    bool bold_ = false;
    std::size_t shown_width_ = 0; // characters of the line on screen
    std::mutex mutex_;            // held while the line is written
    std::condition_variable wake_;
    bool drawing_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace brenmar::ui::cli
