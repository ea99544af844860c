#pragma once

// The program's log: its targets, one a module, and how the log is set up.

#include <spdlog/logger.h>

#include <string>
#include <string_view>

namespace brenmar::log {

// Log targets; every record names the module that writes it.
inline constexpr const char* ROOT = "brenmar_installer";
inline constexpr const char* CLI = "brenmar_installer::ui::cli";
inline constexpr const char* GUI = "brenmar_installer::ui::gui";
inline constexpr const char* CLIENT = "brenmar_installer::actions::client";
inline constexpr const char* MMC_PACK = "brenmar_installer::actions::mmc_pack";
inline constexpr const char* SERVER = "brenmar_installer::actions::server";
inline constexpr const char* NET = "brenmar_installer::net";

// Whether stderr gets colour: BRENMAR_LOG_STYLE "always" or "never"; otherwise a non-empty NO_COLOR
// means never, and else it depends on the terminal.
enum class Style { Auto, Always, Never };
Style style();

// Sets up the stderr sink from BRENMAR_LOG (filter), BRENMAR_LOG_STYLE (auto, always, never) and
// BRENMAR_LOG_FORMAT (human, full; see log_format.hpp). Safe to call more than once; get() calls it
// on first use.
void init();

// The command line's -q/-v, before init(): their filter ("warn", "debug") takes the place of
// BRENMAR_LOG's, and -v (verbose) asks for full records as a filter of the user's own does.
void set_command_line_filter(std::string filter, bool verbose);

// Something else drawn on stderr between records, such as a progress line, that no record may be
// written into: hold() clears it and draws nothing more until release(), which may draw it again.
// Called around each record, on the thread that logs; neither may log.
class StderrShare {
  public:
    virtual ~StderrShare() = default;
    virtual void hold() = 0;
    virtual void release() = 0;
};

// Installs the share (nullptr removes it); returns once no record is being written around the
// one it replaces.
void set_stderr_share(StderrShare* share);

// Ends the log: no record is written from now on, from any thread, so that a line written next
// (the error that ends a failed run) is the last. Returns once no record is being written.
void end();

// The logger for a target, created on first use with the level the filter gives it.
spdlog::logger& get(std::string_view target);

// The level a filter text gives a target: the most specific matching directive wins;
// "target=level" covers the target and every "target::..." below it; a bare level covers all.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

} // namespace brenmar::log
