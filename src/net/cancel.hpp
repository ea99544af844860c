#pragma once

// Cancelling an installation from the window: every transfer in flight fails at once, and so does
// every request started until the next installation clears the mark. The action then unwinds as it
// does for any failure, and its temporary files are removed on the way.

#include "errors.hpp"

#include <string_view>

namespace brenmar::net {

// The message every cancelled request fails with.
inline constexpr std::string_view CANCELLED = "Installation cancelled";

// The error every cancelled request fails with: CANCELLED, of kind Cancelled.
InstallerError cancelled_error();

// Fails the transfers in flight and refuses new ones with CANCELLED.
void cancel_requests();
// Lets requests through again (at the start of the next installation).
void allow_requests();
// True between cancel_requests() and allow_requests().
bool requests_cancelled();

} // namespace brenmar::net
