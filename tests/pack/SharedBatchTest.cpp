#include "pack/SharedBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Batches of every size around the point where the second thread joins in, handed over again and
// again: once Finish returns, each item was done exactly once and what it did is there to see, even
// when the handing thread was busy elsewhere first.
TEST(SharedBatch, EveryItemIsDoneOnceBeforeFinishReturns) {
    SharedBatch writers;
    for (int round = 0; round < 120; ++round) {
        const std::size_t count = static_cast<std::size_t>(round % 40) * (round % 3 == 0 ? 1 : 7);
        std::vector<int> times(count, 0);
        writers.Start(count, [&times](std::size_t i) {
            // Each item takes a while before it counts, so that the other thread is usually in the
            // middle of one when this one runs out of items. Plain (not atomic) counts: a second run
            // of an item, or one not seen once Finish returns, shows in them.
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            ++times[i];
        });
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        writers.Finish();
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(times[i], 1) << "round " << round << ", item " << i << " of " << count;
        }
    }
}

// Abandoning a batch leaves the items not yet taken undone, and returns only once no item is in hand.
TEST(SharedBatch, AbandonLeavesWhatWasNotTakenAndWaitsForWhatWas) {
    SharedBatch writers;
    constexpr std::size_t kCount = 1000;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> ended{0};
    writers.Start(kCount, [&](std::size_t) {
        started.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ended.fetch_add(1);
    });
    while (started.load() == 0) {
        std::this_thread::yield();
    }
    writers.Abandon();
    const std::size_t endedThen = ended.load();
    EXPECT_EQ(endedThen, started.load());
    EXPECT_LT(endedThen, kCount);
    // Nothing is left running that could still call the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended.load(), endedThen);
    // The thread takes the next batch as usual.
    std::vector<int> times(100, 0);
    writers.Start(times.size(), [&times](std::size_t i) { ++times[i]; });
    writers.Finish();
    EXPECT_EQ(times, std::vector<int>(100, 1));
}

} // namespace
} // namespace tarnwick
