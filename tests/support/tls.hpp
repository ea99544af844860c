#pragma once

// HTTPS for tests: a certificate authority and a server certificate for 127.0.0.1 and
// localhost, made once per test process with the openssl command, and an HTTPS server on
// 127.0.0.1 with the same interface as FixtureServer.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

class TlsFixtureServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Serves with the certificate of test_pki().
    TlsFixtureServer();
    ~TlsFixtureServer();
    TlsFixtureServer(const TlsFixtureServer&) = delete;
    TlsFixtureServer& operator=(const TlsFixtureServer&) = delete;

    // "https://127.0.0.1:<port>", no trailing slash.
    std::string url() const;
    int port() const { return port_; }

    void serve(const std::string& path, std::string body, std::string content_type = "application/json",
               int status = 200);
    void handle(const std::string& path, Handler handler);
    std::vector<std::string> requests() const;

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> requests_;
};

} // namespace brenmar::test
