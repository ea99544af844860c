#pragma once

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

} // namespace brenmar::settings
