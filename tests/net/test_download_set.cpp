// A set of downloads: results in the order they end, and the transfers still running cancelled
// when the set goes.

#include "net/client_fixture.hpp"
#include "net/http.hpp"
#include "net/writer.hpp"
#include "support/bounded_wait.hpp"
#include "support/gate.hpp"
#include "temp_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace brenmar::net {
namespace {

using test::Counter;
using test::Gate;
using test::names_in;
using test::read_file;
using ::testing::HasSubstr;

// Each path answers only when the test opens its gate, so the order of completion is the test's.
TEST_F(ClientTest, DownloadSetYieldsResultsInCompletionOrder) {
    std::map<std::string, std::shared_ptr<Gate>> gates;
    for (auto name : {"a", "b", "c"}) {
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
    struct OpenAtEnd {
        std::function<void()> open;
        ~OpenAtEnd() { open(); }
    } open_at_end{open_all};

    DownloadSet set;
    for (auto name : {"a", "b", "c"})
        set.add(server.url() + "/gated/" + name, dir.path() / "out" / name);
    set.add("http://127.0.0.1:1/refused", dir.path() / "out" / "refused");
    for (auto& [name, gate] : gates)
        ASSERT_TRUE(gate->wait_arrivals(1)) << "the request for " << name << " did not come";

    // Results held back by an order of the set's own come only once every gate is open.
    auto first = test::within(
        "the refused download, the first to end,", [&] { return set.next(); }, open_all);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 3u);
    EXPECT_THAT(first->error.value_or(InstallerError("")).message, HasSubstr("could not connect to 127.0.0.1:1 "));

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
    EXPECT_FALSE(set.next());
}

TEST_F(ClientTest, DestroyingDownloadSetCancelsUnfinishedTransfers) {
    constexpr int slow_count = 3;
    auto release = std::make_shared<Gate>();
    auto ended = std::make_shared<Counter>();
    auto closed = std::make_shared<std::atomic<int>>(0);
    server.handle("/slow", [release, ended, closed](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [release, ended, closed](size_t offset, httplib::DataSink& sink) {
                                             std::string chunk(16384, 'x');
                                             if (offset == 0) {
                                                 sink.write(chunk.data(), chunk.size());
                                                 release->pass();
                                             }
                                             // Once the client has dropped the connection, writing fails.
                                             for (int i = 0; i < 1000; ++i)
                                                 if (!sink.write(chunk.data(), chunk.size())) {
                                                     ++*closed;
                                                     ended->add();
                                                     return false;
                                                 }
                                             ended->add();
                                             sink.done();
                                             return true;
                                         });
    });
    server.handle("/fast", [release](const httplib::Request&, httplib::Response& res) {
        release->wait_arrivals(slow_count);
        res.set_content("fast", "application/octet-stream");
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } open_at_end{release};

    auto out = dir.path() / "server" / "libraries";
    {
        DownloadSet set;
        for (int i = 0; i < slow_count; ++i)
            set.add(server.url() + "/slow", out / ("slow" + std::to_string(i)));
        set.add(server.url() + "/fast", out / "fast");
        auto r = test::within(
            "the fast download, the first to end,", [&] { return set.next(); }, [&] { release->open(); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->index, static_cast<std::size_t>(slow_count));
        EXPECT_FALSE(r->error);
        // The slow bodies have their temporary files, and the writer is behind: the set's end
        // must wait for it to remove them, not leave that to later.
        EXPECT_TRUE(test::eventually([&] { return names_in(out).size() == 1 + slow_count; }));
        writer::post([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, 0);
    }
    // The set is gone: the slow bodies left neither targets nor temporary files behind.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"fast"});
    release->open();
    EXPECT_TRUE(ended->wait_for(slow_count)) << "the slow responses did not end";
    EXPECT_EQ(closed->load(), slow_count) << "slow responses cut off by the client";
    EXPECT_EQ(names_in(out), std::vector<std::string>{"fast"});
}

// Temporary names anywhere below folder.
std::size_t temporary_files_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++n;
    return n;
}

// A set keeps 128 transfers alive at once, each with its folders and temporary file made before
// any byte of its body has come; the others start as those end.
TEST_F(ClientTest, ASetStartsAtMost128TransfersWithTheirFilesAndTheRestAsTheyEnd) {
    constexpr int alive = 128, count = 200;
    test::FixtureServer held(count + 8);
    auto gate = std::make_shared<Gate>();
    held.handle("/held", [gate](const httplib::Request& req, httplib::Response& res) {
        gate->pass();
        res.set_content("body " + req.get_param_value("n"), "application/octet-stream");
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } open_at_end{gate};

    auto out = dir.path() / "libraries";
    auto target = [&](int i) { return out / std::to_string(i) / "lib.jar"; };
    DownloadSet set;
    for (int i = 0; i < count; ++i)
        set.add(held.url() + "/held?n=" + std::to_string(i), target(i));
    ASSERT_TRUE(gate->wait_arrivals(alive)) << "the first transfers did not all start";
    writer::drain();
    // Only the transfers alive have files, all before the first byte; the waiting ones have
    // nothing, not even their folders.
    EXPECT_EQ(temporary_files_in(out), static_cast<std::size_t>(alive));
    EXPECT_EQ(names_in(out).size(), static_cast<std::size_t>(alive));

    gate->open();
    std::set<std::size_t> seen;
    while (auto r = test::within(
               "the next download", [&] { return set.next(); }, [&] { gate->open(); })) {
        EXPECT_FALSE(r->error) << r->error->message;
        EXPECT_EQ(read_file(r->path), "body " + std::to_string(r->index));
        seen.insert(r->index);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(temporary_files_in(out), 0u);
}

// A set that goes while downloads still wait for their turn: those never started, and the start of
// a file one of them was to continue goes with them.
TEST_F(ClientTest, DestroyingASetRemovesTheStartsOfDownloadsStillWaiting) {
    constexpr int alive = 128;
    test::FixtureServer held(alive + 8);
    auto gate = std::make_shared<Gate>();
    held.handle("/held", [gate](const httplib::Request&, httplib::Response& res) {
        gate->pass();
        res.set_content("body", "application/octet-stream");
    });
    struct OpenAtEnd {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    } open_at_end{gate};

    auto out = dir.path() / "server";
    std::filesystem::create_directories(out);
    temp_files::Temp start = temp_files::create_beside(out / "server.jar");
    ASSERT_EQ(::write(start.fd, "the start", 9), 9);
    ::close(start.fd);
    {
        DownloadSet set;
        for (int i = 0; i < alive; ++i)
            set.add(held.url() + "/held", out / "libraries" / std::to_string(i));
        set.add(held.url() + "/held", out / "server.jar", DownloadOptions{std::nullopt, start.path});
        ASSERT_TRUE(gate->wait_arrivals(alive)) << "the first transfers did not all start";
        writer::drain();
        EXPECT_TRUE(std::filesystem::exists(start.path));
    }
    EXPECT_FALSE(std::filesystem::exists(start.path));
    EXPECT_FALSE(std::filesystem::exists(out / "server.jar"));
    EXPECT_EQ(temporary_files_in(out), 0u);
}

} // namespace
} // namespace brenmar::net
