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

// Sets up the stderr sink from BRENMAR_LOG (filter) and BRENMAR_LOG_STYLE (auto, always, never).
// Safe to call more than once; get() calls it on first use.
void init();

// The logger for a target, created on first use with the level the filter gives it.
spdlog::logger& get(std::string_view target);

// The level a filter text gives a target: the most specific matching directive wins;
// "target=level" covers the target and every "target::..." below it; a bare level covers all.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

} // namespace brenmar::log
