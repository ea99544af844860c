#pragma once

// What every TLS connection is set up with beyond libcurl's own options, through libcurl's
// callback for the TLS context of each new connection: the trust store read once per process
// (trust.hpp), and a session of its own to resume with.
//
// libcurl keeps one TLS session per host, which every new connection to the host resumes with
// until a newer one arrives. The TLS library marks the session it resumed with as spent: under
// TLS 1.3 at the end of every resumed handshake (tickets are meant for one use), under TLS 1.2
// when the server renews its ticket. The mark is on the one session libcurl shares, so a
// connection that starts between another one's resumed handshake and that one's new session
// finds a spent session and does a full handshake; of a set of connections opened at once on
// several threads, often half. Here each connection resumes with a copy, and only the copy is
// spent; libcurl still replaces the shared one with every new session a server sends.

#include <curl/curl.h>
#include <openssl/types.h>

namespace brenmar::net::tls {

// Whether libcurl's TLS library is OpenSSL 3, which everything here needs.
bool is_openssl();

// Sets the TLS context callback of easy: each of its connections gets its own copy of the
// session it resumes with and, when store is not null, verifies against store instead of what
// libcurl reads itself. Does nothing unless is_openssl(); returns libcurl's code for the setting.
CURLcode set_up(CURL* easy, X509_STORE* store);

} // namespace brenmar::net::tls
