/*
 * Runs the HTTP client against servers on the loopback interface: fetch_body and fetch_json for
 * bodies kept in memory, download_file and DownloadSet for bodies stored as files. A test
 * typically registers handlers, makes its requests, and then compares the error text, the target's
 * content and the names left in the folder, which is how stray temporary files show. Stall limit,
 * proxies and trust store come from environment variables, so a ScopedEnv has to be in place
 * before the request it is meant to affect. Handlers that must hold back an answer wait at a
 * shared Gate, and the test opens it before it ends so that they can return.
 */
#include "net/client.hpp"
#include "net/client_fixture.hpp"
#include "net/json_fetch.hpp"
#include "net/writer.hpp"
#include "settings.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"
#include "support/tls.hpp"
#include "support/world.hpp"
#include "temp_files.hpp"
#include "version.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;
using test::Counter;
using test::FixtureServer;
using test::Gate;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

using test::error_of;

// A socket listening on 127.0.0.1 whose queue holds a connection it never accepts, so that the
// kernel drops every further attempt to connect: they get no answer until the socket closes.
class FullListener {
  public:
    // Any failing step returns early with full_ still false, so a caller has to ask full() before
    // it relies on the URL.
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port lets the kernel choose a free one; getsockname then writes it into the
        // same addr, which the connection attempts below use as their destination.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // A backlog of 0 asks for the shortest queue, so that a few connections are enough to fill
        // it.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        // Connect until an attempt goes unanswered; the ones answered fill the queue.
        for (int i = 0; i < 4 && !full_; ++i) {
            // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below
            // decides how long to wait.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                return;
            }
            // A completed connection becomes writable within moments on the loopback interface,
            // while a dropped attempt stays silent; 300 ms of silence is taken as a full queue.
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
    // The object owns its descriptors, and a copy would close them a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // False when the kernel answered every attempt (then this listener proves nothing).
    bool full() const { return full_; }
    // Useful only when full() is true; after an early failure the port may still be 0.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    bool full_ = false;
    // The client ends of the answered connections, held open until the destructor closes them.
    std::vector<int> queued_;
};

// Both requests write into the same map, so a cookie returned on the second one would show up just
// as an unwanted header on the first would.
TEST_F(ClientTest, SendsUserAgentAndAcceptAndNoEncodingOrCookies) {
    std::map<std::string, std::string> seen;
    server.handle("/h", [&](const httplib::Request& req, httplib::Response& res) {
        // Only headers that are present get an entry, so comparing the whole map below also proves
        // that Accept-Encoding and Cookie were not sent.
        for (const char* name : {"User-Agent", "Accept", "Accept-Encoding", "Cookie"})
            if (req.has_header(name)) seen[name] = req.get_header_value(name);
        res.set_header("Set-Cookie", "session=1");
        res.set_content("{}", "application/json");
    });
    fetch_json(server.url() + "/h");
    // The first answer has set a cookie by now; this request shows that the client does not send
    // it back.
    fetch_json(server.url() + "/h");
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"User-Agent", std::string("brenmar-installer/") + brenmar::VERSION}, {"Accept", "*/*"}}));
}

TEST_F(ClientTest, RedirectChains) {
    // A request for /r/N is redirected N times before it arrives: /r/10 uses ten redirects and
    // succeeds, /r/11 needs an eleventh and fails.
    for (int hops = 0; hops <= 11; ++hops)
        server.handle("/r/" + std::to_string(hops), [hops](const httplib::Request&, httplib::Response& res) {
            if (hops == 0)
                res.set_content("{\"arrived\":true}", "application/json");
            else
                res.set_redirect("/r/" + std::to_string(hops - 1));
        });
    // A redirect must not lead the client out of HTTP to a file of the machine.
    server.handle("/to-file",
                  [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    EXPECT_EQ(fetch_json(server.url() + "/r/10"), nlohmann::ordered_json::parse(R"({"arrived":true})"));

    struct Case {
        std::string path, error;
    } failing[] = {
        {"/r/11", "[47] Number of redirects hit maximum amount"},
        {"/to-file", "[1] Unsupported protocol"},
    };
    for (auto& c : failing) {
        std::string url = server.url() + c.path;
        std::string message = error_of([&] { fetch_body(url); });
        // The error names the URL that was asked for, not the hop at which the chain broke.
        EXPECT_THAT(message, HasSubstr("(" + url + ")")) << c.path;
        EXPECT_THAT(message, HasSubstr(c.error)) << c.path;
    }
}

// Only a 200 is a file: any other final status fails a download before any file is made, and the
// target keeps what it had. So does a response that announces two lengths.
TEST_F(ClientTest, ErrorStatusFailsDownloadsAndStoresNothing) {
    server.serve("/gone", "", "text/plain", 410);
    // 499 has no reason phrase in the expected message, and neither have 399 and 599 further down:
    // the text then goes straight from the number to the URL.
    server.serve("/teapot", "short and stout", "text/plain", 499);
    for (int status : {204, 304, 399, 400, 599})
        server.serve("/s" + std::to_string(status), "body", "text/plain", status);
    server.serve("/found", "<html>moved, but not said where</html>", "text/html", 302);
    // The header map keeps duplicates, so two emplace calls send two Content-Length lines. The
    // second, 9, is the true length of the body, so the error comes from the conflict and not from
    // a short transfer.
    server.handle("/two-lengths", [](const httplib::Request&, httplib::Response& res) {
        res.body = "123456789";
        res.headers.emplace("Content-Length", "4");
        res.headers.emplace("Content-Length", "9");
    });
    server.handle("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    // A plain file where a case below wants a folder, so that creating the parent of its target is
    // bound to fail.
    write_file(dir.path() / "occupied", "a file, not a folder");
    const std::string base = server.url();
    struct Case {
        const char* what;
        std::string path;
        fs::path target;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"HTML error page", "/missing", dir.path() / "lib.jar",
         "HTTP status 404 Not Found for url (" + base + "/missing)"},
        {"no body", "/gone", dir.path() / "lib.jar", "HTTP status 410 Gone for url (" + base + "/gone)"},
        {"status without a reason phrase here", "/teapot", dir.path() / "lib.jar",
         "HTTP status 499 for url (" + base + "/teapot)"},
        {"no content", "/s204", dir.path() / "lib.jar", "HTTP status 204 No Content for url (" + base + "/s204)"},
        {"not modified", "/s304", dir.path() / "lib.jar", "HTTP status 304 Not Modified for url (" + base + "/s304)"},
        {"redirect without a Location", "/found", dir.path() / "lib.jar",
         "HTTP status 302 Found for url (" + base + "/found)"},
        {"last status below the errors", "/s399", dir.path() / "lib.jar",
         "HTTP status 399 for url (" + base + "/s399)"},
        {"first error status", "/s400", dir.path() / "lib.jar",
         "HTTP status 400 Bad Request for url (" + base + "/s400)"},
        {"last error status", "/s599", dir.path() / "lib.jar", "HTTP status 599 for url (" + base + "/s599)"},
        {"two lengths", "/two-lengths", dir.path() / "lib.jar",
         "error sending request for url (" + base + "/two-lengths): conflicting Content-Length headers (4 and 9)"},
        {"after a redirect", "/moved", dir.path() / "lib.jar",
         "HTTP status 404 Not Found for url (" + base + "/moved) (redirected to " + base + "/missing)"},
        {"new file in a new folder", "/missing", dir.path() / "new" / "lib.jar",
         "HTTP status 404 Not Found for url (" + base + "/missing)"},
        // Making the folder would fail, so an error status that came first shows nothing was tried.
        {"folder that cannot be made", "/missing", dir.path() / "occupied" / "lib.jar",
         "HTTP status 404 Not Found for url (" + base + "/missing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that damage done by one case cannot carry over into the
        // next.
        write_file(dir.path() / "lib.jar", "good old jar");
        // The same URL and target go through the single download and then through a DownloadSet,
        // and both must give the same message, whole and not just in part.
        EXPECT_EQ(error_of([&] { download_file(base + c.path, c.target); }), c.message);
        {
            DownloadSet set;
            set.add(base + c.path, c.target);
            auto r = set.next();
            ASSERT_TRUE(r && r->error);
            EXPECT_EQ(r->error->message, c.message);
        }
        EXPECT_EQ(read_file(dir.path() / "lib.jar"), "good old jar");
        // The exact set of names shows two things at once: no temporary file was left, and the
        // folder "new" was not created for a body that was refused.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"lib.jar", "occupied"}));
    }
}

// The JSON fetch decodes whatever the status. When decoding fails below 400, the reader says why;
// from 400 on the body is the server's error page, and the error is its status and the URL.
TEST_F(ClientTest, JsonFetchDecodesEveryStatusAndNamesAnErrorStatusWhenItCannot) {
    struct Case {
        int status;
        std::string body;
        std::string result; // the document, the end of the reader's message, or the status shown
        bool fails;
    };
    // The rows meet at the border between 399 and 400: the same HTML body gives a parse error on
    // one side and the status on the other. The first two rows show that 404 and 503 are no
    // failure when the body is valid JSON.
    const std::vector<Case> cases = {
        {404, R"({"error":"no such version"})", R"({"error":"no such version"})", false},
        {503, "[]", "[]", false},
        {200, "<html></html>",
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'", true},
        {302, "<html></html>", "last read: '<'", true}, // a redirect without a place to go
        {399, "<html></html>", "last read: '<'", true},
        {400, "<html></html>", "400 Bad Request", true},
        {404, "<html><body>404 Not Found</body></html>", "404 Not Found", true},
        {500, "", "500 Internal Server Error", true},
        {599, "<html></html>", "599", true},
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
        if (c.status >= 400) {
            EXPECT_EQ(message, "HTTP status " + c.result + " for url (" + url + ")");
        } else {
            // Below 400 the message has a fixed start and the reader's own end, so a row may give
            // just the tail: "last read: '<'" is enough for 302 and 399.
            EXPECT_THAT(message, ::testing::StartsWith("error decoding response body for url (" + url + "): "));
            EXPECT_THAT(message, ::testing::EndsWith(c.result));
            // A 302 or 399 must be blamed on the body alone, without its status.
            EXPECT_THAT(message, ::testing::Not(HasSubstr("HTTP status")));
        }
    }
}

TEST_F(ClientTest, DownloadCreatesParentsReplacesTargetAndLeavesNoTemporaryFiles) {
    server.serve("/f", "new body", "application/octet-stream");
    server.serve("/empty", "", "application/octet-stream");
    // None of the three folders a, b and c exists yet, so the download has to make the whole
    // chain.
    auto nested = dir.path() / "a" / "b" / "c" / "file.jar";
    download_file(server.url() + "/f", nested);
    EXPECT_EQ(read_file(nested), "new body");
    // An empty body is a valid file: it must replace the eight bytes stored before, not be
    // mistaken for a missing one.
    download_file(server.url() + "/empty", nested);
    EXPECT_EQ(read_file(nested), "");
    EXPECT_EQ(names_in(nested.parent_path()), std::set<std::string>{"file.jar"});

    // Ordinary permissions: the process's creation mask applies, not a private 0600.
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
              fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec) &
                  ~static_cast<fs::perms>([] {
                      // The mask can only be read by setting another, so 022 goes in and the old
                      // value is put back at once. With an old mask of 022 the expected mode is
                      // 0666 without 022, which is 0644.
                      mode_t m = ::umask(022);
                      ::umask(m);
                      return m;
                  }()));

    // A name close to the system's limit still leaves room for the temporary file.
    auto long_name = dir.path() / std::string(250, 'n');
    // With the usual limit of 255 bytes for a name, 250 leave room for five more, so a temporary
    // name made of the target's name and a longer suffix would be refused.
    download_file(server.url() + "/f", long_name);
    EXPECT_EQ(read_file(long_name), "new body");

    // A bare file name is relative to the working directory.
    auto old_cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the
    // download and the result is read by its full path.
    fs::current_path(dir.path());
    // The parent path of "plain.txt" is empty, and making the parent folders has to cope with
    // that.
    download_file(server.url() + "/f", "plain.txt");
    fs::current_path(old_cwd);
    EXPECT_EQ(read_file(dir.path() / "plain.txt"), "new body");
}

// Eight threads race to create the same three folder levels; finding that another thread has just
// made one must not count as an error.
TEST_F(ClientTest, ConcurrentDownloadsIntoOneNewFolder) {
    server.serve("/f", "body", "application/octet-stream");
    auto folder = dir.path() / "libraries" / "org" / "x";
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> errors(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // An exception that left the thread's function would end the process, so the message
            // is carried to the main thread and checked there.
            try {
                download_file(server.url() + "/f", folder / ("f" + std::to_string(i)));
            } catch (const InstallerError& e) {
                errors[i] = e.message;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(errors, std::vector<std::string>(8));
    // Eight names are the eight targets, which leaves no room for a temporary file.
    EXPECT_EQ(names_in(folder).size(), 8u);
}

TEST_F(ClientTest, InterruptedBodyLeavesExistingTargetUnchanged) {
    server.handle("/cut", [](const httplib::Request&, httplib::Response& res) {
        // The answer announces 100000 bytes and delivers 12, so the client can tell the break from
        // a normal end.
        res.set_content_provider(100000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("partial body", 12);
            return false; // closes the connection mid-body
        });
    });
    auto target = dir.path() / "lib.jar";
    write_file(target, "old content");
    std::string url = server.url() + "/cut";
    std::string message = error_of([&] { download_file(url, target); });
    // 18 is curl's code for a transfer that ended before the announced length.
    EXPECT_THAT(message, HasSubstr("error sending request for url (" + url + "): [18]"));
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"lib.jar"});
    // A body read into memory must fail as well, not come back as the 12 bytes that arrived.
    EXPECT_THAT(error_of([&] { fetch_body(url); }), HasSubstr("[18]"));
}

TEST_F(ClientTest, TransportFailuresKeepCurlDetail) {
    // Nothing is expected to listen on port 1, so the kernel refuses the connection at once.
    const std::string url = "http://127.0.0.1:1/x";
    // The folder "never" does not exist, and it must still be absent after the failure.
    std::string message = error_of([&] { download_file(url, dir.path() / "never" / "f"); });
    EXPECT_THAT(message, HasSubstr("error sending request for url (" + url + "): [7] Couldn't connect to server: "));
    EXPECT_THAT(message, HasSubstr("Connection refused"));
    // Nothing on disk is touched when no body arrives.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Settings, StallSecondsFromTheEnvironment) {
    struct Case {
        const char* value; // nullptr: unset
        long seconds;
    };
    // Only plain digits count. Unset, empty, signed, fractional or space-padded values fall back
    // to 60, while 0 is kept as a value of its own. Numbers above 2147483 are cut to it, even one
    // too large for a 64-bit integer, so overflow must not turn into the fallback.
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
        // Lives for one round, so each value is gone before the next one is set; a null value
        // unsets the variable.
        ScopedEnv env("BRENMAR_STALL_SECONDS", c.value);
        EXPECT_EQ(settings::stall_seconds(), c.seconds);
    }
}

// A peer that sends nothing, or never lets the connection be made, fails the request once the
// stall limit has passed; each case is bounded so the test ends even if the limit did not work.
TEST_F(ClientTest, StalledTransfersFailAfterTheStallLimit) {
    using namespace std::chrono_literals;
    // One second keeps the cases short, and it is the "1 s" in the expected messages.
    ScopedEnv stall("BRENMAR_STALL_SECONDS", "1");
    // Shared with the handlers, which may still be waiting when the test body has ended.
    auto release = std::make_shared<Gate>();
    // Accepts the request and then says nothing until the gate opens, so not even a status line
    // reaches the client.
    server.handle("/silent", [release](const httplib::Request&, httplib::Response& res) {
        release->pass();
        res.set_content("late", "text/plain");
    });
    server.handle("/stops", [release](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [release](size_t offset, httplib::DataSink& sink) {
            // The first call sends 15 bytes; the next one comes with offset 15 and waits at the
            // gate, so the body stalls after it has begun.
            if (offset == 0) return sink.write("the first bytes", 15);
            release->pass();
            return false;
        });
    });
    // Must outlive the loop: once its socket closes, further attempts are refused instead of left
    // unanswered.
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
    // A listener that is not full would let the connection through and test something else, so the
    // case is added only when it holds; otherwise the test fails openly.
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
        // The whole message is compared, so a request that ended with the server's late answer
        // cannot pass for a stall.
        EXPECT_EQ(message, "error sending request for url (" + c.url + "): " + c.message);
        EXPECT_EQ(read_file(target), "good old jar");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"lib.jar"});
    }
    // The failures above happen while handlers are still held at the gate; this lets them return.
    release->open();
}

// The stall limit is no limit on the whole request: a body that keeps coming takes what it takes.
TEST_F(ClientTest, SlowTransfersThatKeepReceivingFinish) {
    using namespace std::chrono_literals;
    // Six pieces go out at offsets 0 to 500, and a seventh call, at offset 600, ends the body.
    // Seven pauses of 300 ms make at least 2.1 s, which is more than the 2 s limit used below, so
    // a limit on the whole request would fail here.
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
        // Zero has to mean no limit: taken literally it would fail the request at once, while here
        // 1.5 s of silence are waited out.
        ScopedEnv stall("BRENMAR_STALL_SECONDS", "0");
        EXPECT_EQ(fetch_body(server.url() + "/late"), "late");
    }
}

// Bodies read into memory stop at 64 MiB, whether the length is announced or not; downloads into
// files have no such cap.
TEST_F(ClientTest, BodiesInMemoryAreCappedAt64MiB) {
    using namespace std::chrono_literals;
    // The sizes and the "64 MiB" in the messages below depend on this value, so a changed cap
    // stops the test here with a clear reason.
    ASSERT_EQ(MAX_BODY_BYTES, std::size_t{64} << 20);
    // Bounds the wait on /announced: a client that ignored the announced length would fail after
    // 10 s with the stall message instead of the expected one.
    ScopedEnv stall("BRENMAR_STALL_SECONDS", "10");
    const std::string chunk(1 << 20, 'x');
    auto release = std::make_shared<Gate>();
    // `size` bytes in chunks without a length; a huge size runs until the client stops reading.
    auto stream = [&](std::size_t size) {
        // Makes a handler for a body of the given size, so that the three paths below differ only
        // in that number.
        return [&chunk, size](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [&chunk, size](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= size) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 // The last piece is trimmed to what is left: for the
                                                 // cap plus one byte, 64 full chunks are followed by
                                                 // a single byte.
                                                 return sink.write(chunk.data(), std::min(chunk.size(), size - offset));
                                             });
        };
    };
    server.handle("/exact", stream(MAX_BODY_BYTES));
    server.handle("/over", stream(MAX_BODY_BYTES + 1));
    // 2^50 bytes would not end within the life of the test, so the client must stop while reading
    // and not after the end.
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
    server.handle("/exact-announced", [&chunk](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(MAX_BODY_BYTES, "application/octet-stream",
                                 [&chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Each piece stops at the next 1 MiB boundary and at the end
                                     // of the body, whichever comes first. It can start at the
                                     // front of the chunk whatever the offset, because all bytes
                                     // are alike.
                                     return sink.write(chunk.data(),
                                                       std::min(length, chunk.size() - offset % chunk.size()));
                                 });
    });
    EXPECT_EQ(fetch_body(server.url() + "/exact").size(), MAX_BODY_BYTES);
    EXPECT_EQ(fetch_body(server.url() + "/exact-announced").size(), MAX_BODY_BYTES);
    // One byte too many, no end at all, and a length that is too large before the data comes:
    // three ways past the cap, one message.
    for (const char* path : {"/over", "/endless", "/announced"}) {
        SCOPED_TRACE(path);
        const std::string url = server.url() + path;
        EXPECT_EQ(error_of([&] { fetch_body(url); }), "response body of " + url + " exceeds 64 MiB");
    }
    // Lets the /announced handler go if it is still held at the gate.
    release->open();

    // The body that was refused in memory, one byte over the cap, is stored whole when it goes to
    // a file.
    download_file(server.url() + "/over", dir.path() / "big.jar");
    EXPECT_EQ(fs::file_size(dir.path() / "big.jar"), MAX_BODY_BYTES + 1);
}

TEST(Client, PathSegmentsArePercentEncoded) {
    struct Case {
        std::string text, encoded;
    };
    // Letters, digits and "-._~" pass; other bytes become a percent sign and two upper-case hex
    // digits. Encoding goes byte by byte, so text that is not valid UTF-8 works too. "/" is
    // encoded so that a value cannot add a segment. "." and ".." are encoded only as the whole
    // text, since a path gives them a meaning; "..." and "..a" stay as they are.
    const std::vector<Case> cases = {
        {"1.20.1", "1.20.1"},
        {"0.16.0", "0.16.0"},
        {"b1.7.3-client", "b1.7.3-client"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"{}", "%7B%7D"},
        {"a/b", "a%2Fb"},
        {"0.16.0+build.3", "0.16.0%2Bbuild.3"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"..a", "..a"},
        {"a b%?#&=:@", "a%20b%25%3F%23%26%3D%3A%40"},
        {"\xc3\xa9\x01\xff", "%C3%A9%01%FF"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_segment(c.text), c.encoded) << c.text;
}

TEST_F(ClientTest, ProxyVariables) {
    FixtureServer first, second;
    // The same URL is served by all three servers with different bodies, so the body alone tells
    // which of them answered.
    const std::string target = server.url() + "/thing";
    server.serve("/thing", "direct", "text/plain");
    std::string host_seen;
    // A client sends a proxy the full URL in its request line, so the handler is registered under
    // the URL and not under "/thing".
    first.handle(target, [&](const httplib::Request& req, httplib::Response& res) {
        host_seen = req.get_header_value("Host");
        res.set_content("first", "text/plain");
    });
    second.serve(target, "second", "text/plain");

    // The rows fix the precedence: the lower-case name wins over the upper-case one, the variable
    // for the scheme wins over ALL_PROXY, and HTTPS_PROXY says nothing about an http URL. A host
    // listed in NO_PROXY, or "*", goes direct, and so does an empty proxy value.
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
        // Keeps the variables of one case set until the round ends, after its fetch.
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
    // The redirect is given by the proxy itself, so the chain starts on http and continues on
    // https.
    http_proxy.handle(start,
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url() + "/doc"); });
    // The https hop needs the test's own authority to be trusted, or it would fail for a reason
    // that has nothing to do with proxies.
    ScopedEnv ca("SSL_CERT_FILE", test::test_pki().ca_cert.c_str());
    ScopedEnv first("http_proxy", http_proxy.url().c_str());
    // No proxy is set for https yet, so the second hop goes straight to the TLS server.
    EXPECT_EQ(fetch_body(start), "secure");
    // One request, for the first hop only: the http proxy was not used for the https one.
    EXPECT_EQ(http_proxy.requests(), std::vector<std::string>{start});

    // The https hop now asks the other proxy for a tunnel, which a plain HTTP server refuses.
    ScopedEnv second("HTTPS_PROXY", https_proxy.url().c_str());
    std::string message = error_of([&] { fetch_body(start); });
    EXPECT_THAT(message, HasSubstr("CONNECT"));
    EXPECT_THAT(message, HasSubstr("(redirected to " + tls.url() + "/doc)"));
    // Still the one request from the first fetch: when the proxy refuses the tunnel, the client
    // must not fall back to a direct connection.
    EXPECT_EQ(tls.requests().size(), 1u);
}

// The blocks change the trust store between requests of one process, so a store kept from an
// earlier block would make a later one fail.
TEST_F(ClientTest, CertificatesAreVerifiedAgainstTheTrustStore) {
    test::TlsFixtureServer tls;
    tls.serve("/doc", R"({"secure":true})");
    const std::string url = tls.url() + "/doc";
    {
        // A trust store that does not load is reported, naming the file (also when it is the
        // first of the process, which every later one then reads for itself).
        const auto bad = dir.path() / "not-certificates.pem";
        write_file(bad, "not a certificate\n");
        // Both variables are set in each of these blocks, as a folder inherited from the machine
        // could otherwise supply certificates and blur the result.
        ScopedEnv file("SSL_CERT_FILE", bad.c_str()), dir_env("SSL_CERT_DIR", nullptr);
        std::string message = error_of([&] { fetch_body(url); });
        EXPECT_THAT(message, HasSubstr("(" + url + "): [77]"));
        EXPECT_THAT(message, HasSubstr("error setting certificate file: " + bad.string()));
    }
    {
        // With neither variable set the machine's own store applies; it does not know the test's
        // authority, so verification fails with 60.
        ScopedEnv file("SSL_CERT_FILE", nullptr), dir_env("SSL_CERT_DIR", nullptr);
        std::string message = error_of([&] { fetch_json(url); });
        EXPECT_THAT(message, HasSubstr("(" + url + "): [60]"));
        EXPECT_THAT(message, HasSubstr("certificate"));
    }
    {
        ScopedEnv file("SSL_CERT_FILE", test::test_pki().ca_cert.c_str()), dir_env("SSL_CERT_DIR", nullptr);
        EXPECT_EQ(fetch_json(url), nlohmann::ordered_json::parse(R"({"secure":true})"));
    }
    {
        // The folder has to be enough by itself, without a certificate file.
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
            // The comparison adds 1 for a complete body and 0 otherwise, so the final 24 covers
            // number and content together.
            ok += read_file(r->path) == R"({"secure":true})";
        }
        EXPECT_EQ(ok, 24);
    }
}

// A certificate from a trusted authority is not enough: it must name the host asked for. Both
// names reach the same server on 127.0.0.1; its certificate names localhost only.
TEST_F(ClientTest, CertificatesMustNameTheHostAskedFor) {
    // This certificate comes from the same authority, which is trusted below, so the host name is
    // the only thing left that can fail.
    test::TlsFixtureServer tls(test::test_pki().name_only_cert, test::test_pki().name_only_key);
    tls.serve("/doc", "named");
    ScopedEnv file("SSL_CERT_FILE", test::test_pki().ca_cert.c_str()), dir_env("SSL_CERT_DIR", nullptr);
    const std::string port = std::to_string(tls.port());
    struct Case {
        std::string url;
        std::string error; // empty: succeeds
    };
    // The failing URL has to come first: both cases write to the same "doc", and the successful
    // one leaves it there, so in the other order the check that it is absent would fail.
    const std::vector<Case> cases = {
        {"https://127.0.0.1:" + port + "/doc",
         "[60] SSL peer certificate or SSH remote key was not OK: "
         "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"https://localhost:" + port + "/doc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string expected = c.error.empty() ? "" : "error sending request for url (" + c.url + "): " + c.error;
        std::string message;
        // Success must be checked here as well, so the error is caught by hand; the message stays
        // empty when the fetch works.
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
        // A missing error is read as an empty message, so one comparison serves both cases.
        EXPECT_EQ(r->error.value_or(InstallerError("")).message, expected);
        EXPECT_EQ(fs::exists(dir.path() / "doc"), c.error.empty());
    }
    // Only the host the certificate names got to send its requests.
    EXPECT_EQ(tls.requests(), (std::vector<std::string>{"/doc", "/doc"}));
}

// Each path answers only when the test opens its gate, so the order of completion is the test's.
TEST_F(ClientTest, DownloadSetYieldsResultsInCompletionOrder) {
    std::map<std::string, std::shared_ptr<Gate>> gates;
    for (auto name : {"a", "b", "c"}) {
        // The map and the handler share the gate, so the handler can still use it after the test's
        // own map is gone.
        auto gate = gates[name] = std::make_shared<Gate>();
        server.handle(std::string("/gated/") + name, [gate, name](const httplib::Request&, httplib::Response& res) {
            gate->pass();
            res.set_content(std::string("body ") + name, "application/octet-stream");
        });
    }
    const auto open_all = [&] {
        for (auto& [name, gate] : gates)
            gate->open();
    };
    // A failed ASSERT returns from the test early; the destructor then still opens the gates, so
    // no handler stays blocked. It is declared after the gates and so runs before they are
    // destroyed.
    struct OpenAtEnd {
        std::function<void()> open;
        ~OpenAtEnd() { open(); }
    } open_at_end{open_all};

    DownloadSet set;
    for (auto name : {"a", "b", "c"})
        set.add(server.url() + "/gated/" + name, dir.path() / "out" / name);
    // Added last and ending first: its index 3 in the first result shows that results do not wait
    // for earlier entries.
    set.add("http://127.0.0.1:1/refused", dir.path() / "out" / "refused");
    // With all three requests at their gates, the transfers are known to run side by side, and the
    // refused one is the only one that can end.
    for (auto& [name, gate] : gates)
        ASSERT_TRUE(gate->wait_arrivals(1)) << "the request for " << name << " did not come";

    // Results held back by an order of the set's own come only once every gate is open.
    auto first = test::within(
        "the refused download, the first to end,", [&] { return set.next(); }, open_all);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 3u);
    EXPECT_THAT(first->error.value_or(InstallerError("")).message, HasSubstr("[7]"));

    // The order c, a, b differs from the order of adding, so a set that returned results by index
    // would not pass. Just one more gate is opened per round, which leaves a single download able
    // to finish.
    for (auto [name, index] : {std::pair{"c", 2u}, {"a", 0u}, {"b", 1u}}) {
        gates.at(name)->open();
        auto r = test::within(
            std::string("download ") + name + ", the one let through,", [&] { return set.next(); }, open_all);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->index, index);
        EXPECT_EQ(r->path, dir.path() / "out" / name);
        EXPECT_FALSE(r->error) << r->error->message;
        EXPECT_EQ(read_file(r->path), std::string("body ") + name);
    }
    // Four were added and four were returned, so the set must report its end instead of waiting.
    EXPECT_FALSE(set.next());
}

// The body reaches the file whole and in order, whatever its size and however the server cuts
// it up, also while other downloads are written at the same time.
TEST_F(ClientTest, DownloadsStoreEveryByteInOrder) {
    // Empty, one byte, one below, at and above 64 KiB (65535, 65536 and 65537), and a few MiB with
    // an odd rest, so that off-by-one errors at block borders show.
    const std::size_t sizes[] = {0, 1, (64u << 10) - 1, 64u << 10, (64u << 10) + 1, (3u << 20) + 7};
    std::vector<std::string> bodies;
    // A fixed seed gives the same bytes on each run. It carries on from one body to the next, so
    // the contents differ, and a lost, repeated or swapped piece changes the comparison.
    std::uint32_t seed = 12345;
    for (std::size_t size : sizes) {
        std::string body(size, '\0');
        for (auto& c : body)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        bodies.push_back(std::move(body));
    }
    // Pieces of an odd size, with no length announced.
    auto chunked = [](std::string body) {
        // The body is copied into the handler, because the server may call it after this function
        // has returned.
        return [body](const httplib::Request&, httplib::Response& res) {
            auto piece = [body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                // 7777 does not divide the block sizes: 65536 bytes go out as eight full pieces
                // and one of 3320, so pieces keep straddling a 64 KiB border.
                return sink.write(body.data() + offset, std::min<std::size_t>(7777, body.size() - offset));
            };
            res.set_chunked_content_provider("application/octet-stream", piece);
        };
    };
    for (std::size_t i = 0; i < bodies.size(); ++i)
        server.handle("/body/" + std::to_string(i), chunked(bodies[i]));

    DownloadSet set;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        set.add(server.url() + "/body/" + std::to_string(i), dir.path() / "out" / std::to_string(i));
    std::size_t done = 0;
    // An empty result ends the loop, which is also why the number of results is checked
    // afterwards: a set that stopped too early would otherwise pass.
    while (auto r = test::within("the next download", [&] { return set.next(); })) {
        ASSERT_FALSE(r->error) << r->error->message;
        // The file is complete when its result comes.
        EXPECT_TRUE(read_file(r->path) == bodies[r->index])
            << "download " << r->index << " of " << sizes[r->index] << " bytes differs";
        ++done;
    }
    EXPECT_EQ(done, bodies.size());
    EXPECT_EQ(names_in(dir.path() / "out").size(), bodies.size());
}

TEST_F(ClientTest, DestroyingDownloadSetCancelsUnfinishedTransfers) {
    constexpr int slow_count = 3;
    // Shared with the handlers, which go on running after the set has been destroyed.
    auto release = std::make_shared<Gate>();
    auto ended = std::make_shared<Counter>();
    auto closed = std::make_shared<std::atomic<int>>(0);
    server.handle("/slow", [release, ended, closed](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [release, ended, closed](size_t offset, httplib::DataSink& sink) {
                                             std::string chunk(16384, 'x');
                                             // Sends a first piece, so that the client has
                                             // something to store, and then waits at the gate.
                                             // What follows is up to 1000 pieces of 16 KiB, about
                                             // 16 MB, enough for a dropped connection to be
                                             // noticed.
                                             if (offset == 0) {
                                                 sink.write(chunk.data(), chunk.size());
                                                 release->pass();
                                             }
                                             // Once the client has dropped the connection, writing fails.
                                             for (int i = 0; i < 1000; ++i)
                                                 if (!sink.write(chunk.data(), chunk.size())) {
                                                     // Counted before ended, so that once the test has
                                                     // seen all the responses end, closed has its final
                                                     // value.
                                                     ++*closed;
                                                     ended->add();
                                                     return false;
                                                 }
                                             // Also counted when the whole body went out, so that
                                             // a client that failed to cancel gives a wrong number
                                             // below and not a wait that runs out.
                                             ended->add();
                                             sink.done();
                                             return true;
                                         });
    });
    server.handle("/fast", [release](const httplib::Request&, httplib::Response& res) {
        // Answers only after the three slow handlers have sent their first piece and reached the
        // gate, so the fast result comes while all of them are in mid-transfer.
        release->wait_arrivals(slow_count);
        res.set_content("fast", "application/octet-stream");
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } open_at_end{release};

    auto out = dir.path() / "server" / "libraries";
    {
        // The inner scope ends with the set's destructor, which is what is being tested.
        DownloadSet set;
        for (int i = 0; i < slow_count; ++i)
            set.add(server.url() + "/slow", out / ("slow" + std::to_string(i)));
        set.add(server.url() + "/fast", out / "fast");
        auto r = test::within(
            "the fast download, the first to end,", [&] { return set.next(); }, [&] { release->open(); });
        ASSERT_TRUE(r);
        // The slow downloads have indices 0 to 2, so the fast one is number 3.
        EXPECT_EQ(r->index, static_cast<std::size_t>(slow_count));
        EXPECT_FALSE(r->error);
        // The slow bodies have their temporary files, and the writer is behind: the set's end
        // must wait for it to remove them, not leave that to later.
        EXPECT_TRUE(test::eventually([&] { return names_in(out).size() == 1 + slow_count; }));
        // This job holds the writer up for 300 ms, so a destructor that did not wait for it would
        // leave files for the check after the block to find.
        writer::post([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, 0);
    }
    // The set is gone: the slow bodies left neither targets nor temporary files behind.
    EXPECT_EQ(names_in(out), std::set<std::string>{"fast"});
    // Only now do the slow handlers write again, to connections that the destructor should have
    // closed.
    release->open();
    EXPECT_TRUE(ended->wait_for(slow_count)) << "the slow responses did not end";
    EXPECT_EQ(closed->load(), slow_count) << "slow responses cut off by the client";
    // Looked at once more after the handlers have ended: nothing they sent late may have created a
    // file.
    EXPECT_EQ(names_in(out), std::set<std::string>{"fast"});
}

// A body in pieces, with no length announced: the check runs on what streams in.
void serve_chunked(FixtureServer& server, const std::string& path, std::string body) {
    // The handler keeps its own copy of the body, so the caller's string need not live on.
    server.handle(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // Pieces of at most 100000 bytes: a body of 600000 takes six, one of 599999 ends with
            // a piece of 99999.
            return sink.write(body.data() + offset, std::min<std::size_t>(100000, body.size() - offset));
        });
    });
}

// The seed is taken by value, so equal arguments give equal bytes and a failure can be repeated.
std::string body_of(std::size_t size, std::uint32_t seed) {
    std::string body(size, '\0');
    for (auto& c : body)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return body;
}

// A download with an expected size and SHA-1 is stored only when the body has both; otherwise the
// target keeps what it had and no temporary file stays.
TEST_F(ClientTest, ExpectedSizeAndSha1AreCheckedAsTheBodyStreams) {
    const std::string body = body_of(600000, 7);
    const std::string sha1 = test::MetadataWorld::sha1_hex(body);
    std::string upper = sha1;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string corrupted = body;
    // Flips one bit in the middle and leaves the length alone, so only the SHA-1 can tell this
    // body from the right one.
    corrupted[300000] ^= 0x20;
    // Both values are checked. With a wrong digest or too few bytes the error gives both digests
    // and both sizes. A body that is too long is reported by its size alone, as no digest is
    // needed to refuse it.
    struct Case {
        std::string what, served;
        Expected expected;
        std::string error; // "" for success
    } cases[] = {
        {"the listed body", body, {body.size(), sha1}, ""},
        {"a SHA-1 in upper case", body, {body.size(), upper}, ""},
        {"a corrupted body of the right size",
         corrupted,
         {body.size(), sha1},
         fmt::format("has SHA-1 {}, expected {} (600000 bytes, expected 600000)",
                     test::MetadataWorld::sha1_hex(corrupted), sha1)},
        {"a short body",
         body.substr(0, 599999),
         {body.size(), sha1},
         fmt::format("has SHA-1 {}, expected {} (599999 bytes, expected 600000)",
                     test::MetadataWorld::sha1_hex(body.substr(0, 599999)), sha1)},
        {"a body longer than listed", body, {body.size() - 1, sha1}, "is longer than the expected 599999 bytes"},
        {"an empty body",
         "",
         {body.size(), sha1},
         fmt::format("has SHA-1 da39a3ee5e6b4b0d3255bfef95601890afd80709, expected {} (0 bytes, expected 600000)",
                     sha1)},
    };
    const fs::path target = dir.path() / "server.jar";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/jar" + std::to_string(n++);
        serve_chunked(server, path, c.served);
        write_file(target, "old content");
        const std::string url = server.url() + path;
        if (c.error.empty()) {
            // The empty second member means that there is no earlier start to continue.
            download_file(url, target, {c.expected, {}});
            EXPECT_TRUE(read_file(target) == body);
        } else {
            EXPECT_EQ(error_of([&] {
                          download_file(url, target, {c.expected, {}});
                      }),
                      "server.jar from " + url + " " + c.error);
            // The check fails after data has streamed in, so this shows that the target is
            // replaced only once the check has passed.
            EXPECT_EQ(read_file(target), "old content");
        }
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"server.jar"});
    }

    // The digest of "abc" is the well-known example for SHA-1, which ties file_sha1 to a value not
    // computed by this program.
    write_file(dir.path() / "abc", "abc");
    EXPECT_EQ(file_sha1(dir.path() / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_THAT(error_of([&] { file_sha1(dir.path() / "missing"); }), HasSubstr((dir.path() / "missing").string()));
}

// A start of the body in a temporary file of this run is continued with a range request, or
// started anew when the server sends the whole body; the SHA-1 covers both parts, and the start is
// gone afterwards whichever way it went.
TEST_F(ClientTest, ResumedDownloadsContinueTheStartTheyAreGiven) {
    const std::string body = body_of(700000, 11);
    const std::string sha1 = test::MetadataWorld::sha1_hex(body);
    std::string wrong_start = body.substr(0, 250000);
    // One wrong bit near the front leaves the length right. The server's rest is correct too, so
    // only a digest that includes the start can fail.
    wrong_start[10] ^= 1;
    // With 250000 of 700000 bytes present, the request asks for the rest from byte 250000 on. A
    // start of all 700000 needs no request, just the check. One of 700001 cannot be a beginning of
    // the body, so it is dropped and everything is fetched without a Range header, as for an empty
    // start.
    struct Case {
        std::string what, start;
        bool honours_ranges;
        std::string range; // the Range header sent, "" for none; "-" for no request at all
        bool stored;
    } cases[] = {
        {"a server that sends the rest", body.substr(0, 250000), true, "bytes=250000-", true},
        {"a server that ignores ranges", body.substr(0, 250000), false, "bytes=250000-", true},
        {"an empty start", "", true, "", true},
        {"the whole body already", body, true, "-", true},
        {"a start longer than the body", body + "x", true, "", true},
        {"a start that is not the body's", wrong_start, true, "bytes=250000-", false},
    };
    auto ranges = std::make_shared<std::vector<std::string>>();
    auto honours = std::make_shared<std::atomic<bool>>(true);
    server.handle("/big", [body, ranges, honours](const httplib::Request& req, httplib::Response& res) {
        // A request without the header is recorded as an empty string, so it still differs from no
        // request at all.
        ranges->push_back(req.get_header_value("Range"));
        // httplib answers a Range header for any handler; a server without range support
        // sends the whole body with 200.
        if (!*honours) const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content(body, "application/octet-stream");
    });
    const fs::path target = dir.path() / "server.jar";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path and the record are shared by all cases, so each one starts with an empty list.
        ranges->clear();
        *honours = c.honours_ranges;
        write_file(target, "old content");
        // The start lies in the target's folder, so the check of names at the end of the round
        // also shows that it was removed.
        temp_files::Temp start = temp_files::create_beside(target);
        // A short write would make a different start and so a different Range header, hence the
        // hard stop.
        ASSERT_EQ(::write(start.fd, c.start.data(), c.start.size()), static_cast<ssize_t>(c.start.size()));
        ::close(start.fd);
        const std::string url = server.url() + "/big";
        // Size and digest describe the whole body of 700000 bytes, not the part that is still to
        // come.
        const DownloadOptions options{Expected{body.size(), sha1}, start.path};
        if (c.stored) {
            download_file(url, target, options);
            EXPECT_TRUE(read_file(target) == body);
        } else {
            EXPECT_THAT(error_of([&] { download_file(url, target, options); }),
                        HasSubstr("server.jar from " + url + " has SHA-1 "));
            EXPECT_EQ(read_file(target), "old content");
        }
        // Exactly one request is allowed in the other cases: when a server ignores the range, its
        // full answer has to be used as it is, without asking again.
        if (c.range == "-")
            EXPECT_THAT(*ranges, testing::IsEmpty());
        else
            EXPECT_THAT(*ranges, testing::ElementsAre(c.range));
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"server.jar"});
    }
}

TEST_F(ClientTest, FailedDownloadsReportFileErrors) {
    server.serve("/f", "body", "application/octet-stream");
    write_file(dir.path() / "occupied", "a file, not a folder");
    // The entry inside keeps the folder from being empty, so that a file cannot take its place and
    // its survival can be checked.
    fs::create_directories(dir.path() / "a-folder" / "inside");
    struct Case {
        fs::path target;
        std::string names; // the path the error names
    } cases[] = {
        {dir.path() / "occupied" / "x.jar", (dir.path() / "occupied").string()},
        {dir.path() / "a-folder", (dir.path() / "a-folder").string()},
    };
    // The two cases fail at different points: one cannot make the parent folder, because a file
    // has that name, and the other cannot put the file where a folder stands.
    for (const auto& c : cases) {
        std::string message = error_of([&] { download_file(server.url() + "/f", c.target); });
        EXPECT_THAT(message, HasSubstr("I/O error")) << c.target;
        EXPECT_THAT(message, HasSubstr(c.names)) << c.target;
    }
    // What was there stays, and no temporary file is left behind.
    EXPECT_EQ(read_file(dir.path() / "occupied"), "a file, not a folder");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"occupied", "a-folder"}));
    // The failed replacement must leave the folder's content alone.
    EXPECT_EQ(names_in(dir.path() / "a-folder"), std::set<std::string>{"inside"});
}

} // namespace
} // namespace brenmar::net
