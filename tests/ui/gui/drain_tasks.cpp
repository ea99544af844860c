// Background tasks of the window (installation reports, dialogs) run on detached threads. A test
// process must not reach its exit clean-up while one of them still logs or touches statics, so the
// test run waits for them once every test is done.

#include "task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class DrainTasks : public ::testing::Environment {
  public:
    void TearDown() override {
        // A liveness bound, not a measure of speed.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (brenmar::running_tasks() > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(brenmar::running_tasks(), 0) << "background tasks still running at the end of the tests";
    }
};

[[maybe_unused]] ::testing::Environment* const drain = ::testing::AddGlobalTestEnvironment(new DrainTasks);

} // namespace
