#include "log.hpp"

#include "terminal.hpp"
#include "util/env.hpp"
#include "util/immortal.hpp"
#include "util/string.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace brenmar::log {

namespace {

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

bool covers(std::string_view directive_target, std::string_view target) {
    if (directive_target.empty()) return true;
    if (target.substr(0, directive_target.size()) != directive_target) return false;
    return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

// The stderr sink, with the line guard told before each line.
class GuardedSink final : public spdlog::sinks::sink {
  public:
    explicit GuardedSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(mutex_);
        if (guard_) guard_->clear_for_line();
        inner_->log(msg);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }
    void set_guard(LineGuard* guard) {
        std::lock_guard lock(mutex_);
        guard_ = guard;
    }

  private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
    std::mutex mutex_; // held while a line is written
    LineGuard* guard_ = nullptr;
};

struct State {
    std::mutex mutex;
    std::string filter;
    std::shared_ptr<GuardedSink> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool ready = false;
};

State& state() { return util::immortal<State>(); }

} // namespace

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

void init_locked(State& s) {
    if (s.ready) return;
    s.filter = util::env_exact("BRENMAR_LOG").value_or("brenmar_installer=info");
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
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %v",
                                                                    spdlog::pattern_time_type::utc));
    s.sink = std::make_shared<GuardedSink>(std::move(sink));
    s.ready = true;
}

} // namespace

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

void set_line_guard(LineGuard* guard) {
    auto& s = state();
    std::shared_ptr<GuardedSink> sink;
    {
        std::lock_guard lock(s.mutex);
        init_locked(s);
        sink = s.sink;
    }
    sink->set_guard(guard);
}

spdlog::logger& get(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    init_locked(s);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return *it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    logger->set_level(level_for(s.filter, target));
    logger->flush_on(spdlog::level::trace);
    auto& ref = *logger;
    s.loggers.emplace(std::string(target), std::move(logger));
    return ref;
}

} // namespace brenmar::log
