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

// Small files: KiB below a MiB, and a rate and time left only once they mean something, past the
// stage's first second and with a second or more to go.
TEST(ProgressLine, SmallFilesShowKiBAndARateOnlyOnceItMeansSomething) {
    using std::chrono::milliseconds;
    struct Case {
        std::size_t done_files, files;
        std::uint64_t done, total;
        bool known;
        milliseconds elapsed;
        std::string line;
    };
    const Case cases[] = {
        // Before any length or byte has come: the files alone.
        {0, 13, 0, 0, false, milliseconds(300), "Downloading libraries 0/13"},
        {0, 13, 0, 0, false, milliseconds(4000), "Downloading libraries 0/13"},
        {0, 13, 0, 217088, true, milliseconds(300), "Downloading libraries 0/13  0.0/212.0 KiB"},
        // The first second's rate is not shown.
        {2, 13, 38400, 217088, true, milliseconds(999), "Downloading libraries 2/13  37.5/212.0 KiB"},
        {2, 13, 38400, 217088, true, milliseconds(1000),
         "Downloading libraries 2/13  37.5/212.0 KiB  37.5 KiB/s  0:05 left"},
        // Less than a second to go: the rate without a time left.
        {12, 13, 200000, 217088, true, milliseconds(2000), "Downloading libraries 12/13  195.3/212.0 KiB  97.7 KiB/s"},
        {13, 13, 217088, 217088, true, milliseconds(2000), "Downloading libraries 13/13  212.0/212.0 KiB  106.0 KiB/s"},
        // A total of a MiB or more puts both in MiB; a fast rate is in MiB/s.
        {1, 2, 524288, 3145728, true, milliseconds(1000),
         "Downloading libraries 1/2  0.5/3.0 MiB  512.0 KiB/s  0:05 left"},
        {1, 2, 2097152, 3145728, true, milliseconds(1000),
         "Downloading libraries 1/2  2.0/3.0 MiB  2.0 MiB/s  0:01 left"},
        // An unknown total: what came so far, in its own unit.
        {0, 1, 1536, 0, false, milliseconds(500), "Downloading libraries  1.5 KiB"},
    };
    for (const auto& c : cases) {
        Snapshot s;
        s.stage = "Downloading libraries";
        s.files_done = c.done_files;
        s.files_total = c.files;
        s.bytes_done = c.done;
        s.bytes_total = c.total;
        s.total_known = c.known;
        s.elapsed = c.elapsed;
        EXPECT_EQ(describe(s), c.line);
    }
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
