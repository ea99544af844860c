#include "support/tls.hpp"

#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace brenmar::test {

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test certificates: command failed: " + command);
}

struct PkiFolder {
    std::filesystem::path dir;
    TestPki pki;

    PkiFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenmar-pki-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        pki = {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "certs"};
        auto p = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509" + ec + " -keyout " + p("ca.key") + " -out " + p("ca.pem") +
            " -days 2 -subj '/CN=Brenmar Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        run("openssl req" + ec + " -keyout " + p("server.key") + " -out " + p("server.csr") + " -subj '/CN=127.0.0.1'");
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=serverAuth\n";
        run("openssl x509 -req -in " + p("server.csr") + " -CA " + p("ca.pem") + " -CAkey " + p("ca.key") +
            " -CAcreateserial -days 2 -extfile " + p("ext.cnf") + " -out " + p("server.pem"));
        std::filesystem::create_directory(pki.ca_dir);
        std::filesystem::copy_file(pki.ca_cert, pki.ca_dir / "ca.pem");
        run("openssl rehash " + p("certs"));
    }
    ~PkiFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const TestPki& test_pki() {
    static PkiFolder folder;
    return folder.pki;
}

TlsFixtureServer::TlsFixtureServer() {
    const auto& pki = test_pki();
    server_ = std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS fixture server: cannot load the test certificate");
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection, announced with "Connection: close" (see FixtureServer).
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(0);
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
    if (port_ <= 0) throw std::runtime_error("TLS fixture server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsFixtureServer::~TlsFixtureServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TlsFixtureServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsFixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
    handle(path, [body = std::move(body), content_type = std::move(content_type), status](const httplib::Request&,
                                                                                         httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type.c_str());
    });
}

void TlsFixtureServer::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<std::string> TlsFixtureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TlsFixtureServer::dispatch(const httplib::Request& req, httplib::Response& res) {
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
