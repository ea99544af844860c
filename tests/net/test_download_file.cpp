// The file of one download: only a complete, checked body of a 200 answer replaces the target,
// a start left by a dead run is continued, and nothing temporary stays.

#include "net/client_fixture.hpp"
#include "net/http.hpp"
#include "support/bounded_wait.hpp"
#include "support/error_of.hpp"
#include "support/metadata_world.hpp"
#include "support/server.hpp"
#include "support/tempdir.hpp"
#include "temp_files.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brenmar::net {
namespace {

namespace fs = std::filesystem;
using test::FixtureServer;
using test::names_in;
using test::read_file;
using test::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::error_of;

// Only a 200 is a file: any other final status (a 206 too, when no range was asked for) fails a
// download before any file is made, and the target keeps what it had. So does a response that announces two lengths.
TEST_F(ClientTest, ErrorStatusFailsDownloadsAndStoresNothing) {
    server.serve("/gone", "", "text/plain", 410);
    server.serve("/teapot", "short and stout", "text/plain", 499);
    for (int status : {204, 304, 399, 400, 599})
        server.serve("/s" + std::to_string(status), "body", "text/plain", status);
    server.serve("/found", "<html>moved, but not said where</html>", "text/html", 302);
    server.handle("/two-lengths", [](const httplib::Request&, httplib::Response& res) {
        res.body = "123456789";
        res.headers.emplace("Content-Length", "4");
        res.headers.emplace("Content-Length", "9");
    });
    server.handle("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    // A part of the file, though no range was asked for.
    server.handle("/part", [](const httplib::Request&, httplib::Response& res) {
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-3/9");
        res.set_content("1234", "application/java-archive");
    });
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
         "HTTP status 404 Not Found while fetching " + base + "/missing"},
        {"no body", "/gone", dir.path() / "lib.jar", "HTTP status 410 Gone while fetching " + base + "/gone"},
        {"status without a reason phrase here", "/teapot", dir.path() / "lib.jar",
         "HTTP status 499 while fetching " + base + "/teapot"},
        {"no content", "/s204", dir.path() / "lib.jar", "HTTP status 204 No Content while fetching " + base + "/s204"},
        {"not modified", "/s304", dir.path() / "lib.jar",
         "HTTP status 304 Not Modified while fetching " + base + "/s304"},
        {"redirect without a Location", "/found", dir.path() / "lib.jar",
         "HTTP status 302 Found while fetching " + base + "/found"},
        {"last status below the errors", "/s399", dir.path() / "lib.jar",
         "HTTP status 399 while fetching " + base + "/s399"},
        {"first error status", "/s400", dir.path() / "lib.jar",
         "HTTP status 400 Bad Request while fetching " + base + "/s400"},
        {"last error status", "/s599", dir.path() / "lib.jar", "HTTP status 599 while fetching " + base + "/s599"},
        {"a part, not asked for", "/part", dir.path() / "lib.jar",
         "HTTP status 206 Partial Content while fetching " + base + "/part"},
        {"two lengths", "/two-lengths", dir.path() / "lib.jar",
         "conflicting Content-Length headers (4 and 9) while fetching " + base + "/two-lengths"},
        {"after a redirect", "/moved", dir.path() / "lib.jar",
         "HTTP status 404 Not Found while fetching " + base + "/moved (redirected to " + base + "/missing)"},
        {"new file in a new folder", "/missing", dir.path() / "new" / "lib.jar",
         "HTTP status 404 Not Found while fetching " + base + "/missing"},
        // Making the folder would fail, so an error status that came first shows nothing was tried.
        {"folder that cannot be made", "/missing", dir.path() / "occupied" / "lib.jar",
         "HTTP status 404 Not Found while fetching " + base + "/missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.path() / "lib.jar", "good old jar");
        EXPECT_EQ(error_of([&] { download_file(base + c.path, c.target); }), c.message);
        {
            DownloadSet set;
            set.add(base + c.path, c.target);
            auto r = set.next();
            ASSERT_TRUE(r && r->error);
            EXPECT_EQ(r->error->message, c.message);
        }
        EXPECT_EQ(read_file(dir.path() / "lib.jar"), "good old jar");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib.jar", "occupied"}));
    }
}

TEST_F(ClientTest, DownloadCreatesParentsReplacesTargetAndLeavesNoTemporaryFiles) {
    server.serve("/f", "new body", "application/octet-stream");
    server.serve("/empty", "", "application/octet-stream");
    auto nested = dir.path() / "a" / "b" / "c" / "file.jar";
    download_file(server.url() + "/f", nested);
    EXPECT_EQ(read_file(nested), "new body");
    // The second download goes to the same target with a body of zero bytes. "new body" must be
    // gone afterwards, so an empty 200 answer counts as a complete file and is not skipped.
    download_file(server.url() + "/empty", nested);
    EXPECT_EQ(read_file(nested), "");
    EXPECT_EQ(names_in(nested.parent_path()), std::vector<std::string>{"file.jar"});

    // Ordinary permissions: the process's creation mask applies, not a private 0600.
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
              fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec) &
                  ~static_cast<fs::perms>([] {
                      // umask can only be read by setting it, so a value is put in and the old one
                      // restored at once. With a mask of 022 the expected mode is 0777 without the
                      // execute bits, 0666, and then without 022, which gives 0644.
                      mode_t m = ::umask(022);
                      ::umask(m);
                      return m;
                  }()));

    // A name close to the system's limit still leaves room for the temporary file.
    auto long_name = dir.path() / std::string(250, 'n');
    // Common Linux filesystems allow 255 bytes in a name, so 250 leave just five. A temporary name
    // made by appending a longer suffix to the target's name would fail here.
    download_file(server.url() + "/f", long_name);
    EXPECT_EQ(read_file(long_name), "new body");

    // A bare file name is relative to the working directory.
    auto old_cwd = fs::current_path();
    // "plain.txt" has an empty parent path, so the step that creates parent folders must cope with
    // having none. The working directory belongs to the whole process, which is why it is put back
    // before anything else is checked.
    fs::current_path(dir.path());
    download_file(server.url() + "/f", "plain.txt");
    fs::current_path(old_cwd);
    EXPECT_EQ(read_file(dir.path() / "plain.txt"), "new body");
}

TEST_F(ClientTest, ConcurrentDownloadsIntoOneNewFolder) {
    server.serve("/f", "body", "application/octet-stream");
    // None of these folders exists yet, so the eight downloads race to create them. One that finds
    // a folder just made by another must carry on and not report an error.
    auto folder = dir.path() / "libraries" / "org" / "x";
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<std::string> errors(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the whole process, so the failure
            // is turned into text for the main thread to compare.
            try {
                download_file(server.url() + "/f", folder / ("f" + std::to_string(i)));
            } catch (const InstallerError& e) {
                errors[i] = e.message;
            }
        });
    for (auto& t : threads)
        t.join();
    // Joining the threads first makes their writes visible here. Comparing with eight empty
    // strings, instead of counting failures, prints the messages when something went wrong.
    EXPECT_EQ(errors, std::vector<std::string>(8));
    EXPECT_EQ(names_in(folder).size(), 8u);
}

TEST_F(ClientTest, InterruptedBodyLeavesExistingTargetUnchanged) {
    server.handle("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("partial body", 12);
            return false; // closes the connection mid-body
        });
    });
    auto target = dir.path() / "lib.jar";
    write_file(target, "old content");
    std::string url = server.url() + "/cut";
    std::string message = error_of([&] { download_file(url, target); });
    EXPECT_THAT(message, StartsWith("the response from 127.0.0.1:" + std::to_string(server.port()) + " ended early ("));
    EXPECT_THAT(message, EndsWith(" bytes remaining to read) while fetching " + url));
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.jar"});
    EXPECT_THAT(error_of([&] { fetch_body(url); }), HasSubstr(" ended early ("));
}

// The body reaches the file whole and in order, whatever its size and however the server cuts
// it up, also while other downloads are written at the same time.
TEST_F(ClientTest, DownloadsStoreEveryByteInOrder) {
    // 65535, 65536 and 65537 bytes lie around the 64 KiB boundary, where an error by one in
    // buffering would show. 0 covers a body without any piece, and 3145735 one that spans many
    // buffers without filling the last.
    const std::size_t sizes[] = {0, 1, (64u << 10) - 1, 64u << 10, (64u << 10) + 1, (3u << 20) + 7};
    std::vector<std::string> bodies;
    // A fixed seed gives the same bytes in every run. The state runs on from one body to the next,
    // so the larger bodies differ and a mix-up between downloads is noticed.
    std::uint32_t seed = 12345;
    for (std::size_t size : sizes) {
        std::string body(size, '\0');
        // Only the top eight bits of the state are used, because the low bits of such a generator
        // repeat after a short period, and repeated blocks could hide swapped pieces. The unsigned
        // multiplication wraps by definition.
        for (auto& c : body)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        bodies.push_back(std::move(body));
    }
    // Pieces of an odd size, with no length announced.
    auto chunked = [](std::string body) {
        // The body is captured by value here and again in the piece function, since the server
        // calls both after this lambda has returned.
        return [body](const httplib::Request&, httplib::Response& res) {
            auto piece = [body](size_t offset, httplib::DataSink& sink) {
                // The offset is the count of bytes already sent. For the body of 65537 bytes,
                // eight pieces of 7777 make 62216, the ninth holds the remaining 3321, and the
                // call after that ends the response.
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min<std::size_t>(7777, body.size() - offset));
            };
            res.set_chunked_content_provider("application/octet-stream", piece);
        };
    };
    for (std::size_t i = 0; i < bodies.size(); ++i)
        server.handle("/body/" + std::to_string(i), chunked(bodies[i]));

    // Every download is added before the first call of next(), so they can overlap. A result's
    // index is the position in which its download was added, which is how it finds its body again
    // below.
    DownloadSet set;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        set.add(server.url() + "/body/" + std::to_string(i), dir.path() / "out" / std::to_string(i));
    std::size_t done = 0;
    while (auto r = test::within("the next download", [&] { return set.next(); })) {
        ASSERT_FALSE(r->error) << r->error->message;
        // The file is complete when its result comes.
        EXPECT_TRUE(read_file(r->path) == bodies[r->index])
            << "download " << r->index << " of " << sizes[r->index] << " bytes differs";
        // The loop ends as soon as next() yields nothing, so without this count a set that lost a
        // download would pass unnoticed.
        ++done;
    }
    EXPECT_EQ(done, bodies.size());
    EXPECT_EQ(names_in(dir.path() / "out").size(), bodies.size());
}

// A body in pieces, with no length announced: the check runs on what streams in.
void serve_chunked(FixtureServer& server, const std::string& path, std::string body) {
    server.handle(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // At most 100000 bytes go out per call, so a body of 600000 bytes arrives in six
            // pieces and the running checks must add up over several of them.
            return sink.write(body.data() + offset, std::min<std::size_t>(100000, body.size() - offset));
        });
    });
}

// The same size and seed give the same bytes each time. The seed is a copy and serves as the
// generator's state, so the caller's value does not change.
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
    // std::toupper is undefined for negative values other than EOF, and char may be signed, hence
    // the cast to unsigned char first.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string corrupted = body;
    // One flipped bit leaves the length at 600000, so only the SHA-1 can tell this body from the
    // listed one.
    corrupted[300000] ^= 0x20;
    // The error is the part of the message after the file name and URL. A corrupted or short body
    // is reported with both hashes and both sizes. One that runs past the listed size, here 600000
    // bytes against 599999, is reported by that limit alone, without a hash.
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
        // A path of its own for each case, /jar0 to /jar5, keeps an earlier handler from answering
        // a later case.
        const std::string path = "/jar" + std::to_string(n++);
        serve_chunked(server, path, c.served);
        write_file(target, "old content");
        const std::string url = server.url() + path;
        if (c.error.empty()) {
            // The empty second option is the path of a start to continue, so these downloads begin
            // at the first byte.
            download_file(url, target, {c.expected, {}});
            // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 600000
            // bytes.
            EXPECT_TRUE(read_file(target) == body);
        } else {
            EXPECT_EQ(error_of([&] {
                          download_file(url, target, {c.expected, {}});
                      }),
                      "server.jar from " + url + " " + c.error);
            EXPECT_EQ(read_file(target), "old content");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"server.jar"});
    }

    // Here file_sha1 is held against a literal digest, so an error shared with the helper that
    // hashes the bodies above could not hide.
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
    // The damage lies in the start only, and the rest sent by the server is right. The download
    // can fail only if the hash also covers the bytes that were already on disk.
    wrong_start[10] ^= 1;
    // The size of the start decides the request. With 250000 of 700000 bytes the client asks from
    // offset 250000 on. An empty or overlong start leads to a plain request for everything, and
    // one of exactly the full size needs no request.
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
    // The handler stays registered with the server and runs on its side, so it shares ownership of
    // the log and the switch with the test.
    auto ranges = std::make_shared<std::vector<std::string>>();
    auto honours = std::make_shared<std::atomic<bool>>(true);
    server.handle("/big", [body, ranges, honours](const httplib::Request& req, httplib::Response& res) {
        // A missing header reads as an empty string, so a plain request still adds an entry. That
        // keeps "no Range" apart from "no request" in the checks below.
        ranges->push_back(req.get_header_value("Range"));
        // httplib answers a Range header for any handler; a server without range support
        // sends the whole body with 200.
        if (!*honours) const_cast<httplib::Request&>(req).ranges.clear();
        // While the ranges are still set, httplib cuts this content down to the part asked for,
        // here the last 450000 bytes.
        res.set_content(body, "application/octet-stream");
    });
    const fs::path target = dir.path() / "server.jar";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ranges->clear();
        *honours = c.honours_ranges;
        write_file(target, "old content");
        temp_files::Temp start = temp_files::create_beside(target);
        // A partial write would leave a start shorter than the case describes and change the range
        // expected, so the test stops unless every byte was written.
        ASSERT_EQ(::write(start.fd, c.start.data(), c.start.size()), static_cast<ssize_t>(c.start.size()));
        ::close(start.fd);
        const std::string url = server.url() + "/big";
        const DownloadOptions options{Expected{body.size(), sha1}, start.path};
        if (c.stored) {
            download_file(url, target, options);
            EXPECT_TRUE(read_file(target) == body);
        } else {
            EXPECT_THAT(error_of([&] { download_file(url, target, options); }),
                        HasSubstr("server.jar from " + url + " has SHA-1 "));
            EXPECT_EQ(read_file(target), "old content");
        }
        if (c.range == "-")
            EXPECT_THAT(*ranges, testing::IsEmpty());
        else
            EXPECT_THAT(*ranges, testing::ElementsAre(c.range));
        // The start was created in this same folder, so the listing shows that it is gone after a
        // success and after a failed check alike.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"server.jar"});
    }
}

TEST_F(ClientTest, FailedDownloadsReportFileErrors) {
    // The server answers 200 with a good body, so the failures below can come only from the file
    // side.
    server.serve("/f", "body", "application/octet-stream");
    write_file(dir.path() / "occupied", "a file, not a folder");
    // The entry inside makes it visible if a failed download emptied or replaced the folder.
    fs::create_directories(dir.path() / "a-folder" / "inside");
    struct Case {
        fs::path target;
        std::string names; // the path the error names
    } cases[] = {
        {dir.path() / "occupied" / "x.jar", (dir.path() / "occupied").string()},
        {dir.path() / "a-folder", (dir.path() / "a-folder").string()},
    };
    for (const auto& c : cases) {
        std::string message = error_of([&] { download_file(server.url() + "/f", c.target); });
        EXPECT_THAT(message, HasSubstr("I/O error")) << c.target;
        EXPECT_THAT(message, HasSubstr(c.names)) << c.target;
    }
    // What was there stays, and no temporary file is left behind.
    EXPECT_EQ(read_file(dir.path() / "occupied"), "a file, not a folder");
    // Both the blocked parent and the folder used as a target lie directly in this directory, so a
    // temporary file left beside either would appear in this listing.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a-folder", "occupied"}));
    EXPECT_EQ(names_in(dir.path() / "a-folder"), std::vector<std::string>{"inside"});
}

} // namespace
} // namespace brenmar::net
