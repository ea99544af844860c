// The hint chosen for each kind of failure: real failures of the client where the test can make
// them on 127.0.0.1, the messages of other components as they write them.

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

using test::error_of;
using test::ScopedEnv;

constexpr const char* NETWORK = "Check your network connection or proxy settings (HTTPS_PROXY)";

TEST(Hints, OneTableOfFailures) {
    test::TlsFixtureServer tls;
    tls.serve("/doc", "{}");
    // The system's trust store knows nothing of the test's authority.
    ScopedEnv file("SSL_CERT_FILE", nullptr), dir("SSL_CERT_DIR", nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(tls.port());
    const std::string untrusted = error_of([&] { net::fetch_body(tls.url() + "/doc"); });
    const std::string refused = error_of([] { net::fetch_body("http://127.0.0.1:1/refused"); });
    // The reason is said once, with its detail and the system's word for it.
    EXPECT_EQ(refused.find("Couldn't connect to server"), refused.rfind("Couldn't connect to server")) << refused;
    EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;
    // A server that accepts and then sends nothing.
    test::FixtureServer silent;
    auto gate = std::make_shared<test::Gate>();
    silent.handle("/silent", [gate](const httplib::Request&, httplib::Response& res) {
        gate->pass(std::chrono::seconds(5));
        res.set_content("late", "text/plain");
    });
    std::string stalled;
    {
        ScopedEnv stall("BRENMAR_STALL_SECONDS", "1");
        stalled = error_of([&] { net::fetch_body(silent.url() + "/silent"); });
    }
    gate->open();

    struct Case {
        const char* what;
        std::string message;
        // Texts the hint must hold; none: no hint at all.
        std::vector<std::string> hint;
        // Texts the command line's hint holds instead, when it differs.
        std::vector<std::string> command_line = {};
    };
    const Case cases[] = {
        {"refused connection", refused, {NETWORK}},
        {"refused while downloading libraries", "Failed to download libraries: " + refused, {NETWORK}},
        {"host not found",
         "error sending request for url (https://no-such-host/v3/versions/intermediary): [6] Couldn't resolve host "
         "name: Could not resolve host: no-such-host",
         {NETWORK}},
        {"proxy not found",
         "error sending request for url (https://127.0.0.1/x): [5] Couldn't resolve proxy name: Could not resolve "
         "proxy: no-such-proxy",
         {NETWORK}},
        {"stalled transfer", stalled, {NETWORK}},
        {"no connection within the stall limit",
         "error sending request for url (http://10.0.0.1:8/jar): no connection to 10.0.0.1 within 60 s",
         {NETWORK}},
        {"untrusted certificate", untrusted, {"The certificate of " + host + " ", "SSL_CERT_FILE"}},
        {"certificate of the last hop",
         "error sending request for url (http://127.0.0.1:9/start): [60] SSL peer certificate or SSH remote key was "
         "not OK: SSL certificate problem: self-signed certificate (redirected to https://127.0.0.2:8443/doc)",
         {"The certificate of 127.0.0.2:8443 ", "SSL_CERT_FILE"}},
        // Each front end names its own controls.
        {"no launcher profiles",
         "Could not find a launcher_profiles json!",
         {"Start the official launcher once, or install without a profile (untick Generate Profile)"},
         {"Start the official launcher once, or install without a profile (-p false)"}},
        {"instance folder taken",
         "Instance already exists: /home/u/inst/Brenmar-1.20.1",
         {"Choose another folder, or tick Generate Instance Zip"},
         {"Choose another folder with --dir, or write an instance zip instead (-z true)"}},
        {"a 404 page that is not JSON",
         "error decoding response body for url (http://127.0.0.1:9/x): syntax error while parsing value",
         {}},
        {"trust store that cannot be read",
         "error sending request for url (https://127.0.0.1:8443/x): [77] Problem with the SSL CA cert (path? access "
         "rights?): error setting certificate file: /nowhere.pem",
         {"trusted certificates could not be read", "SSL_CERT_FILE"}},
        {"a URL holding a bracketed number", "No supported Minecraft version is selected (): [7]", {}},
        {"cancelled", "Installation cancelled", {}},
    };
    for (const auto& c : cases) {
        for (FrontEnd front : {FrontEnd::Window, FrontEnd::CommandLine}) {
            std::string hint = hint_for(c.message, front);
            const auto& wanted = front == FrontEnd::CommandLine && !c.command_line.empty() ? c.command_line : c.hint;
            if (wanted.empty()) {
                EXPECT_EQ(hint, "") << c.what;
            }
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
