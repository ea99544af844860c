// The writer's two stages: checks run ahead of the writes, and every job, with a check or
// without, runs in the order it was handed over.

#include "net/writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace brenmar::net {
namespace {

TEST(Writer, JobsRunInTheOrderHandedOverAlsoPastASlowCheck) {
    std::mutex mutex;
    std::vector<int> checks, jobs;
    std::size_t checks_before_job_5 = 0;
    auto note = [&](std::vector<int>& to, int n) {
        std::lock_guard lock(mutex);
        to.push_back(n);
        if (n == 5) checks_before_job_5 = checks.size();
    };
    // A job without a check must not overtake one whose check is still running, and a job runs
    // only after its own check.
    writer::post(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            note(checks, 1);
        },
        [&] { note(jobs, 2); }, 0);
    writer::post([&] { note(jobs, 3); }, 0);
    writer::post([&] { note(checks, 4); }, [&] { note(jobs, 5); }, 0);
    writer::post([&] { note(jobs, 6); }, 0);
    writer::drain();
    std::lock_guard lock(mutex);
    EXPECT_EQ(jobs, (std::vector<int>{2, 3, 5, 6}));
    EXPECT_EQ(checks, (std::vector<int>{1, 4}));
    EXPECT_EQ(checks_before_job_5, 2u);
}

} // namespace
} // namespace brenmar::net
