#include "net/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brenmar::net::progress {
namespace {

// 37 of 120 files, 7.4 of 23.4 MiB in 1 s: 7.4 MiB/s, 2 s left.
Snapshot libraries() {
    Snapshot s;
    s.stage = "Downloading libraries";
    s.files_done = 37;
    s.files_total = 120;
    s.bytes_done = 7759462;   // 7.4 MiB
    s.bytes_total = 24536678; // 23.4 MiB
    s.total_known = true;
    s.elapsed = std::chrono::seconds(1);
    return s;
}

TEST(ProgressLine, FitsTheWidthByDroppingTimeLeftThenRateThenBytes) {
    const std::string full = "Downloading libraries 37/120  7.4/23.4 MiB  7.4 MiB/s  0:02 left";
    ASSERT_EQ(describe(libraries()), full);
    struct Case {
        std::size_t width;
        std::string line;
    };
    const Case cases[] = {
        {200, full},
        {full.size(), full},
        {full.size() - 1, "Downloading libraries 37/120  7.4/23.4 MiB  7.4 MiB/s"},
        {53, "Downloading libraries 37/120  7.4/23.4 MiB  7.4 MiB/s"},
        {52, "Downloading libraries 37/120  7.4/23.4 MiB"},
        {42, "Downloading libraries 37/120  7.4/23.4 MiB"},
        {41, "Downloading libraries 37/120"},
        {28, "Downloading libraries 37/120"},
        // Narrower than the stage itself: cut short, never wrapped.
        {20, "Downloading librarie"},
        {0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(libraries(), c.width), c.line) << c.width;
        EXPECT_LE(describe(libraries(), c.width).size(), c.width);
    }
}

TEST(ProgressLine, UnknownTotalsAndAFreshStageShowWhatIsKnown) {
    Snapshot s = libraries();
    s.total_known = false;
    EXPECT_EQ(describe(s, 80), "Downloading libraries 37/120  7.4 MiB  7.4 MiB/s");
    // Before there is a rate there is no time left either; one file shows no count.
    s = libraries();
    s.files_total = 1;
    s.elapsed = std::chrono::milliseconds(100);
    EXPECT_EQ(describe(s, 80), "Downloading libraries  7.4/23.4 MiB");
    EXPECT_EQ(describe(s, 30), "Downloading libraries");
}

// Each stage counts from nothing: the files and bytes of the stage before are not shown again, so
// "Downloading server jar" after 3 libraries shows one file to come, not "3/1".
TEST(ProgressStages, ANewStageCountsOnlyItsOwnFiles) {
    {
        Stage libraries("Downloading libraries");
        for (int i = 0; i < 3; ++i) {
            file_started();
            file_length(1000);
            received(1000);
            file_finished();
        }
        auto s = current();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->files_done, 3u);
        EXPECT_EQ(s->files_total, 3u);
    }
    EXPECT_FALSE(current());
    Stage jar("Downloading server jar");
    auto fresh = current();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->stage, "Downloading server jar");
    EXPECT_EQ(fresh->files_done, 0u);
    EXPECT_EQ(fresh->files_total, 0u);
    EXPECT_EQ(fresh->bytes_done, 0u);
    EXPECT_EQ(fresh->bytes_total, 0u);
    EXPECT_FALSE(fresh->total_known);
    file_started();
    file_length(2000);
    received(500);
    auto started = current();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->files_done, 0u);
    EXPECT_EQ(started->files_total, 1u);
    EXPECT_EQ(started->bytes_done, 500u);
    EXPECT_EQ(started->bytes_total, 2000u);
    EXPECT_TRUE(started->total_known);
}

} // namespace
} // namespace brenmar::net::progress
