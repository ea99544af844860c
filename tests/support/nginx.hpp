#pragma once

// nginx from Debian as the HTTPS and HTTP/2 server of a test (cpp-httplib speaks HTTP/1.1 only):
// started by the test with its own configuration in a temporary folder, on 127.0.0.1 with the
// certificate of test_pki(), passing every request on to an upstream server (a FixtureServer). Its
// access log tells which connection carried each request, over which protocol, and whether the
// connection resumed a TLS session.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace brenmar::test {

class NginxServer {
  public:
    struct Options {
        bool http2 = true; // offered in the TLS handshake (ALPN); else HTTP/1.1 only
        std::string tls_protocols = "TLSv1.2 TLSv1.3";
    };

    // One line of the access log.
    struct Request {
        std::string connection; // nginx's serial number of the connection
        bool session_reused = false;
        std::string protocol; // "HTTP/1.1", "HTTP/2.0"
        std::string path;
    };

    // Starts nginx in front of upstream ("http://127.0.0.1:<port>"); throws std::runtime_error
    // when it does not come up within a few seconds.
    NginxServer(const std::string& upstream, Options options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "https://127.0.0.1:<port>".
    std::string url() const;

    // The requests logged so far, waiting up to `bound` until there are at least `count`.
    std::vector<Request> requests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) const;

  private:
    void start(const std::string& upstream, const Options& options);
    void stop();

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace brenmar::test
