#include "ui/cli_progress.hpp"

#include "log.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

namespace brenmar::ui::cli {

namespace {

void write_text(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return; // a failed stderr costs the line, nothing else
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

constexpr std::string_view CLEAR = "\r\x1b[K";

} // namespace

ProgressLine::ProgressLine(std::string_view target) {
    if (!::isatty(STDERR_FILENO) || !log::get(target).should_log(spdlog::level::info)) return;
    auto style = log::style();
    colour_ = style == log::Style::Always || style == log::Style::Auto;
    try {
        thread_ = std::thread([this] { draw_loop(); });
    } catch (...) {
        return; // no line then
    }
    net::progress::set_observer(this);
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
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
    if (shown_) write_text(CLEAR);
    shown_ = false;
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
            std::string text = net::progress::describe(*snapshot);
            std::string line(CLEAR);
            line += colour_ ? "\x1b[1m" + text + "\x1b[0m" : text;
            write_text(line);
            shown_ = true;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || !drawing_; });
    }
}

} // namespace brenmar::ui::cli
