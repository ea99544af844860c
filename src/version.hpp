#pragma once

// The program's version.

namespace brenmar {

// The program version: banner, window title, --version and the user agent. It is the project's
// version in CMakeLists.txt.
inline constexpr const char* VERSION = BRENMAR_VERSION;

} // namespace brenmar
