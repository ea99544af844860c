// A driver thread that cannot allocate: whatever step of its loop the failure meets, the transfers
// it carries end (failed or not) instead of the process ending or their callers waiting for good,
// and the lane goes on with the next ones.

#include "net/alloc/failing_new.hpp"
#include "net/lane.hpp"
#include "net/protocols.hpp"
#include "support/bounded_wait.hpp"
#include "support/scoped_env.hpp"
#include "support/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace brenmar::net {
namespace {

// A request whose body, once it arrives on the driver thread, makes that thread's next
// allocations fail.
class StarvingTransfer final : public Transfer {
  public:
    StarvingTransfer(const std::string& url, int failures) : Transfer(url), failures_(failures) {
        set(CURLOPT_WRITEFUNCTION, &StarvingTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    }
    std::future<CURLcode> result() { return done_.get_future(); }
    void finish(CURLcode code) noexcept override { done_.set_value(code); }
    void cancelled() noexcept override { done_.set_value(CURLE_ABORTED_BY_CALLBACK); }

  private:
    static size_t write(char*, size_t size, size_t n, void* self) {
        auto* t = static_cast<StarvingTransfer*>(self);
        test::fail_next_allocations(std::exchange(t->failures_, 0));
        return size * n;
    }
    int failures_;
    std::promise<CURLcode> done_;
};

TEST(LaneAllocation, AFailedAllocationOnTheDriverThreadEndsItsTransfersAndTheLaneGoesOn) {
    test::ScopedEnv env = test::without_proxies();
    test::FixtureServer server;
    server.serve("/doc", "{}");
    const std::string url = server.url() + "/doc";
    Protocols protocols;
    Lane lane(protocols, [](const std::string&, bool) {});
    for (int failures : {1, 2, 3, 4, 6, 10, 30}) {
        SCOPED_TRACE(failures);
        auto starving = std::make_shared<StarvingTransfer>(url, failures);
        auto ended = starving->result();
        ASSERT_TRUE(lane.hand_over(starving, false));
        test::get_within(ended, "the starving transfer's end");
        // Whatever failed is over: the next transfer is carried out as usual.
        auto next = std::make_shared<StarvingTransfer>(url, 0);
        auto done = next->result();
        ASSERT_TRUE(lane.hand_over(next, false));
        EXPECT_EQ(test::get_within(done, "the next transfer's end"), CURLE_OK);
    }
}

} // namespace
} // namespace brenmar::net
