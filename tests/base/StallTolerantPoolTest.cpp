// The pool behind the loader, the analysis and the folder scan: a job stuck in a call that never
// returns holds up no other job, the work in its folder waits without a thread until the folder
// answers, the threads stuck jobs keep are bounded, and stopping never waits for a stuck job.
// Jobs "get stuck" by waiting on a gate without asking whether to stop, as a read from a dead
// share does; no file is touched.

#include "base/StallTolerantPool.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
using mv::StallTolerantPool;
using ShouldStop = StallTolerantPool::ShouldStop;
using mv::test::Gate;

constexpr int kStalledAfterMs = 250;
constexpr int kLongMs = 60 * 1000; // never reached by a test that passes

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the jobs of a test did, shared with jobs that may outlive the test's pool.
struct Log
{
    std::mutex lock;
    std::vector<int> started;
    std::set<int> finished;

    void start(int id)
    {
        const std::lock_guard<std::mutex> guard(lock);
        started.push_back(id);
    }
    void finish(int id)
    {
        const std::lock_guard<std::mutex> guard(lock);
        finished.insert(id);
    }
    bool hasStarted(int id)
    {
        const std::lock_guard<std::mutex> guard(lock);
        return std::find(started.begin(), started.end(), id) != started.end();
    }
    bool hasFinished(int id)
    {
        const std::lock_guard<std::mutex> guard(lock);
        return finished.count(id) > 0;
    }
    std::vector<int> startOrder()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return started;
    }
};

StallTolerantPool::Work stuckJob(std::shared_ptr<Log> log, int id, std::shared_ptr<Gate> gate)
{
    return [log, id, gate](const ShouldStop&)
    {
        log->start(id);
        gate->waitSilently();
        log->finish(id);
    };
}

StallTolerantPool::Work workingJob(std::shared_ptr<Log> log, int id, std::shared_ptr<Gate> gate = {})
{
    return [log, id, gate](const ShouldStop& shouldStop)
    {
        log->start(id);
        if (gate != nullptr)
            gate->waitWorking(shouldStop);
        log->finish(id);
    };
}

TEST(StallTolerantPool, AtMostTheLimitWorkAtOnceInTheOrderAdded)
{
    auto log = std::make_shared<Log>();
    StallTolerantPool pool("test", 2, kLongMs, 4);

    std::vector<std::shared_ptr<Gate>> gates;
    for (int i = 0; i < 5; ++i)
    {
        gates.push_back(std::make_shared<Gate>());
        pool.add("/music/local", workingJob(log, i, gates.back()));
    }

    ASSERT_TRUE(waitUntil([&] { return log->startOrder().size() == 2; }));
    EXPECT_EQ(log->startOrder(), (std::vector<int>{0, 1}));
    EXPECT_EQ(pool.getNumRunning(), 2);
    EXPECT_EQ(pool.getNumJobs(), 5);

    for (int i = 0; i < 5; ++i)
    {
        gates[(size_t)i]->open();
        ASSERT_TRUE(waitUntil([&] { return log->hasFinished(i); }));
    }

    ASSERT_TRUE(waitUntil([&] { return pool.getNumJobs() == 0; }));
    EXPECT_EQ(log->startOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_LE(pool.getNumThreads(), 2);
    EXPECT_EQ(pool.getNumNotAnswering(), 0);
}

TEST(StallTolerantPool, AStuckJobGivesUpItsPlaceAndWorkInItsFolderWaitsUntilItAnswers)
{
    auto log = std::make_shared<Log>();
    auto gate = std::make_shared<Gate>();
    StallTolerantPool pool("test", 1, kStalledAfterMs, 8);
    std::atomic<int> reports{0};
    pool.setOnNotAnsweringChanged([&reports] { ++reports; });

    pool.add("/nas/Music/Album A", stuckJob(log, 0, gate));
    pool.add("/nas/Music/Album A", workingJob(log, 1)); // beside the stuck file
    pool.add("/home/dj/Music", workingJob(log, 2));     // elsewhere

    // The local job starts once the first counts as stuck; the stuck one's neighbour waits.
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(2); }));
    EXPECT_FALSE(log->hasStarted(1));
    EXPECT_EQ(pool.getNumStuck(), 1);
    EXPECT_EQ(pool.getNumSetAside(), 1);
    EXPECT_EQ(pool.getNumNotAnswering(), 2);
    EXPECT_TRUE(pool.isNotAnswering("/nas/Music/Album A"));
    EXPECT_FALSE(pool.isNotAnswering("/home/dj/Music"));
    EXPECT_GE(reports.load(), 1);

    // Later work there is set aside at once, later work elsewhere runs at once.
    pool.add("/nas/Music/Album A", workingJob(log, 3));
    pool.add("/home/dj/Music", workingJob(log, 4));
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(4); }));
    EXPECT_EQ(pool.getNumSetAside(), 2);

    // The share answers: its work goes on, in the order it was added.
    const int reportsBefore = reports.load();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(1) && log->hasFinished(3); }));
    EXPECT_EQ(log->startOrder(), (std::vector<int>{0, 2, 4, 1, 3}));
    ASSERT_TRUE(waitUntil([&] { return pool.getNumJobs() == 0; }));
    EXPECT_EQ(pool.getNumNotAnswering(), 0);
    EXPECT_FALSE(pool.isNotAnswering("/nas/Music/Album A"));
    EXPECT_GT(reports.load(), reportsBefore);
}

TEST(StallTolerantPool, AStuckJobThatGoesOnCountsAgainAndItsFolderAnswers)
{
    auto log = std::make_shared<Log>();
    auto stuckPart = std::make_shared<Gate>(), workingPart = std::make_shared<Gate>();
    StallTolerantPool pool("test", 1, kStalledAfterMs, 8);

    pool.add("/nas/slow",
             [log, stuckPart, workingPart](const ShouldStop& shouldStop)
             {
                 log->start(0);
                 stuckPart->waitSilently();
                 workingPart->waitWorking(shouldStop);
                 log->finish(0);
             });
    pool.add("/nas/slow", workingJob(log, 1));

    ASSERT_TRUE(waitUntil([&] { return pool.getNumStuck() == 1 && pool.getNumSetAside() == 1; }));

    // Its call returns and it works on: the folder answers, but the one place is its again.
    stuckPart->open();
    ASSERT_TRUE(waitUntil([&] { return pool.getNumStuck() == 0 && pool.getNumSetAside() == 0; }));
    EXPECT_FALSE(pool.isNotAnswering("/nas/slow"));
    EXPECT_FALSE(log->hasStarted(1));

    workingPart->open();
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(1); }));
}

TEST(StallTolerantPool, ThreadsKeptByStuckJobsAreBoundedAndLaterJobsWaitForOne)
{
    auto log = std::make_shared<Log>();
    std::vector<std::shared_ptr<Gate>> gates;
    StallTolerantPool pool("test", 1, kStalledAfterMs, 2);
    ASSERT_EQ(pool.getMaxThreads(), 3);

    // Jobs that read in no particular folder set nothing aside: each stuck one keeps a thread.
    for (int i = 0; i < 3; ++i)
    {
        gates.push_back(std::make_shared<Gate>());
        pool.add({}, stuckJob(log, i, gates.back()));
    }
    pool.add({}, workingJob(log, 3));

    ASSERT_TRUE(waitUntil([&] { return pool.getNumStuck() == 3; }));
    EXPECT_EQ(pool.getNumThreads(), 3);
    EXPECT_FALSE(log->hasStarted(3));
    EXPECT_EQ(pool.getNumJobs(), 4);

    gates[1]->open();
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(3); }));
    EXPECT_LE(pool.getNumThreads(), 3);

    for (auto& gate : gates)
        gate->open();
    ASSERT_TRUE(waitUntil([&] { return pool.getNumJobs() == 0; }));
}

TEST(StallTolerantPool, CancelDropsWaitingWorkAndSettledTellsWhenNothingOfATagMoves)
{
    auto log = std::make_shared<Log>();
    auto gate = std::make_shared<Gate>();
    StallTolerantPool pool("test", 1, kStalledAfterMs, 8);

    std::mutex settledLock;
    std::vector<StallTolerantPool::Tag> settled;
    pool.setOnSettled(
        [&](StallTolerantPool::Tag tag)
        {
            const std::lock_guard<std::mutex> guard(settledLock);
            settled.push_back(tag);
        });
    const auto settledTags = [&]
    {
        const std::lock_guard<std::mutex> guard(settledLock);
        return settled;
    };

    constexpr StallTolerantPool::Tag request = 7, other = 8;
    pool.add("/nas/A", stuckJob(log, 0, gate), request);
    pool.add("/nas/A", workingJob(log, 1), request);
    pool.add("/nas/A", workingJob(log, 2), request);
    pool.add("/local", workingJob(log, 3), request);

    // Everything of the request has finished, is stuck or is set aside: it has settled.
    ASSERT_TRUE(waitUntil([&] { return !settledTags().empty(); }));
    EXPECT_EQ(settledTags(), std::vector<StallTolerantPool::Tag>{request});
    EXPECT_TRUE(log->hasFinished(3));
    EXPECT_EQ(pool.getNumNotAnswering(), 3);

    pool.add("/local", workingJob(log, 4), other);
    ASSERT_TRUE(waitUntil([&] { return settledTags().size() == 2; }));
    EXPECT_EQ(settledTags().back(), other);

    // Cancelled, the set-aside work is dropped and the stuck job no longer counts: it will report
    // nothing.
    pool.cancel(request);
    EXPECT_EQ(pool.getNumNotAnswering(), 0);
    EXPECT_EQ(pool.getNumSetAside(), 0);
    EXPECT_EQ(pool.getNumStuck(), 1);

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return pool.getNumJobs() == 0; }));
    EXPECT_FALSE(log->hasStarted(1));
    EXPECT_FALSE(log->hasStarted(2));
    EXPECT_EQ(settledTags().size(), 2u); // nothing more from the cancelled request
}

TEST(StallTolerantPool, StoppingAsksRunningJobsToStopAndNeverWaitsForAStuckOne)
{
    auto log = std::make_shared<Log>();
    auto gate = std::make_shared<Gate>(), neverOpened = std::make_shared<Gate>();
    auto pool = std::make_unique<StallTolerantPool>("test", 2, kStalledAfterMs, 8);
    auto reports = std::make_shared<std::atomic<int>>(0);
    pool->setOnNotAnsweringChanged([reports] { ++*reports; });

    pool->add("/nas/A", stuckJob(log, 0, gate));
    pool->add("/local", workingJob(log, 1, neverOpened)); // stops when asked
    pool->add("/nas/A", workingJob(log, 2));              // set aside, then dropped
    ASSERT_TRUE(waitUntil([&] { return pool->getNumStuck() == 1 && log->hasStarted(1); }));

    // A stop that waited for the stuck job would wait until the test gives up.
    auto stopping = std::async(std::launch::async, [&pool] { return pool->stop(kLongMs); });
    ASSERT_EQ(stopping.wait_for(std::chrono::milliseconds(kLongMs / 2)), std::future_status::ready);
    EXPECT_FALSE(stopping.get()); // one thread was left inside its job
    EXPECT_FALSE(log->hasFinished(0));
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(1); })) << "the working job was never asked to stop";

    // Nothing is accepted, or told, from here on, also once the pool is gone and the stuck job
    // returns on a thread of its own.
    pool->add("/local", workingJob(log, 3));
    const int reportsAtStop = reports->load();
    pool.reset();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return log->hasFinished(0); }));
    EXPECT_FALSE(log->hasStarted(2));
    EXPECT_FALSE(log->hasStarted(3));
    EXPECT_EQ(reports->load(), reportsAtStop);
}
} // namespace
