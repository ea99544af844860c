#pragma once

// HTTP status codes as the program writes them.

#include "errors.hpp"

#include <string>
#include <string_view>

namespace brenmar::net {

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none here).
std::string status_text(long status);

// The failure of a request the server (host, the last hop) answered with an error status: "HTTP
// status 404 Not Found while fetching URL", then what follows (a redirect note), with its cause.
InstallerError status_failure(long status, const std::string& host, const std::string& shown_url,
                              std::string_view after = {});

} // namespace brenmar::net
