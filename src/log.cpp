/*
 * Sets up the program's log on stderr and hands out one spdlog logger for each target. The first
 * call that needs the log reads the environment and builds a single sink, which the loggers share;
 * a logger's level is worked out from the filter text when it is created. Two locks are in play:
 * the state's guards setup and the table of loggers, the sink's covers the writing of a record,
 * and no function here takes the second while holding the first. The command line's filter must be
 * set before that first call to have an effect.
 */
#include "log.hpp"

#include "log_format.hpp"
#include "terminal.hpp"
#include "util/env.hpp"
#include "util/immortal.hpp"
#include "util/string.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace brenmar::log {

namespace {

// Case does not matter: "WARN" and "Warning" both give warn. Other words, "critical" and the empty
// text among them, give nullopt.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static const std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    const std::string lower = util::ascii_lower(std::string(text));
    for (auto& [name, level] : levels)
        if (lower == name) return level;
    if (lower == "warning") return spdlog::level::warn;
    return std::nullopt;
}

// Matches whole "::" segments only: "brenmar_installer::net" covers itself and
// "brenmar_installer::net::x", but not "brenmar_installer::network". An empty directive target
// covers everything.
bool covers(std::string_view directive_target, std::string_view target) {
    if (directive_target.empty()) return true;
    if (target.substr(0, directive_target.size()) != directive_target) return false;
    return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

// The stderr sink, with whatever else shares stderr held off while a record is written.
class StderrSink final : public spdlog::sinks::sink {
  public:
    explicit StderrSink(spdlog::color_mode mode) : inner_(mode) {}
    // The lock spans hold(), the write and release(), so that set_share() and end() wait for a
    // record in progress. It is not recursive: a share that logged from hold() or release() would
    // lock it again on the same thread.
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        if (share_) share_->hold();
        inner_.log(msg);
        if (share_) share_->release();
    }
    void flush() override { inner_.flush(); }
    void set_pattern(const std::string& pattern) override { inner_.set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_.set_formatter(std::move(formatter));
    }
    // Once this returns, the former share is no longer called, so its owner may destroy it.
    void set_share(StderrShare* share) {
        std::lock_guard lock(mutex_);
        share_ = share;
    }
    // Nothing clears the flag again; later records are dropped before the share is touched.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

  private:
    std::mutex mutex_;
    bool ended_ = false;
    StderrShare* share_ = nullptr;
    spdlog::sinks::stderr_color_sink_mt inner_;
};

struct State {
    std::mutex mutex;
    std::string filter;
    // From -q/-v, over BRENMAR_LOG.
    std::optional<std::string> command_line_filter;
    bool verbose = false;
    std::shared_ptr<StderrSink> sink;
    // Entries are never removed, so the references get() returns stay valid. std::less<> allows a
    // lookup by string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool ready = false;
};

State& state() { return util::immortal<State>(); }

} // namespace

// BRENMAR_LOG_STYLE is looked at first, so "always" wins over NO_COLOR. Another value, "auto"
// included, counts as if it were not set.
Style style() {
    if (auto v = util::env("BRENMAR_LOG_STYLE")) {
        if (*v == "always") return Style::Always;
        if (*v == "never") return Style::Never;
    }
    // The common convention: any non-empty NO_COLOR turns colour off.
    if (util::env("NO_COLOR")) return Style::Never;
    return Style::Auto;
}

namespace {

// The caller holds s.mutex. Work is done only the first time, so later changes to the environment
// or the command line's filter are not seen.
void init_locked(State& s) {
    if (s.ready) return;
    const auto env_filter = util::env_exact("BRENMAR_LOG");
    // The command line comes first, then BRENMAR_LOG, then a default that shows info and above for
    // the program's own targets and turns others off.
    s.filter = s.command_line_filter.value_or(std::string(env_filter.value_or("brenmar_installer=info")));
    auto mode = spdlog::color_mode::automatic;
    switch (style()) {
    case Style::Always:
        mode = spdlog::color_mode::always;
        break;
    case Style::Never:
        mode = spdlog::color_mode::never;
        break;
    // A terminal that takes no escape sequences gets no colours either, whatever else the
    // environment says (COLORTERM).
    case Style::Auto:
        if (!terminal::abilities().escapes()) mode = spdlog::color_mode::never;
        break;
    }
    auto sink = std::make_shared<StderrSink>(mode);
    FormatChoice choice;
    if (auto asked = util::env("BRENMAR_LOG_FORMAT")) choice.asked = parse_format(*asked);
    // Only verbose counts here, not a command line filter as such: a "warn" filter without verbose
    // keeps the human layout on a terminal.
    choice.filter_given = env_filter.has_value() || s.verbose;
    choice.terminal = ::isatty(STDERR_FILENO) == 1;
    sink->set_formatter(make_formatter(choose_format(choice)));
    s.sink = std::move(sink);
    // Set last, so that an exception during setup lets the next call try again.
    s.ready = true;
}

} // namespace

// For "info,brenmar_installer::net=debug" the target brenmar_installer::net first gets info with a
// length of 0, then debug with a length of 22; brenmar_installer::ui::cli keeps info. A directive
// whose level is not known is skipped, and a target that none covers is off.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
    std::optional<spdlog::level::level_enum> best;
    std::size_t best_len = 0;
    while (true) {
        auto comma = filter.find(',');
        std::string_view directive = util::trim(filter.substr(0, comma));
        if (!directive.empty()) {
            std::string_view dtarget, dlevel;
            auto eq = directive.find('=');
            if (eq == std::string_view::npos) {
                // A bare word is a level for everything, or else a target enabled at every level.
                if (parse_level(directive))
                    dlevel = directive;
                else
                    dtarget = directive, dlevel = "trace";
            } else {
                dtarget = util::trim(directive.substr(0, eq));
                dlevel = util::trim(directive.substr(eq + 1));
            }
            auto level = parse_level(dlevel);
            // The longest matching target is the most specific; among equals the later one wins.
            if (level && covers(dtarget, target) && (!best || dtarget.size() >= best_len)) {
                best = level;
                best_len = dtarget.size();
            }
        }
        // Tested before remove_prefix: npos + 1 wraps to 0, which would leave the filter as it is
        // and loop forever.
        if (comma == std::string_view::npos) break;
        filter.remove_prefix(comma + 1);
    }
    return best.value_or(spdlog::level::off);
}

void init() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    init_locked(s);
}

void set_command_line_filter(std::string filter, bool verbose) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.command_line_filter = std::move(filter);
    s.verbose = verbose;
}

// The state's lock is given up before the sink's is taken, so waiting for a slow record does not
// block other threads in get() on this call's account.
void set_stderr_share(StderrShare* share) {
    std::shared_ptr<StderrSink> sink;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        init_locked(s);
        sink = s.sink;
    }
    sink->set_share(share);
}

// Sets the log up if need be, so that there is a sink to end; loggers created later share it and
// stay silent too.
void end() {
    std::shared_ptr<StderrSink> sink;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        init_locked(s);
        sink = s.sink;
    }
    sink->end();
}

spdlog::logger& get(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    init_locked(s);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return *it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    // Fixed at creation; the filter is not consulted again for this logger.
    logger->set_level(level_for(s.filter, target));
    // Trace is the lowest level, so each record that passes the filter is flushed at once.
    logger->flush_on(spdlog::level::trace);
    // Taken before the pointer is moved into the map; the logger itself does not move.
    auto& ref = *logger;
    s.loggers.emplace(std::string(target), std::move(logger));
    return ref;
}

} // namespace brenmar::log
