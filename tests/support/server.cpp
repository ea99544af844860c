#include "support/server.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace brenmar::test {

FixtureServer::FixtureServer(std::size_t threads)
    : FixtureServer(std::make_unique<httplib::Server>(), "http", threads) {}

FixtureServer::FixtureServer(std::unique_ptr<httplib::Server> server, std::string scheme, std::size_t threads)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // One request per connection, announced with "Connection: close". A server that kept idle
    // connections open would hold up every test's teardown, and one that closed them silently
    // would race the client reusing them ("Empty reply from server").
    // The time-out is also how long a fresh connection may take to send its request: with 0, a
    // connection whose request is a moment late (a loaded machine) is closed unanswered.
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(5);
    // Headers and body go out in separate writes; without this the body waits for the
    // client's delayed acknowledgement of the headers.
    server_->set_tcp_nodelay(true);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
    // httplib listens with a backlog of 5; a set of downloads opens more connections than that
    // at once, and a dropped connection attempt is only retried a second later.
    auto listen_fd = std::make_shared<int>(-1);
    server_->set_socket_options([listen_fd](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listen_fd = sock;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ > 0 && *listen_fd >= 0) ::listen(*listen_fd, 1024);
    if (port_ <= 0) throw std::runtime_error("fixture server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            server_->stop();
            thread_.join();
            throw std::runtime_error("fixture server: not listening on 127.0.0.1:" + std::to_string(port_) +
                                     " within 5 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FixtureServer::~FixtureServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

void FixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
    handle(path, [body = std::move(body), content_type = std::move(content_type), status](const httplib::Request&,
                                                                                          httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type.c_str());
    });
}

void FixtureServer::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<std::string> FixtureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FixtureServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FixtureServer::dispatch(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.path);
        if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
        res.set_content("<html><body>404 Not Found</body></html>", "text/html");
    }
}

} // namespace brenmar::test
