// The hint chosen for each kind of failure: real failures of the client where the test can make
// them on 127.0.0.1, the causes of other components as they throw them.

#include "net/http.hpp"
#include "support/error_of.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"
#include "ui/hints.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brenmar::ui {
namespace {

using test::ScopedEnv;
using test::thrown_by;
using Kind = InstallerError::Cause::Kind;

// Four rows of the table expect this text: the refused connection, the same error reworded, the
// host not found and the stalled transfer.
constexpr const char* NETWORK = "Check your network connection or proxy settings (HTTPS_PROXY)";

// Builds an error from its cause alone, for failures the test does not provoke. Status is 0 and
// host and reason stay empty, so the Kind::Certificate row made here must get "The certificate of
// the server " where the real failures name a host and port.
InstallerError caused(Kind kind, int curl_code = 0) {
    return InstallerError("message", InstallerError::Cause{kind, curl_code, 0, "", ""});
}

// Runs in two stages: real and built errors are gathered first, each under the environment it
// needs, then one table checks the hint for each error in both front ends.
TEST(Hints, OneTableOfFailures) {
    test::TlsFixtureServer tls;
    tls.serve("/doc", "{}");
    test::FixtureServer plain;
    // The first hop is plain HTTP on another port, so a certificate error that named the host of
    // the requested URL would differ from one that names the redirect's target.
    plain.handle("/to-tls",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url() + "/doc"); });
    plain.serve("/missing", "not here", "text/plain", 404);
    // The port is part of the expected name. The rows add a space after it, so a longer number
    // that merely starts with this port does not match.
    const std::string host = "127.0.0.1:" + std::to_string(tls.port());
    // Declared outside the block so that the errors outlive the scoped environment; the empty
    // messages are overwritten by the assignments inside.
    InstallerError untrusted("");
    InstallerError untrusted_hop("");
    {
        // The system's trust store knows nothing of the test's authority.
        ScopedEnv file("SSL_CERT_FILE", nullptr), dir("SSL_CERT_DIR", nullptr);
        untrusted = thrown_by([&] { net::fetch_body(tls.url() + "/doc"); });
        untrusted_hop = thrown_by([&] { net::fetch_body(plain.url() + "/to-tls"); });
    }
    InstallerError unreadable_store("");
    {
        // The URL is the same as for the untrusted certificate, but the authority file does not
        // exist, and the expected cause changes from Certificate to TrustStore.
        ScopedEnv file("SSL_CERT_FILE", "/nowhere.pem"), dir("SSL_CERT_DIR", nullptr);
        unreadable_store = thrown_by([&] { net::fetch_body(tls.url() + "/doc"); });
    }
    const InstallerError refused = thrown_by([] { net::fetch_body("http://127.0.0.1:1/refused"); });
    // A server that accepts and then sends nothing.
    test::FixtureServer silent;
    // Shared because this local is destroyed before the server declared above it; the handler's
    // own copy keeps the gate alive as long as the handler exists.
    auto gate = std::make_shared<test::Gate>();
    silent.handle("/silent", [gate](const httplib::Request&, httplib::Response& res) {
        gate->pass(std::chrono::seconds(5));
        res.set_content("late", "text/plain");
    });
    InstallerError stalled("");
    {
        // One second is well below the five the handler passes to the gate, so the client's stall
        // limit runs out first.
        ScopedEnv stall("BRENMAR_STALL_SECONDS", "1");
        stalled = thrown_by([&] { net::fetch_body(silent.url() + "/silent"); });
    }
    // Opened only once the client has given up: opened earlier, the handler could answer "late"
    // and the fetch would not stall.
    gate->open();
    test::TempDir dir;
    InstallerError missing = thrown_by([&] { net::download_file(plain.url() + "/missing", dir.path() / "lib.jar"); });
    InstallerError thrown_with_hint("Could not find loader version: 0.1");
    thrown_with_hint.hint = "the closest known: 0.16.0";

    struct Case {
        const char* what;
        InstallerError error;
        // Texts the hint must hold; none: no hint at all.
        std::vector<std::string> hint;
        // Texts the command line's hint holds instead, when it differs.
        std::vector<std::string> command_line = {};
    };
    // The reworded row keeps the network hint although its message changed, so the hint has to
    // come from the cause and not from the text.
    const Case cases[] = {
        {"refused connection", refused, {NETWORK}},
        {"refused while downloading libraries",
         refused.reworded("Failed to download libraries: " + refused.message),
         {NETWORK}},
        {"host not found", caused(Kind::Connection, 6), {NETWORK}},
        {"stalled transfer", stalled, {NETWORK}},
        {"untrusted certificate", untrusted, {"The certificate of " + host + " ", "SSL_CERT_FILE"}},
        {"certificate of the last hop", untrusted_hop, {"The certificate of " + host + " ", "SSL_CERT_FILE"}},
        {"certificate of an unknown host", caused(Kind::Certificate, 60), {"The certificate of the server "}},
        {"trust store that cannot be read",
         unreadable_store,
         {"trusted certificates could not be read", "SSL_CERT_FILE"}},
        // Each front end names its own controls.
        {"no launcher profiles",
         caused(Kind::NoProfiles),
         {"Start the official launcher once, or install without a profile (untick Generate Profile)"},
         {"Start the official launcher once, or install without a profile (-p false)"}},
        {"instance folder taken",
         caused(Kind::InstanceExists),
         {"Choose another folder, or tick Generate Instance Zip"},
         {"Choose another folder with --dir, or write an instance zip instead (-z true)"}},
        {"too little free space",
         caused(Kind::NoSpace),
         {"Free some space there, or choose another folder"},
         {"Free some space there, or choose another folder with --dir"}},
        {"a hint the error was thrown with", thrown_with_hint, {"the closest known: 0.16.0"}},
        {"an error status", missing, {}},
        {"a TLS failure of another kind", caused(Kind::Tls, 35), {}},
        {"cancelled", InstallerError("Installation cancelled", InstallerError::Kind::Cancelled), {}},
    };
    // The causes the transfer gave.
    EXPECT_EQ(refused.cause.kind, Kind::Connection);
    // 7 is curl's code for a failed connect; the built rows use 6 for an unresolved host, 60 for a
    // failed certificate check and 35 for a failed TLS handshake.
    EXPECT_EQ(refused.cause.curl_code, 7);
    EXPECT_EQ(refused.cause.host, "127.0.0.1:1");
    EXPECT_EQ(refused.cause.reason, "could not connect to 127.0.0.1:1 (connection refused)");
    EXPECT_EQ(stalled.cause.kind, Kind::Stalled);
    EXPECT_EQ(untrusted.cause.kind, Kind::Certificate);
    EXPECT_EQ(untrusted_hop.cause.host, host) << "the host is the last hop's";
    EXPECT_EQ(unreadable_store.cause.kind, Kind::TrustStore);
    EXPECT_EQ(missing.cause.kind, Kind::Status);
    EXPECT_EQ(missing.cause.status, 404);
    // The reason holds the status and its phrase but no URL.
    EXPECT_EQ(missing.cause.reason, "HTTP status 404 Not Found");
    for (const auto& c : cases) {
        for (FrontEnd front : {FrontEnd::Window, FrontEnd::CommandLine}) {
            std::string hint = hint_for(c.error, front);
            // An empty command_line means the same texts as the window. For the missing profiles
            // the window must say "untick Generate Profile" and the command line "-p false"; a
            // refused connection uses one list for both.
            const auto& wanted = front == FrontEnd::CommandLine && !c.command_line.empty() ? c.command_line : c.hint;
            // With no wanted texts the loop below checks nothing, so the absence of a hint needs
            // its own test.
            if (wanted.empty()) {
                EXPECT_EQ(hint, "") << c.what;
            }
            // Each text may stand anywhere in the hint, so wording around it can change. The
            // search for "tick " further down also catches "untick ".
            for (const auto& text : wanted)
                EXPECT_NE(hint.find(text), std::string::npos) << c.what << ": " << hint;
            // The window's hint names no option, the command line's no control.
            if (front == FrontEnd::Window)
                EXPECT_EQ(hint.find(" -"), std::string::npos) << hint;
            else
                EXPECT_EQ(hint.find("tick "), std::string::npos) << hint;
        }
    }
}

} // namespace
} // namespace brenmar::ui
