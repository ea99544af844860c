// One request on the wire: how its transport failures read, the stall limit, and the proxy
// each request goes through.

#include "net/client_fixture.hpp"
#include "net/http.hpp"
#include "settings.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace brenmar::net {
namespace {

using test::FixtureServer;
using test::Gate;
using test::names_in;
using test::read_file;
using test::ScopedEnv;
using test::write_file;
using ::testing::HasSubstr;

using test::error_of;

// A socket listening on 127.0.0.1 whose queue holds a connection it never accepts, so that the
// kernel drops every further attempt to connect: they get no answer until the socket closes.
class FullListener {
  public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        // Connect until an attempt goes unanswered; the ones answered fill the queue.
        for (int i = 0; i < 4 && !full_; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                return;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 1) {
                queued_.push_back(fd);
            } else {
                full_ = true;
                ::close(fd);
            }
        }
    }
    ~FullListener() {
        for (int fd : queued_)
            ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // False when the kernel answered every attempt (then this listener proves nothing).
    bool full() const { return full_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> queued_;
};

TEST_F(ClientTest, TransportFailuresSayTheirCauseOnceThenTheUrl) {
    const std::string url = "http://127.0.0.1:1/x";
    std::string message = error_of([&] { download_file(url, dir.path() / "never" / "f"); });
    EXPECT_EQ(message, "could not connect to 127.0.0.1:1 (connection refused) while fetching " + url);
    // Nothing on disk is touched when no body arrives.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A server that is not reached (refused, a name not resolved) is a kind of failure of its own, so
// that a front end can tell an outage from an answer; a status the server sends is not one.
TEST_F(ClientTest, AServerNotReachedIsAKindOfItsOwn) {
    auto kind_of = [](const std::function<void()>& request) -> std::optional<InstallerError::Kind> {
        try {
            request();
        } catch (const InstallerError& e) {
            return e.kind;
        }
        return std::nullopt;
    };
    server.serve("/gone", "", "text/plain", 404);
    EXPECT_EQ(kind_of([] { fetch_body("http://127.0.0.1:1/x"); }), InstallerError::Kind::Unreachable);
    EXPECT_EQ(kind_of([&] { download_file("http://127.0.0.1:1/x", dir.path() / "f"); }),
              InstallerError::Kind::Unreachable);
    EXPECT_EQ(kind_of([] { fetch_body("http://no-such-host.invalid/x"); }), InstallerError::Kind::Unreachable);
    EXPECT_EQ(kind_of([&] { download_file(server.url() + "/gone", dir.path() / "f"); }), InstallerError::Kind::Failure);
}

TEST(Settings, StallSecondsFromTheEnvironment) {
    struct Case {
        const char* value; // nullptr: unset
        long seconds;
    };
    const std::vector<Case> cases = {
        {nullptr, 60},
        {"", 60},
        {"1", 1},
        {"0", 0},
        {"120", 120},
        {"007", 7},
        {"-1", 60},
        {"abc", 60},
        {"1.5", 60},
        {" 5", 60},
        {"5 ", 60},
        {"+5", 60},
        {"2147483", 2147483},
        {"2147484", 2147483},
        {"99999999999999999999999", 2147483},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("BRENMAR_STALL_SECONDS", c.value);
        EXPECT_EQ(settings::stall_seconds(), c.seconds);
    }
}

// A peer that sends nothing, or never lets the connection be made, fails the request once the
// stall limit has passed; each case is bounded so the test ends even if the limit did not work.
TEST_F(ClientTest, StalledTransfersFailAfterTheStallLimit) {
    using namespace std::chrono_literals;
    ScopedEnv stall("BRENMAR_STALL_SECONDS", "1");
    // Shared with the handlers, which may still be waiting when the test body has ended.
    auto release = std::make_shared<Gate>();
    server.handle("/silent", [release](const httplib::Request&, httplib::Response& res) {
        release->pass();
        res.set_content("late", "text/plain");
    });
    server.handle("/stops", [release](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [release](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("the first bytes", 15);
            release->pass();
            return false;
        });
    });
    FullListener unanswered;
    const std::string host = "127.0.0.1";
    auto target = dir.path() / "lib.jar";
    struct Case {
        const char* what;
        std::string url;
        bool download;
        std::string message;
    };
    std::vector<Case> cases = {
        {"no answer to the request", server.url() + "/silent", false, "no data from " + host + " for 1 s"},
        {"body stops half way", server.url() + "/stops", true, "no data from " + host + " for 1 s"},
        {"body read into memory stops", server.url() + "/stops", false, "no data from " + host + " for 1 s"},
    };
    if (unanswered.full())
        cases.push_back({"connection never made", unanswered.url(), true, "no connection to " + host + " within 1 s"});
    else
        ADD_FAILURE() << "the kernel accepted every connection; the connect case did not run";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(target, "good old jar");
        // Once the gate is open, the request ends with the server's answer.
        std::string message = test::within(
            "the stall failure",
            [&] {
                return error_of([&] {
                    if (c.download)
                        download_file(c.url, target);
                    else
                        fetch_body(c.url);
                });
            },
            [&] { release->open(); });
        EXPECT_EQ(message, c.message + " while fetching " + c.url);
        EXPECT_EQ(read_file(target), "good old jar");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.jar"});
    }
    release->open();
}

// The stall limit is no limit on the whole request: a body that keeps coming takes what it takes.
TEST_F(ClientTest, SlowTransfersThatKeepReceivingFinish) {
    using namespace std::chrono_literals;
    server.handle("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(300ms);
            if (offset < 6 * 100) return sink.write(std::string(100, 'x').data(), 100);
            sink.done();
            return true;
        });
    });
    server.handle("/late", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    {
        // Pieces every 300 ms keep a 2 s limit from running out, with room for a loaded machine.
        ScopedEnv stall("BRENMAR_STALL_SECONDS", "2");
        download_file(server.url() + "/trickle", dir.path() / "slow.jar");
        EXPECT_EQ(read_file(dir.path() / "slow.jar"), std::string(600, 'x'));
    }
    {
        ScopedEnv stall("BRENMAR_STALL_SECONDS", "0");
        EXPECT_EQ(fetch_body(server.url() + "/late"), "late");
    }
}

TEST_F(ClientTest, ProxyVariables) {
    FixtureServer first, second;
    const std::string target = server.url() + "/thing";
    server.serve("/thing", "direct", "text/plain");
    std::string host_seen;
    first.handle(target, [&](const httplib::Request& req, httplib::Response& res) {
        host_seen = req.get_header_value("Host");
        res.set_content("first", "text/plain");
    });
    second.serve(target, "second", "text/plain");

    struct Case {
        std::vector<std::pair<const char*, std::string>> env;
        std::string body;
    } cases[] = {
        {{{"HTTP_PROXY", first.url()}}, "first"},
        {{{"http_proxy", first.url()}}, "first"},
        {{{"http_proxy", first.url()}, {"HTTP_PROXY", second.url()}}, "first"},
        {{{"ALL_PROXY", second.url()}}, "second"},
        {{{"HTTP_PROXY", first.url()}, {"ALL_PROXY", second.url()}}, "first"},
        {{{"HTTPS_PROXY", first.url()}}, "direct"},
        {{{"HTTP_PROXY", first.url()}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
        {{{"HTTP_PROXY", first.url()}, {"no_proxy", "*"}}, "direct"},
        {{{"HTTP_PROXY", ""}}, "direct"},
    };
    for (auto& c : cases) {
        std::vector<std::unique_ptr<ScopedEnv>> set;
        std::string label;
        for (auto& [name, value] : c.env) {
            set.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
            label += std::string(name) + "=" + value + " ";
        }
        EXPECT_EQ(fetch_body(target), c.body) << label;
    }
    EXPECT_EQ(host_seen, server.url().substr(7));
}

// Each hop of a redirect chain goes through the proxy for its own scheme.
TEST_F(ClientTest, ProxyIsChosenForEachRedirectHop) {
    test::TlsFixtureServer tls;
    tls.serve("/doc", "secure");
    FixtureServer http_proxy, https_proxy;
    const std::string start = server.url() + "/hop";
    http_proxy.handle(start,
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url() + "/doc"); });
    ScopedEnv ca("SSL_CERT_FILE", test::test_pki().ca_cert.c_str());
    ScopedEnv first("http_proxy", http_proxy.url().c_str());
    EXPECT_EQ(fetch_body(start), "secure");
    EXPECT_EQ(http_proxy.requests(), std::vector<std::string>{start});

    // The https hop now asks the other proxy for a tunnel, which a plain HTTP server refuses.
    ScopedEnv second("HTTPS_PROXY", https_proxy.url().c_str());
    std::string message = error_of([&] { fetch_body(start); });
    EXPECT_THAT(message, HasSubstr("CONNECT"));
    EXPECT_THAT(message, HasSubstr("(redirected to " + tls.url() + "/doc)"));
    EXPECT_EQ(tls.requests().size(), 1u);
}

} // namespace
} // namespace brenmar::net
