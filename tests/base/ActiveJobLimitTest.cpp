// The count of jobs that work at once: a job that shows no progress for a while stops counting, so
// a read stuck on a dead share never keeps another job from starting. Driven by a clock of the
// test's own, so nothing here depends on how busy the machine is.

#include "base/ActiveJobLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int kStalledAfterMs = 1000;

struct ManualClock
{
    std::uint32_t nowMs = 5000;
    mv::ActiveJobLimit::Clock clock()
    {
        return [this] { return nowMs; };
    }
};

TEST(ActiveJobLimit, LetsInAtMostTheLimitAndAStuckHolderStopsCountingUntilItBeatsAgain)
{
    ManualClock time;
    mv::ActiveJobLimit limit(2, kStalledAfterMs, time.clock());

    auto first = limit.tryAcquire();
    auto second = limit.tryAcquire();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(limit.tryAcquire(), nullptr);
    EXPECT_EQ(limit.getMsUntilNextStall(), kStalledAfterMs);

    // Both report progress: nobody else gets in, however long they work.
    for (int i = 0; i < 10; ++i)
    {
        time.nowMs += kStalledAfterMs / 2;
        first->beat();
        second->beat();
        EXPECT_EQ(limit.tryAcquire(), nullptr);
    }
    EXPECT_EQ(limit.getNumActive(), 2);

    // The first falls silent: just short of the stall time it still counts, then it does not.
    time.nowMs += kStalledAfterMs - 1;
    second->beat();
    EXPECT_FALSE(first->isStalled());
    EXPECT_EQ(first->getMsUntilStalled(), 1);
    EXPECT_EQ(limit.getMsUntilNextStall(), 1);
    EXPECT_EQ(limit.tryAcquire(), nullptr);

    time.nowMs += 1;
    EXPECT_TRUE(first->isStalled());
    EXPECT_EQ(first->getMsUntilStalled(), 0);
    EXPECT_EQ(limit.getNumActive(), 1);
    EXPECT_EQ(limit.getMsUntilNextStall(), kStalledAfterMs - 1); // the second's, not the stalled one's

    auto third = limit.tryAcquire();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(limit.getNumHolding(), 3);
    EXPECT_EQ(limit.getNumFree(), 0);

    // Its call returns and it reports progress: it counts again, over the limit, until one ends.
    first->beat();
    EXPECT_EQ(limit.getNumActive(), 3);
    EXPECT_EQ(limit.getNumFree(), 0);
    third.reset();
    EXPECT_EQ(limit.getNumFree(), 0);
    second.reset();
    EXPECT_EQ(limit.getNumFree(), 1);
    first.reset();
    EXPECT_EQ(limit.getNumHolding(), 0);
    EXPECT_EQ(limit.getMsUntilNextStall(), -1);
}

TEST(ActiveJobLimit, TheClockMayWrapAround)
{
    ManualClock time;
    time.nowMs = 0xffffffffu - 10;
    mv::ActiveJobLimit limit(1, kStalledAfterMs, time.clock());

    auto slot = limit.tryAcquire();
    time.nowMs += 100; // past zero
    EXPECT_FALSE(slot->isStalled());
    EXPECT_EQ(limit.tryAcquire(), nullptr);
    time.nowMs += kStalledAfterMs;
    EXPECT_TRUE(slot->isStalled());
    EXPECT_NE(limit.tryAcquire(), nullptr);
}

TEST(ActiveJobLimit, ThreadsRacingForPlacesNeverGetMoreThanTheLimit)
{
    constexpr int kThreads = 8, kPlaces = 3, kTries = 2000;
    mv::ActiveJobLimit limit(kPlaces, 60 * 1000);
    std::atomic<int> holding{0}, most{0};

    // All threads start together, so that they really do race.
    std::mutex lock;
    std::condition_variable go;
    bool started = false;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    go.wait(guard, [&] { return started; });
                }
                for (int i = 0; i < kTries; ++i)
                {
                    if (auto slot = limit.tryAcquire())
                    {
                        const int now = ++holding;
                        int seen = most.load();
                        while (now > seen && !most.compare_exchange_weak(seen, now))
                        {
                        }
                        --holding;
                    }
                }
            });

    {
        const std::lock_guard<std::mutex> guard(lock);
        started = true;
    }
    go.notify_all();
    for (auto& thread : threads)
        thread.join();

    EXPECT_LE(most.load(), kPlaces);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(limit.getNumHolding(), 0);
}
} // namespace
