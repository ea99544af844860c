#pragma once

// The parts of a failed request's message that code reads back: the transfer writes
// "error sending request for url (URL): [N] reason", "...(URL): no connection to HOST within N s"
// or "...(URL): no data from HOST for N s", each perhaps followed by " (redirected to URL)", and
// the front ends' hints look for these parts to tell the user what to try.

#include <string_view>

namespace brenmar::net::request_error {

inline constexpr std::string_view FAILED = "error sending request for url (";
// What follows the URL, then "[N]" (the curl code) or one of the stall texts.
inline constexpr std::string_view AFTER_URL = "): ";
inline constexpr std::string_view NO_CONNECTION = "no connection to ";
inline constexpr std::string_view NO_DATA = "no data from ";
inline constexpr std::string_view REDIRECTED = " (redirected to ";

} // namespace brenmar::net::request_error
