// Requests whose answer is read into memory: the headers the client sends, redirects, the JSON
// fetch and the cap on a body in memory.

#include "net/cancel.hpp"
#include "net/client_fixture.hpp"
#include "net/http.hpp"
#include "net/json_fetch.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/gate.hpp"
#include "version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using test::ScopedEnv;
using ::testing::HasSubstr;

using test::error_of;

TEST_F(ClientTest, SendsUserAgentAndAcceptAndNoEncodingOrCookies) {
    std::map<std::string, std::string> seen;
    server.handle("/h", [&](const httplib::Request& req, httplib::Response& res) {
        for (const char* name : {"User-Agent", "Accept", "Accept-Encoding", "Cookie"})
            if (req.has_header(name)) seen[name] = req.get_header_value(name);
        res.set_header("Set-Cookie", "session=1");
        res.set_content("{}", "application/json");
    });
    fetch_json(server.url() + "/h");
    fetch_json(server.url() + "/h");
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"User-Agent", std::string("brenmar-installer/") + brenmar::VERSION}, {"Accept", "*/*"}}));
}

TEST_F(ClientTest, RedirectChains) {
    for (int hops = 0; hops <= 11; ++hops)
        server.handle("/r/" + std::to_string(hops), [hops](const httplib::Request&, httplib::Response& res) {
            if (hops == 0)
                res.set_content("{\"arrived\":true}", "application/json");
            else
                res.set_redirect("/r/" + std::to_string(hops - 1));
        });
    server.handle("/to-file",
                  [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    EXPECT_EQ(fetch_json(server.url() + "/r/10"), nlohmann::ordered_json::parse(R"({"arrived":true})"));

    struct Case {
        std::string path, error;
    } failing[] = {
        {"/r/11", "Number of redirects hit maximum amount"},
        {"/to-file", "Unsupported protocol"},
    };
    for (auto& c : failing) {
        std::string url = server.url() + c.path;
        std::string message = error_of([&] { fetch_body(url); });
        EXPECT_THAT(message, HasSubstr(" while fetching " + url + " (redirected to ")) << c.path;
        EXPECT_THAT(message, HasSubstr(c.error)) << c.path;
    }
}

// The JSON fetch decodes whatever the status. When decoding fails below 400, the reader says why;
// from 400 on the body is the server's error page, and the error is its status and the URL.
// Only a 200 carries the document: any other final status fails the fetch with that status, also
// when its body is valid JSON (an error page in JSON, a 503 of a proxy).
TEST_F(ClientTest, JsonFetchTakesOnlyA200AsTheDocument) {
    struct Case {
        int status;
        std::string body;
        std::string result; // the document, the end of the reader's message, or the status shown
        bool fails;
    };
    const std::vector<Case> cases = {
        {200, R"({"id":"1.20.1"})", R"({"id":"1.20.1"})", false},
        {200, "<html></html>",
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'", true},
        {404, R"({"error":"no such version"})", "404 Not Found", true},
        {503, "[]", "503 Service Unavailable", true},
        {204, "", "204 No Content", true},
        {302, "{}", "302 Found", true}, // a redirect without a place to go
        {400, "<html></html>", "400 Bad Request", true},
        {404, "<html><body>404 Not Found</body></html>", "404 Not Found", true},
        {500, "", "500 Internal Server Error", true},
        {599, "{}", "599", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.serve("/doc", c.body, "application/json", c.status);
        const std::string url = server.url() + "/doc";
        if (!c.fails) {
            EXPECT_EQ(fetch_json(url), nlohmann::ordered_json::parse(c.result));
            continue;
        }
        std::string message = error_of([&] { fetch_json(url); });
        if (c.status != 200) {
            EXPECT_EQ(message, "HTTP status " + c.result + " while fetching " + url);
        } else {
            EXPECT_THAT(message, ::testing::StartsWith("error decoding response body for url (" + url + "): "));
            EXPECT_THAT(message, ::testing::EndsWith(c.result));
            EXPECT_THAT(message, ::testing::Not(HasSubstr("HTTP status")));
        }
    }
}

// Bodies read into memory stop at 64 MiB, whether the length is announced or not; downloads into
// files have no such cap.
TEST_F(ClientTest, BodiesInMemoryAreCappedAt64MiB) {
    using namespace std::chrono_literals;
    ASSERT_EQ(MAX_BODY_BYTES, std::size_t{64} << 20);
    ScopedEnv stall("BRENMAR_STALL_SECONDS", "10");
    // Shared with the handlers: a server thread may still be writing the endless body once the
    // test has moved on.
    const auto chunk = std::make_shared<const std::string>(1 << 20, 'x');
    auto release = std::make_shared<Gate>();
    // `size` bytes in chunks without a length; a huge size runs until the client stops reading.
    auto stream = [chunk](std::size_t size) {
        return [chunk, size](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [chunk, size](size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return sink.write(chunk->data(), std::min(chunk->size(), size - offset));
                });
        };
    };
    server.handle("/exact", stream(MAX_BODY_BYTES));
    server.handle("/over", stream(MAX_BODY_BYTES + 1));
    server.handle("/endless", stream(std::size_t{1} << 50));
    // Announces far more than the cap, sends a few bytes and then nothing: only the announced
    // length can end this one at once.
    server.handle("/announced", [release](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                 [release](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) return sink.write("0123456789", 10);
                                     release->pass();
                                     return false;
                                 });
    });

    // Exactly the cap, also when the length is announced: the announcement alone must not refuse it.
    server.handle("/exact-announced", [chunk](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            MAX_BODY_BYTES, "application/octet-stream", [chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(chunk->data(), std::min(length, chunk->size() - offset % chunk->size()));
            });
    });
    EXPECT_EQ(fetch_body(server.url() + "/exact").size(), MAX_BODY_BYTES);
    EXPECT_EQ(fetch_body(server.url() + "/exact-announced").size(), MAX_BODY_BYTES);
    for (const char* path : {"/over", "/endless", "/announced"}) {
        SCOPED_TRACE(path);
        const std::string url = server.url() + path;
        EXPECT_EQ(error_of([&] { fetch_body(url); }), "response body of " + url + " exceeds 64 MiB");
    }
    release->open();

    download_file(server.url() + "/over", dir.path() / "big.jar");
    EXPECT_EQ(fs::file_size(dir.path() / "big.jar"), MAX_BODY_BYTES + 1);
}

// More requests than a lane runs at once (256): the first ones start, the others wait in the lane
// and go on as those end, each with its own answer.
TEST_F(ClientTest, RequestsBeyondWhatALaneRunsAtOnceWaitAndAllGetTheirAnswers) {
    constexpr int running = 256, count = 300;
    test::FixtureServer held(count + 8);
    auto gate = std::make_shared<Gate>();
    held.handle("/held", [gate](const httplib::Request& req, httplib::Response& res) {
        gate->pass();
        res.set_content("answer " + req.get_param_value("n"), "text/plain");
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } open_at_end{gate};

    std::vector<Pending<Response>> pending;
    for (int i = 0; i < count; ++i)
        pending.push_back(start_fetch(held.url() + "/held?n=" + std::to_string(i)));
    ASSERT_TRUE(gate->wait_arrivals(running)) << "the first requests did not all start";
    gate->open();
    for (int i = 0; i < count; ++i) {
        auto body = test::within(
            "answer " + std::to_string(i), [&] { return pending[i].get().body; }, [&] { gate->open(); });
        EXPECT_EQ(body, "answer " + std::to_string(i));
    }
}

// A server that holds every request at a gate and counts how many it holds at once.
struct HeldRequests {
    test::FixtureServer server;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> inside = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> most = std::make_shared<std::atomic<int>>(0);

    explicit HeldRequests(int threads) : server(threads) {
        server.handle("/held",
                      [gate = gate, inside = inside, most = most](const httplib::Request& req, httplib::Response& res) {
                          const int now = ++*inside;
                          for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {
                          }
                          gate->pass();
                          res.set_content("answer " + req.get_param_value("n"), "text/plain");
                          // Before the answer goes out, so a request that ended has left the count.
                          --*inside;
                      });
    }
    ~HeldRequests() { gate->open(); }
    std::string url(int n) const { return server.url() + "/held?n=" + std::to_string(n); }
};

// A window keeps at most 128 requests alive; the others start as those end, also once the window
// itself is gone, and each gets its own answer.
TEST_F(ClientTest, AWindowRunsAtMost128RequestsAtOnceAndTheOthersAsTheyEnd) {
    constexpr int alive = 128, count = 300;
    HeldRequests held(count + 8);
    std::vector<Pending<Response>> pending;
    {
        FetchWindow window;
        for (int i = 0; i < count; ++i)
            pending.push_back(window.start(held.url(i)));
    }
    ASSERT_TRUE(held.gate->wait_arrivals(alive)) << "the first requests did not all start";
    held.gate->open();
    for (int i = 0; i < count; ++i) {
        auto body = test::within(
            "answer " + std::to_string(i), [&] { return pending[i].get().body; }, [&] { held.gate->open(); });
        EXPECT_EQ(body, "answer " + std::to_string(i));
    }
    EXPECT_LE(held.most->load(), alive);
}

// Cancelled while most of its requests still wait for their turn, a window ends every one of them
// as cancelled: none is left waiting for good.
TEST_F(ClientTest, CancellingRequestsEndsTheOnesAWindowStillHolds) {
    constexpr int alive = 128, count = 200;
    HeldRequests held(count + 8);
    FetchWindow window;
    std::vector<Pending<Response>> pending;
    for (int i = 0; i < count; ++i)
        pending.push_back(window.start(held.url(i)));
    ASSERT_TRUE(held.gate->wait_arrivals(alive)) << "the first requests did not all start";
    cancel_requests();
    struct AllowAtEnd {
        ~AllowAtEnd() { allow_requests(); }
    } allow_at_end;
    for (int i = 0; i < count; ++i) {
        auto kind = test::within("the end of request " + std::to_string(i), [&] {
            try {
                pending[i].get();
                return std::optional<InstallerError::Kind>();
            } catch (const InstallerError& e) {
                return std::optional<InstallerError::Kind>(e.kind);
            }
        });
        EXPECT_EQ(kind, InstallerError::Kind::Cancelled) << "request " << i;
    }
}

} // namespace
} // namespace brenmar::net
