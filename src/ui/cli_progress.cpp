#include "ui/cli_progress.hpp"

#include "log.hpp"
#include "terminal.hpp"
#include "util/fd.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace brenmar::ui::cli {

namespace {

// A failed stderr costs the line, nothing else.
void write_text(std::string_view text) { util::write_all(STDERR_FILENO, text); }

} // namespace

ProgressLine::ProgressLine(std::string_view target) {
    if (!::isatty(STDERR_FILENO) || !log::get(target).should_log(spdlog::level::info)) return;
    bold_ = log::style() != log::Style::Never && !terminal::abilities().bold.empty();
    try {
        thread_ = std::thread([this] { draw_loop(); });
    } catch (...) {
        return; // no line then
    }
    net::progress::set_observer(this);
    log::set_stderr_share(this);
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    log::set_stderr_share(nullptr);
    net::progress::set_observer(nullptr);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ProgressLine::begin(const std::string&) {
    {
        std::lock_guard lock(mutex_);
        drawing_ = true;
    }
    wake_.notify_all();
}

void ProgressLine::end() {
    std::lock_guard lock(mutex_);
    drawing_ = false;
    clear_locked();
}

// The lock is held from the record's start to its end, so no redraw comes in between.
void ProgressLine::hold() {
    mutex_.lock();
    clear_locked();
}

void ProgressLine::release() { mutex_.unlock(); }

void ProgressLine::clear_locked() {
    if (shown_width_ == 0) return;
    const auto& term = terminal::abilities();
    if (term.escapes())
        write_text("\r" + term.clear_to_end);
    else
        write_text("\r" + std::string(shown_width_, ' ') + "\r");
    shown_width_ = 0;
}

void ProgressLine::draw_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || drawing_; });
        if (stop_) return;
        // The snapshot is taken without our lock: the stage's end takes the two the other way round.
        lock.unlock();
        auto snapshot = net::progress::current();
        lock.lock();
        if (drawing_ && snapshot) {
            // The width is read at every redraw, so a resized terminal gets a line that fits at
            // once. The last column stays free: some terminals wrap on reaching it.
            std::string text = net::progress::describe(*snapshot, terminal::width(STDERR_FILENO) - 1);
            const auto& term = terminal::abilities();
            std::string line = "\r";
            if (term.escapes()) {
                line += term.clear_to_end;
                line += bold_ ? term.bold + text + term.plain : text;
            } else {
                // Spaces over what is left of the longer line before.
                line += text;
                if (text.size() < shown_width_) line += std::string(shown_width_ - text.size(), ' ');
            }
            write_text(line);
            shown_width_ = std::max(text.size(), std::size_t{1});
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || !drawing_; });
    }
}

} // namespace brenmar::ui::cli
