// TLS connections are verified against certificates read once per run. Left to itself, libcurl
// reads the whole CA file again for every connection whenever a CA folder is set as well, which
// Debian's libcurl always has: with the system's bundle that is some 20 ms per connection.

#include "support/gate.hpp"
#include "support/installer_run.hpp"
#include "support/metadata_world.hpp"
#include "support/nginx.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;

// Counts the times a file is opened, by any process, from now on. Closes are watched too: inotify
// merges an event into an identical one still unread, and a close comes between two opens.
class OpenCounter {
  public:
    explicit OpenCounter(const fs::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("cannot watch " + file.string());
    }
    ~OpenCounter() { ::close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    int opens() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens_;
        return opens_;
    }

  private:
    int fd_;
    int opens_ = 0;
};

// A server installation with its lists behind nginx over HTTPS and HTTP/1.1: the four lists are
// asked for together, over connections of their own, verified with the CA file the environment
// names and libcurl's own CA folder.
TEST(TrustStore, IsReadOncePerRun) {
    test::TempDir tmp;
    test::MetadataWorld world;
    test::NginxServer nginx(world.url(), {.http2 = false});
    // The lists answer once all four are at the server, so that each has a connection of its own.
    auto arrived = std::make_shared<test::Counter>();
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"/mirror/mc-versions/version_manifest.json", world.manifest_json()},
        {"/meta/v3/versions/intermediary", world.intermediary_json()},
        {"/meta/v3/versions/fabric-loader", world.loader_list_json(net::meta::LoaderType::Fabric)},
        {"/meta/v3/versions/quilt-loader", world.loader_list_json(net::meta::LoaderType::Quilt)},
    };
    for (const auto& [path, body] : lists)
        world.server().handle(path, [arrived, body](const httplib::Request&, httplib::Response& res) {
            arrived->add();
            arrived->wait_for(4, std::chrono::seconds(3));
            res.set_content(body, "application/json");
        });
    const fs::path ca = tmp.path() / "ca.pem";
    fs::copy_file(test::test_pki().ca_cert, ca);
    OpenCounter counter(ca);
    auto options = test::installer_options(
        world, tmp.path() / "home", tmp.path(),
        {"server", "-m", "1.20.1", "--loader-version", "0.16.0", "--dir", (tmp.path() / "server").string()});
    options.env.emplace_back("BRENMAR_MANIFEST_URL", nginx.url() + "/mirror");
    options.env.emplace_back("BRENMAR_META_URL", nginx.url() + "/meta");
    options.env.emplace_back("SSL_CERT_FILE", ca.string());
    options.env.emplace_back("SSL_CERT_DIR", std::nullopt);
    auto result = test::run_process(options);
    ASSERT_EQ(result.status, 0) << result.err;

    std::set<std::string> connections;
    for (const auto& r : nginx.requests(4))
        connections.insert(r.connection);
    EXPECT_GE(connections.size(), 4u);
    EXPECT_EQ(counter.opens(), 1);
}

// A run verifies against the one store it reads, in every case: a server signed by an intermediate
// CA is trusted when only that intermediate is (a TLS-inspecting proxy's issuing CA often is one),
// a server that no trusted CA signed is refused, also through that shared store, and a CA file
// that holds no certificate is reported as such (the run reads the file before libcurl is loaded,
// and again for the report).
TEST(TrustStore, AnIntermediateIsAnAnchorAndAnUntrustedServerIsRefused) {
    const auto& pki = test::test_pki();
    test::MetadataWorld world(pki.chained_cert, pki.chained_key);
    test::TempDir tmp;
    const fs::path not_certificates = tmp.path() / "not-certificates.pem";
    {
        std::ofstream out(not_certificates);
        out << "not a certificate\n";
    }
    struct Case {
        const char* what;
        fs::path trusted;
        int status;
        const char* shows;
    } cases[] = {
        {"the root", pki.ca_cert, 0, "Available Minecraft versions"},
        {"only the intermediate", pki.intermediate_cert, 0, "Available Minecraft versions"},
        {"another CA", pki.other_ca_cert, 1, "could not verify the certificate of "},
        {"no certificate in the file", not_certificates, 1,
         "could not read the trusted certificates (error setting certificate file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = test::installer_options(world, tmp.path(), tmp.path(), {"game-versions"});
        options.env.emplace_back("SSL_CERT_FILE", c.trusted.string());
        options.env.emplace_back("SSL_CERT_DIR", std::nullopt);
        auto r = test::run_process(options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos) << r.out << r.err;
    }
}

} // namespace
} // namespace brenmar::net
