/*
 * Holds one process-wide atomic flag, so threads can set, clear and read it without a lock, and
 * builds the matching error.
 */
#include "net/cancel.hpp"

#include <atomic>

namespace brenmar::net {

namespace {
std::atomic<bool> cancelled{false};
} // namespace

void cancel_requests() { cancelled.store(true); }
void allow_requests() { cancelled.store(false); }
bool requests_cancelled() { return cancelled.load(); }

InstallerError cancelled_error() { return InstallerError(std::string(CANCELLED), InstallerError::Kind::Cancelled); }

} // namespace brenmar::net
