// The Processing page's speed and time left, worked out by hand.

#include "ui/ProgressRate.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ProgressRateTest, SpeedInMegabytesPerSecond) {
    struct Case {
        qint64 totalBytes;
        int percent;
        qint64 elapsedMs;
        const char* speed;
    };
    const Case cases[] = {
        {10'000'000, 50, 2'000, "2.5 MB/s"},       // 5 000 000 bytes in 2 s
        {1'000'000'000, 100, 4'000, "250.0 MB/s"}, // 10^9 bytes in 4 s
        {123'456'789, 37, 1'500, "30.5 MB/s"},     // 45 679 011.93 bytes in 1.5 s: 30.45
        {7'000'000'000, 50, 10'000, "350.0 MB/s"}, // a file beyond 4 GiB: 3.5 * 10^9 bytes in 10 s
        {3'000'000, 1, 1'000, "0.0 MB/s"},         // 30 000 bytes in 1 s
        {0, 50, 1'000, "0.0 MB/s"},                // no size shown
        {2'000'000'000, 90, 1, "1800000.0 MB/s"},  // 1.8 * 10^9 bytes in a millisecond
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalBytes);
        EXPECT_EQ(SpeedText(c.totalBytes, c.percent, c.elapsedMs).toStdString(), c.speed);
    }
}

// Seconds left = elapsed ms * (100 - percent) / percent / 1000, each division rounding down.
TEST(ProgressRateTest, TimeLeftAtThePaceSoFar) {
    struct Case {
        int percent;
        qint64 elapsedMs;
        const char* left;
    };
    const Case cases[] = {
        {50, 1'000, "1 s"}, // 1000 * 50 / 50 / 1000
        {99, 1'000, "0 s"}, // 1000 / 99 = 10 ms
        {100, 5'000, "0 s"},
        {10, 1'234, "11 s"},
        {3, 31, "1 s"}, // 3 007 / 3 = 1 002 ms: multiplied before dividing // 111 060 / 10 = 11 106 ms
        {50, 59'999, "59 s"},
        {50, 60'000, "1 min 00 s"},
        {25, 30'000, "1 min 30 s"},             // 2 250 000 / 25 = 90 000 ms
        {3, 20'000, "10 min 46 s"},             // 1 940 000 / 3 = 646 666 ms = 646 s
        {1, 100'000, "165 min 00 s"},           // 9 900 000 ms = 9 900 s
        {1, 3'000'000'000, "4950000 min 00 s"}, // 297 * 10^9 ms: beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% after " << c.elapsedMs << " ms");
        EXPECT_EQ(TimeLeftText(c.percent, c.elapsedMs).toStdString(), c.left);
    }
}

TEST(ProgressRateTest, LowerPercentageStartsANewMeasure) {
    struct Case {
        int percent;
        int lastPercent;
        bool measuring;
        bool starts;
    };
    const Case cases[] = {
        {0, 0, true, true},                           // nothing done yet
        {-1, 0, true, true},   {10, 80, true, true},  // a new run, or the chunk loop after packing
        {30, 30, true, false},                        // the same percentage again
        {31, 30, true, false}, {31, 30, false, true}, // no measure going
        {100, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " after " << c.lastPercent << ", measuring " << c.measuring);
        EXPECT_EQ(StartsNewMeasure(c.percent, c.lastPercent, c.measuring), c.starts);
    }
}

} // namespace
} // namespace tarnwick
