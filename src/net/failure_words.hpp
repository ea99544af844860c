#pragma once

// The words of a failed request, cause first and said once ("could not connect to 127.0.0.1:9
// (connection refused)"), and what libcurl's code says of its cause; the transfer adds the URL.

#include "errors.hpp"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace brenmar::net {

// What libcurl tells of a failed request.
struct CurlFailure {
    CURLcode code;
    std::string_view reason;   // libcurl's text for the code ("Couldn't connect to server")
    std::string_view detail;   // its error buffer, which may end with the code's text again
    long os_errno = 0;         // the system's error number, 0 for none
    std::string effective_url; // where the request went last
    std::string host;          // its host and port, as the cause names it (empty: not known)
};

// The failure in a few words, without the URL: the cause first, libcurl's detail only where it
// adds to it, the system's reason in words.
std::string failure_words(const CurlFailure& failure);

// The cause's kind that a curl code tells.
InstallerError::Cause::Kind cause_of(CURLcode code);

// Whether a curl code means the server was not reached: refused, not resolved, no answer in time.
bool unreachable(CURLcode code);

} // namespace brenmar::net
