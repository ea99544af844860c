#pragma once

// The share handle of the process: one DNS cache and one TLS session cache for every transfer, so
// that a connection to a host after the first resumes its TLS session instead of a full handshake.

#include <curl/curl.h>

namespace brenmar::net {

// Made on first use; never cleaned up (see util/immortal.hpp). Ends the process through
// fatal_client_error when libcurl cannot make it.
CURLSH* shared_data();

} // namespace brenmar::net
