#include "net/client.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenmar::net {
namespace {

using test::FixtureServer;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

class ClientTest : public ::testing::Test {
protected:
    TempDir dir;
    FixtureServer server;
};

TEST_F(ClientTest, SendsUserAgentAndAcceptHeaders) {
    std::string agent, accept, encoding = "unset";
    server.handle("/h", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        accept = req.get_header_value("Accept");
        if (req.has_header("Accept-Encoding")) encoding = req.get_header_value("Accept-Encoding");
        res.set_content("{}", "application/json");
    });
    fetch_json(server.url() + "/h");
    EXPECT_EQ(agent, "brenmar-installer/0.1.10");
    EXPECT_EQ(accept, "*/*");
    EXPECT_EQ(encoding, "unset");
}

TEST_F(ClientTest, ErrorStatusIsWrittenByDownloadButFailsJsonFetch) {
    const std::string html = "<html><body>404 Not Found</body></html>";
    auto target = dir.path() / "page.html";
    download_file(server.url() + "/missing", target);
    EXPECT_EQ(read_file(target), html);
    try {
        fetch_json(server.url() + "/missing");
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, HasSubstr("error decoding response body"));
        EXPECT_THAT(e.message, HasSubstr(server.url() + "/missing"));
        EXPECT_THAT(e.message, HasSubstr("parse error"));
    }
}

TEST_F(ClientTest, DownloadCreatesMissingParentsAndReplacesExistingFile) {
    server.serve("/f", "new body", "application/octet-stream");
    auto nested = dir.path() / "a" / "b" / "c" / "file.jar";
    download_file(server.url() + "/f", nested);
    EXPECT_EQ(read_file(nested), "new body");

    server.serve("/empty", "", "application/octet-stream");
    download_file(server.url() + "/empty", nested);
    EXPECT_EQ(read_file(nested), "");
    // No temporary files are left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(ClientTest, RefusedConnectionNamesCurlCodeAndUrl) {
    const std::string url = "http://127.0.0.1:1/x";
    try {
        fetch_body(url);
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_THAT(e.message, HasSubstr("(" + url + ")"));
        EXPECT_THAT(e.message, HasSubstr("[7] Couldn't connect to server"));
    }
}

} // namespace
} // namespace brenmar::net
