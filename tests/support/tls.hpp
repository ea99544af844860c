#pragma once

// HTTPS for tests: a certificate authority and a server certificate for 127.0.0.1 and
// localhost, made once per test process with the openssl command, and an HTTPS server on
// 127.0.0.1 with the same interface as FixtureServer.

#include "support/server.hpp"

#include <filesystem>

namespace brenmar::test {

struct TestPki {
    std::filesystem::path ca_cert;     // PEM; point SSL_CERT_FILE here to trust the server
    std::filesystem::path server_cert; // PEM, signed by the CA, for IP 127.0.0.1 and DNS localhost
    std::filesystem::path server_key;  // PEM
    std::filesystem::path ca_dir;      // a hashed certificate folder holding only the CA (SSL_CERT_DIR)
};

// Made on first use in a temporary folder that lives until the process ends.
// Throws std::runtime_error when openssl fails.
const TestPki& test_pki();

// The FixtureServer over HTTPS, with the certificate of test_pki(); its url() begins "https://".
class TlsFixtureServer : public FixtureServer {
public:
    TlsFixtureServer();
};

} // namespace brenmar::test
