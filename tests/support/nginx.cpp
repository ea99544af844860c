/*
 * Runs an nginx process as a TLS front for an upstream server and reads back what it logged. The
 * constructor makes a temporary folder, then start() picks a port, writes the configuration,
 * spawns nginx and polls until the port accepts a connection. The folder, port and pid are shared
 * by the methods; a pid of -1 means there is no child to signal or reap. requests() works from the
 * access log alone, so its parsing and the log_format in start() must change together.
 */
#include "support/nginx.hpp"

#include "support/process.hpp"
#include "support/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brenmar::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A port nothing listens on right now (nginx cannot be asked for any free one).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("nginx fixture: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // The port in addr is still 0, so bind lets the kernel choose a free one and getsockname reads
    // the choice back. If either call fails, port stays 0 and the check after close throws.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    if (port == 0) throw std::runtime_error("nginx fixture: no free port");
    return port;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A file that cannot be opened gives an empty string, so requests() just finds no lines while the
// log does not exist yet.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

NginxServer::NginxServer(const std::string& upstream, Options options) {
    std::string tmpl = (fs::temp_directory_path() / "brenmar-nginx-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("nginx fixture: mkdtemp failed");
    dir_ = tmpl;
    // Another process may take the port between the probe and nginx's bind; then try another.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            start(upstream, options);
            return;
        } catch (const std::runtime_error& e) {
            why = e.what();
            // Must run before the next start(), which overwrites pid_: a child that was still
            // running but never listened would be lost.
            stop();
        }
    }
    // The destructor does not run when a constructor throws, so the folder is removed here. The
    // error_code overload keeps a failed removal from hiding the message in why.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw std::runtime_error(why);
}

NginxServer::~NginxServer() {
    // nginx has its logs and temporary paths in the folder, so it has to end before the folder
    // goes.
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void NginxServer::start(const std::string& upstream, const Options& options) {
    const TestPki& pki = test_pki();
    // Chosen anew on each attempt, and before the configuration is written, since the listen line
    // and url() both use it.
    port_ = free_port();
    const std::string d = dir_.string();
    // One process (no master, no daemon), so the test owns exactly what it started.
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\n"
           "master_process off;\n"
           "pid "
        << d
        << "/nginx.pid;\n"
           "error_log "
        << d
        << "/error.log warn;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  log_format probe '$connection $ssl_session_reused $server_protocol $request_uri';\n"
           "  access_log "
        << d
        << "/access.log probe;\n"
           "  client_body_temp_path "
        << d
        << "/client_body;\n"
           "  proxy_temp_path "
        << d
        << "/proxy;\n"
           "  fastcgi_temp_path "
        << d
        << "/fastcgi;\n"
           "  uwsgi_temp_path "
        << d
        << "/uwsgi;\n"
           "  scgi_temp_path "
        << d
        << "/scgi;\n"
           "  server {\n"
           "    listen 127.0.0.1:"
        << port_ << " ssl" << (options.http2 ? " http2" : "")
        << ";\n"
           "    ssl_certificate "
        << pki.server_cert.string()
        << ";\n"
           "    ssl_certificate_key "
        << pki.server_key.string()
        << ";\n"
           "    ssl_protocols "
        << options.tls_protocols
        << ";\n"
           "    ssl_session_cache shared:test:1m;\n"
           "    location / {\n"
           "      proxy_pass "
        << upstream
        << ";\n"
           "      proxy_http_version 1.1;\n"
           "    }\n"
           "  }\n"
           "}\n";

    // With -e nginx logs to this file even before it has read the configuration, so the messages
    // thrown below can quote early errors too.
    std::vector<std::string> args = {"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
    auto argv = pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "nginx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns the error number and may leave pid_ unspecified, so it is reset
        // before stop() looks at it.
        pid_ = -1;
        throw std::runtime_error("nginx fixture: cannot start nginx (install nginx-light): " +
                                 std::string(std::strerror(rc)));
    }

    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its pid may be reused; forgetting it keeps stop()
            // from signalling a stranger.
            pid_ = -1;
            throw std::runtime_error("nginx fixture: nginx ended at start: " + slurp(dir_ / "error.log"));
        }
        if (accepts_connections(port_)) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("nginx fixture: nginx did not listen within 5 s: " + slurp(dir_ / "error.log"));
}

void NginxServer::stop() {
    // Also keeps 0 and -1 away from kill, where they mean a whole process group or every process
    // it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // 0 means the child still runs. After 5 s it is killed and waited for without a limit, so no
    // zombie stays behind.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

std::string NginxServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<NginxServer::Request> NginxServer::requests(std::size_t count, std::chrono::milliseconds bound) const {
    // nginx writes a line once the response is out, which can be just after the client has it.
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Rebuilt from the whole log on each pass, so no request is counted twice.
        std::vector<Request> out;
        std::istringstream lines(slurp(dir_ / "access.log"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Request r;
            std::string reused;
            // The line "7 r HTTP/2.0 /a" gives connection "7", a reused session and path "/a"; a
            // line with fewer than four fields is skipped.
            if (fields >> r.connection >> reused >> r.protocol >> r.path) {
                r.session_reused = reused == "r";
                out.push_back(std::move(r));
            }
        }
        // Running out of time is not an error: the caller gets what was logged, which may be fewer
        // than count, or more.
        if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace brenmar::test
