#pragma once

// The certificates TLS connections are verified against, read once per process.
//
// Left to itself, libcurl reads its CA file into a fresh store for every connection whenever a CA
// folder is configured too, which Debian's libcurl always has: with the system's bundle of about
// 150 certificates that costs some 20 ms of CPU per connection, seconds for a set of downloads
// over HTTP/1.1. Here the file and the folder are read into one store the first time, and every
// later connection with the same trust settings is handed that store.

#include <curl/curl.h>

namespace brenmar::net::trust {

// Sets up `easy` to verify against the shared store of ca_file and ca_dir (SSL_CERT_FILE and
// SSL_CERT_DIR; null for libcurl's built-in file and folder) and returns true. Returns false,
// having changed nothing, when that store cannot serve it: libcurl is not built with OpenSSL, the
// files do not load (libcurl then reports that itself), or the process already shares a store
// for other trust settings. The caller then sets the file and folder on the handle as usual, and
// the different settings keep such connections and TLS sessions apart from the shared ones.
bool use_shared_store(CURL* easy, const char* ca_file, const char* ca_dir);

} // namespace brenmar::net::trust
