/*
 * Lays out log records in one of two ways: a short human line, or a full one with time, level and
 * target. choose_format() settles which from what was asked and where stderr goes, and
 * make_formatter() builds the spdlog formatter for it. Both layouts pass the message through
 * append_message(), so control characters are written out in either.
 */
#include "log_format.hpp"

#include "text.hpp"

#include <spdlog/pattern_formatter.h>

#include <string>

namespace brenmar::log {

namespace {

// The word a record of this level starts with in the human layout; none for info.
std::string_view human_prefix(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "trace";
    case spdlog::level::debug:
        return "debug";
    case spdlog::level::warn:
        return "warning";
    case spdlog::level::err:
    case spdlog::level::critical:
        return "error";
    default:
        return {};
    }
}

// A record's message with its control characters written out (text::printable): records quote
// ids, versions, paths and URLs from servers and files, which must not act on the terminal.
void append_message(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    std::string_view message(msg.payload.data(), msg.payload.size());
    if (!text::has_control(message)) {
        dest.append(message.data(), message.data() + message.size());
        return;
    }
    // Kept in a named string because dest copies from its buffer in the next statement.
    const std::string shown = text::printable(message);
    dest.append(shown.data(), shown.data() + shown.size());
}

// The message in the full layout's pattern ("%*").
class PrintableMessage final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        append_message(msg, dest);
    }
    // spdlog clones a pattern formatter together with its custom flags, so the flag has to be able
    // to copy itself; it has no state to carry over.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PrintableMessage>(); }
};

// A warning reads "warning: text", while an info record is the text alone.
class HumanFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::string_view prefix = human_prefix(msg.level);
        if (!prefix.empty()) {
            // Offsets into dest between which the sink puts its colour: for "warning" at the start
            // of an empty buffer, 0 to 7, so the colon and the message stay plain.
            msg.color_range_start = dest.size();
            dest.append(prefix.data(), prefix.data() + prefix.size());
            msg.color_range_end = dest.size();
            const std::string_view colon = ": ";
            dest.append(colon.data(), colon.data() + colon.size());
        }
        append_message(msg, dest);
        // spdlog adds no line end to the output of a formatter of one's own.
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<HumanFormatter>(); }
};

} // namespace

// The match is exact, so "Human" gives nullopt, and the choice is then made as if nothing had been
// asked.
std::optional<Format> parse_format(std::string_view text) {
    if (text == "human") return Format::Human;
    if (text == "full") return Format::Full;
    return std::nullopt;
}

// An explicit request wins. Otherwise the human layout needs both a terminal and no filter given;
// output to a pipe or a file is full.
Format choose_format(const FormatChoice& choice) {
    if (choice.asked) return *choice.asked;
    return choice.terminal && !choice.filter_given ? Format::Human : Format::Full;
}

std::unique_ptr<spdlog::formatter> make_formatter(Format format) {
    if (format == Format::Human) return std::make_unique<HumanFormatter>();
    // UTC, because the pattern ends the time with a literal Z.
    auto full = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag is added first, since set_pattern compiles the pattern with the flags known by
    // then. "%^" and "%$" limit the colour to the level.
    full->add_flag<PrintableMessage>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %*");
    return full;
}

} // namespace brenmar::log
