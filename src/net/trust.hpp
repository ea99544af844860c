#pragma once

// The certificates TLS connections are verified against, read once per process.
//
// Left to itself, libcurl reads its CA file into a fresh store for every connection whenever a CA
// folder is configured too, which Debian's libcurl always has: with the system's bundle of about
// 150 certificates that costs some 20 ms of CPU per connection, seconds for a set of downloads
// over HTTP/1.1. Here the file and the folder are read into one store the first time, and every
// later connection with the same trust settings is handed that store.

#include <curl/curl.h>
#include <openssl/types.h>

namespace brenmar::net::trust {

// The shared store for ca_file and ca_dir (SSL_CERT_FILE and SSL_CERT_DIR; null for libcurl's
// built-in file and folder, which are read from `easy`), or null when it cannot serve them:
// libcurl is not built with OpenSSL 3, the files do not load (libcurl then reports that itself
// when it reads them), or the process already shares a store for other trust settings. A request
// verifies against the store through tls::set_up, with libcurl's file and folder unset.
X509_STORE* shared_store(CURL* easy, const char* ca_file, const char* ca_dir);

// Reads the CA file of the first HTTPS request ahead of it, on this thread, before libcurl is
// loaded (while it is being loaded on another): SSL_CERT_FILE, or else OpenSSL's default file,
// which on Debian is libcurl's built-in one under another name. shared_store() takes what was read
// when its file is the same file (the folder is added then), and reads anew otherwise.
void read_ahead();

} // namespace brenmar::net::trust
