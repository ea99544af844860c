#pragma once

// HTTPS for tests: a certificate authority and server certificates signed by it, made once per
// test process with the openssl command, and an HTTPS server on 127.0.0.1 with the same
// interface as FixtureServer.

#include "support/server.hpp"

#include <filesystem>

namespace brenmar::test {

struct TestPki {
    std::filesystem::path ca_cert;           // PEM; point SSL_CERT_FILE here to trust the server
    std::filesystem::path server_cert;       // PEM, signed by the CA, for IP 127.0.0.1 and DNS localhost
    std::filesystem::path server_key;        // PEM
    std::filesystem::path name_only_cert;    // PEM, signed by the CA, for DNS localhost only: not for 127.0.0.1
    std::filesystem::path name_only_key;     // PEM
    std::filesystem::path ca_dir;            // a hashed certificate folder holding only the CA (SSL_CERT_DIR)
    std::filesystem::path intermediate_cert; // PEM, an intermediate CA signed by the CA
    std::filesystem::path chained_cert;      // PEM, for IP 127.0.0.1, signed by the intermediate; the
                                             // intermediate follows it, as servers send their chain
    std::filesystem::path chained_key;       // PEM
    std::filesystem::path other_ca_cert;     // PEM, a CA that signed none of these
};

// Made on first use in a temporary folder that lives until the process ends.
// Throws std::runtime_error when openssl fails.
const TestPki& test_pki();

// The FixtureServer over HTTPS, with the server certificate of test_pki() unless given another;
// its url() begins "https://".
class TlsFixtureServer : public FixtureServer {
  public:
    TlsFixtureServer();
    TlsFixtureServer(const std::filesystem::path& cert, const std::filesystem::path& key);
};

} // namespace brenmar::test
