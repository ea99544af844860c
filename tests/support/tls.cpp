/*
 * Builds a small certificate hierarchy by running openssl through the shell, and starts HTTPS
 * servers with it. The first call of test_pki constructs a static PkiFolder, whose constructor
 * creates the files in dependency order: an issuer's key and certificate must exist before
 * anything is signed with them. TlsFixtureServer loads a certificate and key into an SSLServer and
 * hands it to FixtureServer, which does the binding, listening and dispatching.
 */
#include "support/tls.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace brenmar::test {

namespace {

// Each command gets 10 s; `timeout` ends one that hangs, which then fails like any other.
void run(const std::string& command) {
    if (std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test certificates: command failed or did not end within 10 s: " + command);
}

struct PkiFolder {
    std::filesystem::path dir;
    TestPki pki;

    PkiFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenmar-pki-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        // Filled by position, so the order must follow the fields of TestPki. The paths are set
        // first; the files appear in the steps below.
        pki = {dir / "ca.pem",        dir / "server.pem",  dir / "server.key", dir / "name-only.pem",
               dir / "name-only.key", dir / "certs",       dir / "inter.pem",  dir / "chained-chain.pem",
               dir / "chained.key",   dir / "other-ca.pem"};
        // Quoted for the shell, as a temporary folder's path may contain spaces.
        auto p = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
        // -nodes leaves the keys unencrypted, so no command or server asks for a passphrase.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // A CA of its own: self-signed.
        auto root_ca = [&](const std::string& name, const std::string& common_name) {
            run("openssl req -x509" + ec + " -keyout " + p(name + ".key") + " -out " + p(name + ".pem") +
                " -days 2 -subj '/CN=" + common_name +
                "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        };
        // A new key and its certificate with these extensions, signed by issuer.
        auto sign = [&](const std::string& name, const std::string& common_name, const std::string& extensions,
                        const std::string& issuer = "ca") {
            // Makes the key and a signing request; the second command turns the request into the
            // certificate. The extensions are given to that second step, through the .cnf file.
            run("openssl req" + ec + " -keyout " + p(name + ".key") + " -out " + p(name + ".csr") +
                " -subj '/CN=" + common_name + "'");
            // The temporary stream closes at the end of this statement, so the text is on file
            // before openssl reads it.
            std::ofstream(dir / (name + ".cnf")) << extensions;
            run("openssl x509 -req -in " + p(name + ".csr") + " -CA " + p(issuer + ".pem") + " -CAkey " +
                p(issuer + ".key") + " -CAcreateserial -days 2 -extfile " + p(name + ".cnf") + " -out " +
                p(name + ".pem"));
        };
        // A server's certificate for these names.
        auto server = [](const std::string& alt_names) {
            return "subjectAltName=" + alt_names +
                   "\n"
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n";
        };
        root_ca("ca", "Brenmar Test CA");
        root_ca("other-ca", "Some Other CA");
        // The intermediate: signed by the CA, and a CA itself.
        sign("inter", "Brenmar Test Intermediate CA",
             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
        sign("server", "127.0.0.1", server("IP:127.0.0.1,DNS:localhost"));
        sign("name-only", "localhost", server("DNS:localhost"));
        sign("chained", "127.0.0.1", server("IP:127.0.0.1,DNS:localhost"), "inter");
        {
            // The server's own certificate has to come first, then its issuer. The block closes
            // the file before anyone loads it.
            std::ofstream chain(dir / "chained-chain.pem");
            chain << std::ifstream(dir / "chained.pem").rdbuf() << std::ifstream(dir / "inter.pem").rdbuf();
        }
        std::filesystem::create_directory(pki.ca_dir);
        std::filesystem::copy_file(pki.ca_cert, pki.ca_dir / "ca.pem");
        // OpenSSL finds certificates in a folder by names made from a hash of the subject. rehash
        // creates those links, so the copy must already be there.
        run("openssl rehash " + p("certs"));
    }
    ~PkiFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

// Initialising a local static is thread-safe and happens once. If the constructor throws, the next
// call tries again.
const TestPki& test_pki() {
    static PkiFolder folder;
    return folder.pki;
}

namespace {

// The SSLServer constructor does not report a bad certificate or key by throwing; is_valid does,
// so it is checked before the server is handed on.
std::unique_ptr<httplib::Server> tls_server(const std::filesystem::path& cert, const std::filesystem::path& key) {
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) throw std::runtime_error("TLS fixture server: cannot load the test certificate");
    return server;
}

} // namespace

TlsFixtureServer::TlsFixtureServer() : TlsFixtureServer(test_pki().server_cert, test_pki().server_key) {}

// tls_server runs before the base constructor, so a certificate that fails to load throws before
// any port is bound or thread started.
TlsFixtureServer::TlsFixtureServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : FixtureServer(tls_server(cert, key), "https") {}

} // namespace brenmar::test
