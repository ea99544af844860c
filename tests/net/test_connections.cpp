// How the shared client uses connections, seen from the servers: concurrent transfers to an
// HTTP/2 server share a connection per hundred of them, also beyond the streams the server allows
// on one; an HTTP/1.1 server gets a connection per transfer at once, up to a cap that later
// transfers reuse, and every connection after the first resumes the TLS session.

#include "net/http.hpp"
#include "support/bounded_wait.hpp"
#include "support/nginx.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brenmar::net {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;
using test::NginxServer;
using test::ScopedEnv;
using test::TempDir;

// An upstream whose files answer only once a whole set of requests is at the server (or after
// 3 s, which counts as a straggler): so the transfers of a set are all under way together, and a
// set that went out one after another shows.
struct TogetherFiles {
    FixtureServer server;
    std::mutex mutex;
    std::condition_variable arrivals;
    int arrived = 0;
    int set_size = 0;
    int stragglers = 0;

    // As many threads as requests, so a whole set can be held at once.
    explicit TogetherFiles(int count) : server(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i)
            server.handle("/f/" + std::to_string(i), [this, i](const httplib::Request&, httplib::Response& res) {
                std::unique_lock lock(mutex);
                ++arrived;
                arrivals.notify_all();
                if (!arrivals.wait_for(lock, 3s, [&] { return arrived >= set_size; })) ++stragglers;
                res.set_content("file " + std::to_string(i), "application/octet-stream");
            });
    }
    // The next set_size requests answer together.
    void expect_set(int size) {
        std::lock_guard lock(mutex);
        arrived = 0;
        set_size = size;
    }
    int straggled() {
        std::lock_guard lock(mutex);
        return stragglers;
    }
};

// Downloads files first..first+count-1 together and checks every one arrived.
void download_together(const std::string& base, int first, int count, const TempDir& tmp) {
    DownloadSet set;
    for (int i = first; i < first + count; ++i)
        set.add(base + "/f/" + std::to_string(i), tmp.path() / std::to_string(i));
    int done = 0;
    while (auto r = set.next()) {
        ASSERT_FALSE(r->error) << r->error->message;
        ++done;
    }
    ASSERT_EQ(done, count);
}

std::set<std::string> connections(const std::vector<NginxServer::Request>& requests) {
    std::set<std::string> out;
    for (const auto& r : requests)
        out.insert(r.connection);
    return out;
}

class Connections : public ::testing::Test {
  protected:
    ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca_cert.c_str()};
    ScopedEnv no_dir_{"SSL_CERT_DIR", nullptr};
    ScopedEnv no_proxies_ = test::without_proxies();
    TempDir tmp_;
};

// Downloads files first..first+downloads-1 in a set and fetches the next fetches files, all at
// once, as a server installation's wave of libraries and their checksums; checks every one.
void wave(const std::string& base, int first, int downloads, int fetches, const TempDir& tmp) {
    std::vector<Pending<Response>> bodies;
    for (int i = first + downloads; i < first + downloads + fetches; ++i)
        bodies.push_back(start_fetch(base + "/f/" + std::to_string(i)));
    download_together(base, first, downloads, tmp);
    for (int i = 0; i < fetches; ++i)
        EXPECT_EQ(bodies[i].get().body, "file " + std::to_string(first + downloads + i));
}

TEST_F(Connections, Http2TransfersShareAConnectionPerHundredBeyondTheServersStreamLimit) {
    TogetherFiles files(260);
    // nginx allows 128 streams on a connection.
    NginxServer nginx(files.server.url(), {});
    // First met with 240 transfers at once: the first tells that the server multiplexes, then the
    // others fill a connection per hundred, instead of one for each transfer beyond the 128.
    files.expect_set(240);
    wave(nginx.url(), 0, 120, 120, tmp_);
    // Documents fetched together later stream over the connections there are.
    files.expect_set(20);
    wave(nginx.url(), 240, 0, 20, tmp_);

    // With fewer than three lanes, those beyond two hundred wait in them.
    if (std::thread::hardware_concurrency() >= 3) {
        EXPECT_EQ(files.straggled(), 0) << "requests of a set that did not reach the server together";
    }
    auto requests = nginx.requests(260);
    ASSERT_EQ(requests.size(), 260u);
    for (const auto& r : requests)
        EXPECT_EQ(r.protocol, "HTTP/2.0") << r.path;
    EXPECT_LE(connections(requests).size(), 3u);
}

TEST_F(Connections, Http1ConnectionsAfterTheFirstResumeTheirTlsSession) {
    TogetherFiles files(20);
    // TLS 1.2 session ids. A TLS 1.3 ticket comes after the handshake, when the set that waited
    // for the first connection may already have started without it.
    NginxServer nginx(files.server.url(), {.http2 = false, .tls_protocols = "TLSv1.2"});
    // First met with a set: the transfers wait for the first connection, learn that it cannot
    // multiplex, and then each gets a connection of its own at once.
    files.expect_set(10);
    download_together(nginx.url(), 0, 10, tmp_);
    auto first = nginx.requests(10);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(connections(first).size(), 10u);
    // Known to speak HTTP/1.1 by then: the next set opens its connections without waiting.
    files.expect_set(10);
    download_together(nginx.url(), 10, 10, tmp_);
    EXPECT_EQ(files.straggled(), 0) << "requests of a set that did not reach the server together";

    auto requests = nginx.requests(20);
    ASSERT_EQ(requests.size(), 20u);
    std::set<std::string> full_handshakes;
    for (const auto& r : requests) {
        EXPECT_EQ(r.protocol, "HTTP/1.1") << r.path;
        if (!r.session_reused) full_handshakes.insert(r.connection);
    }
    EXPECT_EQ(full_handshakes.size(), 1u) << "connections that did a full TLS handshake";
    EXPECT_GE(connections(requests).size(), 10u);
}

// More transfers to an HTTP/1.1 server than the lanes run at once: those beyond wait and reuse the
// connections as they come free, rather than each doing a TLS handshake of its own.
TEST_F(Connections, Http1TransfersBeyondTheCapReuseConnections) {
    FixtureServer files(64);
    for (int i = 0; i < 300; ++i)
        files.serve("/f/" + std::to_string(i), "file " + std::to_string(i));
    NginxServer nginx(files.url(), {.http2 = false});
    // First met with all of them at once, then known.
    wave(nginx.url(), 0, 120, 120, tmp_);
    wave(nginx.url(), 240, 60, 0, tmp_);
    auto requests = nginx.requests(300);
    ASSERT_EQ(requests.size(), 300u);
    // At most four lanes of 24.
    EXPECT_LE(connections(requests).size(), 96u);
}

// The first contact with an HTTPS server fails: the transfers that waited for it then go on their
// own, and each fails with its own words instead of waiting for good.
TEST_F(Connections, TransfersHeldForAFailedFirstContactEachFailOnTheirOwn) {
    const std::string base = "https://127.0.0.1:1";
    std::vector<Pending<Response>> bodies;
    for (int i = 0; i < 5; ++i)
        bodies.push_back(start_fetch(base + "/doc/" + std::to_string(i)));
    DownloadSet set;
    for (int i = 0; i < 5; ++i)
        set.add(base + "/f/" + std::to_string(i), tmp_.path() / std::to_string(i));
    for (int i = 0; i < 5; ++i) {
        auto r = test::within("a download's end", [&] { return set.next(); });
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->message, "could not connect to 127.0.0.1:1 (connection refused) while fetching " + base +
                                         "/f/" + std::to_string(r->index));
    }
    for (int i = 0; i < 5; ++i) {
        std::string message = test::within("a fetch's end", [&] {
            try {
                bodies[i].get();
                return std::string("no error");
            } catch (const InstallerError& e) {
                return std::string(e.what());
            }
        });
        EXPECT_EQ(message, "could not connect to 127.0.0.1:1 (connection refused) while fetching " + base + "/doc/" +
                               std::to_string(i));
    }
}

// The first contact is withdrawn before its handshake has told (its set goes at once): the next
// transfer held for the server takes its place, and the others still go.
TEST_F(Connections, AWithdrawnFirstContactHandsOverToTheNextTransfer) {
    FixtureServer files(8);
    for (int i = 0; i < 21; ++i)
        files.serve("/f/" + std::to_string(i), "file " + std::to_string(i));
    NginxServer nginx(files.url(), {});
    auto first = std::make_unique<DownloadSet>();
    first->add(nginx.url() + "/f/20", tmp_.path() / "withdrawn");
    std::vector<Pending<Response>> bodies;
    for (int i = 0; i < 20; ++i)
        bodies.push_back(start_fetch(nginx.url() + "/f/" + std::to_string(i)));
    first.reset();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(test::within("a fetch held for the first contact", [&] { return bodies[i].get().body; }),
                  "file " + std::to_string(i));
}

// A resumed connection gets no new ticket: the server goes on taking the old one.
SSL_TICKET_RETURN take_without_renewal(SSL* connection, SSL_SESSION*, const unsigned char*, size_t,
                                       SSL_TICKET_STATUS status, void*) {
    switch (status) {
    case SSL_TICKET_SUCCESS:
    case SSL_TICKET_SUCCESS_RENEW:
        SSL_set_num_tickets(connection, 0);
        return SSL_TICKET_RETURN_USE;
    case SSL_TICKET_EMPTY:
    case SSL_TICKET_NO_DECRYPT:
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    default:
        return SSL_TICKET_RETURN_ABORT;
    }
}

// The TLS library marks a TLS 1.3 ticket spent once it has resumed a connection, and libcurl
// offers the next connection the host's latest ticket. Connections to a server that sends
// tickets only after a full handshake, one after another, show whether that mark reaches the
// ticket libcurl keeps: then every other connection does a full handshake. Connections started
// together meet the same between one connection's resumed handshake and its new ticket.
TEST_F(Connections, ATls13TicketResumesEveryConnectionUntilTheServerSendsAnother) {
    std::mutex mutex;
    std::vector<bool> resumed;
    test::TlsFixtureServer server;
    SSL_CTX* tls = static_cast<httplib::SSLServer&>(server.raw()).ssl_context();
    ASSERT_EQ(SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION), 1);
    ASSERT_EQ(SSL_CTX_set_session_ticket_cb(tls, nullptr, &take_without_renewal, nullptr), 1);
    server.raw().set_keep_alive_max_count(1); // a connection per request
    server.handle("/doc", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        resumed.push_back(SSL_session_reused(const_cast<SSL*>(req.ssl)) == 1);
        res.set_content("doc", "text/plain");
    });
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(start_fetch(server.url() + "/doc").get().body, "doc");
    std::lock_guard lock(mutex);
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, true})) << "TLS session resumed, per connection";
}

} // namespace
} // namespace brenmar::net
