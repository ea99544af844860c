/*
 * Drives one queue from several threads. A push gives an item and its size in bytes, and waits
 * while that size would pass the budget set at construction; a pop makes room again. Closing ends
 * the waiting on both sides, which is also how consumers learn that no more items will come.
 */
#include "util/queue.hpp"

#include "support/bounded_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace brenmar::util {
namespace {

using namespace std::chrono_literals;

TEST(Queue, AProducerPastTheBudgetWaitsUntilTheConsumerTakes) {
    Queue<std::string> q(10);
    ASSERT_TRUE(q.push("first", 6));
    // Atomic because this thread reads it while the producer may be writing it.
    std::atomic<bool> pushed{false};
    auto producer = std::async(std::launch::async, [&] {
        bool ok = q.push("second", 6); // 12 bytes would pass the budget of 10
        pushed = true;
        return ok;
    });
    // Gives a push that wrongly goes through the time to set the flag.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(pushed) << "the push went past the budget";
    EXPECT_EQ(q.pop(), "first");
    EXPECT_TRUE(test::get_within(producer, "the waiting push"));
    // The pop took the 6 bytes of "first" off the count, and the push that followed added its own
    // 6.
    EXPECT_EQ(q.queued_bytes(), 6u);
    // An item larger than the whole budget goes once the queue is empty, so nothing is stuck.
    EXPECT_EQ(q.pop(), "second");
    auto big = std::async(std::launch::async, [&] { return q.push("big", 100); });
    EXPECT_TRUE(test::get_within(big, "the push of an item larger than the budget"));
    EXPECT_EQ(q.take_all(), std::vector<std::string>{"big"});
}

TEST(Queue, ClosingWakesEveryoneAndRefusesLaterPushesLeavingTheItem) {
    // The one-byte item fills the budget of 1, so the second push finds no room.
    Queue<std::unique_ptr<int>> q(1);
    ASSERT_TRUE(q.push(std::make_unique<int>(1), 1));
    auto waiting_push = std::async(std::launch::async, [&] { return q.push(std::make_unique<int>(2), 1); });
    // Lets the push start waiting before the close. A push that starts later is refused as well,
    // so the result does not hang on the timing.
    std::this_thread::sleep_for(20ms);
    q.close();
    EXPECT_FALSE(test::get_within(waiting_push, "the push waiting for room"));
    // What was queued before still comes out, then nothing.
    auto first = q.pop();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 1);
    auto none = std::async(std::launch::async, [&] { return q.pop(); });
    EXPECT_FALSE(test::get_within(none, "a pop of a closed, empty queue").has_value());
    auto kept = std::make_unique<int>(3);
    EXPECT_FALSE(q.push(std::move(kept)));
    // std::move is only a cast: the pointer stays with the caller unless push really moves from
    // it.
    ASSERT_TRUE(kept) << "a refused push took the item";
    EXPECT_EQ(*kept, 3);
}

TEST(Queue, ManyProducersAndConsumersPassEveryItemOnce) {
    // At 8 bytes an item, eight fit at once, so the producers have to wait for the consumers.
    Queue<int> q(64);
    constexpr int PER_PRODUCER = 2000, PRODUCERS = 4;
    std::vector<std::future<long>> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.push_back(std::async(std::launch::async, [&] {
            long sum = 0;
            // The test is on the optional, not on the number, so the loop ends once the queue is
            // closed and drained.
            while (auto v = q.pop())
                sum += *v;
            return sum;
        }));
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&] {
            for (int i = 1; i <= PER_PRODUCER; ++i)
                q.push(i, 8);
        });
    for (auto& t : producers)
        t.join();
    // Closing before the joins would refuse pushes still under way; not closing at all would leave
    // the consumers waiting.
    q.close();
    long total = 0;
    for (auto& c : consumers)
        total += test::get_within(c, "a consumer's sum");
    // Each producer adds 2000 * 2001 / 2 = 2,001,000, so four give 8,004,000. One lost or doubled
    // item would change the sum.
    EXPECT_EQ(total, long{PRODUCERS} * PER_PRODUCER * (PER_PRODUCER + 1) / 2);
}

} // namespace
} // namespace brenmar::util
