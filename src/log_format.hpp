#pragma once

// How a log record is laid out on stderr. For people at a terminal, a record is its message
// alone, a warning starts "warning: " and an error "error: ", as apt and cargo write them; for
// logs, scripts and -v, the full record with its time stamp, level and target.

#include <spdlog/formatter.h>

#include <memory>
#include <optional>
#include <string_view>

namespace brenmar::log {

enum class Format { Human, Full };

// BRENMAR_LOG_FORMAT's value: "human" or "full"; nothing for anything else.
std::optional<Format> parse_format(std::string_view text);

// The layout of this run's records: the one asked for when there is one; otherwise human only on
// a terminal and when the filter is the default one (neither BRENMAR_LOG nor -v asked for more).
struct FormatChoice {
    std::optional<Format> asked; // BRENMAR_LOG_FORMAT
    bool filter_given = false;   // BRENMAR_LOG set, or -v
    bool terminal = false;       // stderr is a terminal
};
Format choose_format(const FormatChoice& choice);

// The formatter of the stderr sink for a layout. Colours, where the sink shows them, mark the
// level: the word before the message in the human layout, the level name in the full one.
std::unique_ptr<spdlog::formatter> make_formatter(Format format);

} // namespace brenmar::log
