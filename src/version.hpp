#pragma once

namespace brenmar {

// The program version: banner, window title, --version and the user agent.
inline constexpr const char* VERSION = "0.1.10";

} // namespace brenmar
