#pragma once

// An HTTP server on 127.0.0.1 for tests: fixed bodies by path, custom handlers, and a
// record of every request path in arrival order.

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenmar::test {

class FixtureServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // threads: requests answered at once; more wait for a free thread.
    explicit FixtureServer(std::size_t threads = 32);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // "http://127.0.0.1:<port>" (https for a TLS server), no trailing slash.
    std::string url() const;
    int port() const { return port_; }

    // Answers GET path with body (status 200 unless given).
    void serve(const std::string& path, std::string body, std::string content_type = "application/json",
               int status = 200);
    // Answers GET path with a handler of its own.
    void handle(const std::string& path, Handler handler);

    // Paths of the requests received so far, in arrival order.
    std::vector<std::string> requests() const;
    void clear_requests();

    httplib::Server& raw() { return *server_; }

  protected:
    // Serves through the given server (plain or TLS) under the given URL scheme.
    FixtureServer(std::unique_ptr<httplib::Server> server, std::string scheme, std::size_t threads = 32);

  private:
    void dispatch(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::string> requests_;
};

} // namespace brenmar::test
