#pragma once

// HTTP status codes as the program writes them.

#include <string>

namespace brenmar::net {

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none here).
std::string status_text(long status);

} // namespace brenmar::net
