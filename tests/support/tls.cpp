#include "support/tls.hpp"

#include <cstdlib>
#include <memory>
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

namespace {

std::unique_ptr<httplib::Server> tls_server() {
    const auto& pki = test_pki();
    auto server = std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str());
    if (!server->is_valid()) throw std::runtime_error("TLS fixture server: cannot load the test certificate");
    return server;
}

} // namespace

TlsFixtureServer::TlsFixtureServer() : FixtureServer(tls_server(), "https") {}

} // namespace brenmar::test
