// The TLS of each connection: the server's certificate checked against the trust store and
// against the host asked for.

#include "net/client_fixture.hpp"
#include "net/http.hpp"
#include "net/json_fetch.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::write_file;
using ::testing::HasSubstr;

using test::error_of;

TEST_F(ClientTest, CertificatesAreVerifiedAgainstTheTrustStore) {
    test::TlsFixtureServer tls;
    tls.serve("/doc", R"({"secure":true})");
    const std::string url = tls.url() + "/doc";
    {
        // A trust store that does not load is reported, naming the file (also when it is the
        // first of the process, which every later one then reads for itself).
        const auto bad = dir.path() / "not-certificates.pem";
        write_file(bad, "not a certificate\n");
        ScopedEnv file("SSL_CERT_FILE", bad.c_str()), dir_env("SSL_CERT_DIR", nullptr);
        std::string message = error_of([&] { fetch_body(url); });
        EXPECT_EQ(message, "could not read the trusted certificates (error setting certificate file: " + bad.string() +
                               ") while fetching " + url);
    }
    {
        ScopedEnv file("SSL_CERT_FILE", nullptr), dir_env("SSL_CERT_DIR", nullptr);
        std::string message = error_of([&] { fetch_json(url); });
        EXPECT_EQ(message, "could not verify the certificate of 127.0.0.1:" + std::to_string(tls.port()) +
                               " (unable to get local issuer certificate) while fetching " + url);
    }
    {
        ScopedEnv file("SSL_CERT_FILE", test::test_pki().ca_cert.c_str()), dir_env("SSL_CERT_DIR", nullptr);
        EXPECT_EQ(fetch_json(url), nlohmann::ordered_json::parse(R"({"secure":true})"));
    }
    {
        ScopedEnv file("SSL_CERT_FILE", nullptr), dir_env("SSL_CERT_DIR", test::test_pki().ca_dir.c_str());
        EXPECT_EQ(fetch_body(url), R"({"secure":true})");
    }
    {
        // Many TLS connections opened at once by a download set.
        ScopedEnv file("SSL_CERT_FILE", test::test_pki().ca_cert.c_str());
        DownloadSet set;
        for (int i = 0; i < 24; ++i)
            set.add(url, dir.path() / "tls" / std::to_string(i));
        int ok = 0;
        while (auto r = set.next()) {
            EXPECT_FALSE(r->error) << r->error->message;
            ok += read_file(r->path) == R"({"secure":true})";
        }
        EXPECT_EQ(ok, 24);
    }
}

// A certificate from a trusted authority is not enough: it must name the host asked for. Both
// names reach the same server on 127.0.0.1; its certificate names localhost only.
TEST_F(ClientTest, CertificatesMustNameTheHostAskedFor) {
    test::TlsFixtureServer tls(test::test_pki().name_only_cert, test::test_pki().name_only_key);
    tls.serve("/doc", "named");
    ScopedEnv file("SSL_CERT_FILE", test::test_pki().ca_cert.c_str()), dir_env("SSL_CERT_DIR", nullptr);
    const std::string port = std::to_string(tls.port());
    struct Case {
        std::string url;
        std::string error; // empty: succeeds
    };
    const std::vector<Case> cases = {
        {"https://127.0.0.1:" + port + "/doc",
         "could not verify the certificate of 127.0.0.1:" + port +
             " (no alternative certificate subject name matches target host name '127.0.0.1')"},
        {"https://localhost:" + port + "/doc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string expected = c.error.empty() ? "" : c.error + " while fetching " + c.url;
        std::string message;
        try {
            EXPECT_EQ(fetch_body(c.url), "named");
        } catch (const InstallerError& e) {
            message = e.message;
        }
        EXPECT_EQ(message, expected);
        DownloadSet set;
        set.add(c.url, dir.path() / "doc");
        auto r = set.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->error.value_or(InstallerError("")).message, expected);
        EXPECT_EQ(fs::exists(dir.path() / "doc"), c.error.empty());
    }
    // Only the host the certificate names got to send its requests.
    EXPECT_EQ(tls.requests(), (std::vector<std::string>{"/doc", "/doc"}));
}

} // namespace
} // namespace brenmar::net
