#pragma once

// The servers the program talks to, each overridable from the environment.

#include <string>

namespace brenmar::settings {

// Base URL of the game version manifest mirror, no trailing slash.
// BRENMAR_MANIFEST_URL in the environment overrides the built-in value.
std::string manifest_url();
// Base URL of the loader metadata server, no trailing slash (BRENMAR_META_URL).
std::string meta_url();
// Maven releases URL, ending in "/" (BRENMAR_MAVEN_URL).
std::string maven_url();
// Download page of the companion library mod (build-time only).
std::string companion_url();

// Seconds a request may go without receiving a byte, and may take to connect, before it fails
// (BRENMAR_STALL_SECONDS). 0 means wait forever. Unset, empty or anything but decimal digits
// gives DEFAULT_STALL_SECONDS; a larger number than MAX_STALL_SECONDS counts as that.
inline constexpr long DEFAULT_STALL_SECONDS = 60;
inline constexpr long MAX_STALL_SECONDS = 2'147'483; // what libcurl takes as milliseconds in an int
long stall_seconds();

} // namespace brenmar::settings
