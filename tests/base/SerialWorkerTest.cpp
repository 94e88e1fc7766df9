// The worker behind the library tree's listings and the recorder's file work: tasks run one at a
// time in the order added and complete on the message thread in that order; a cancelled task
// delivers nothing, wherever it was; stopping waits no longer than it is told, even for a task
// stuck on a share that does not answer, and nothing is delivered after it.

#include "base/SerialWorker.h"

#include "support/Gate.h"
#include "support/MessageLoop.h"
#include "support/StuckShareControl.h"
#include "support/StuckShareGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using mv::SerialWorker;
using mv::test::Gate;
using mv::test::pumpMessagesFor;
using mv::test::pumpMessagesUntil;
using mv::test::StuckShareControl;
using mv::test::TempFolder;

constexpr int kLongMs = 20000; // never reached by a test that passes

class SerialWorkerTest : public ::testing::Test
{
protected:
    SerialWorkerTest() { juce::MessageManager::getInstance(); }
    ~SerialWorkerTest() override { juce::MessageManager::deleteInstance(); }
};

TEST_F(SerialWorkerTest, TasksRunOneAtATimeInOrderAndCompleteOnTheMessageThreadInOrder)
{
    constexpr int kTasks = 12;
    SerialWorker worker("Folder listing");
    std::mutex lock;
    std::vector<int> started, completed;
    std::atomic<int> runningAtOnce{0}, mostAtOnce{0};
    bool allOnMessageThread = true;
    juce::String threadName;

    for (int i = 0; i < kTasks; ++i)
    {
        worker.add(
            [&, i](const std::function<bool()>&) -> SerialWorker::Completion
            {
                mostAtOnce = std::max(mostAtOnce.load(), ++runningAtOnce);
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    started.push_back(i);
                    if (i == 0)
                        threadName = juce::File("/proc/thread-self/comm").loadFileAsString().trim();
                }
                juce::Thread::sleep((kTasks - i) % 4); // earlier tasks take longer
                --runningAtOnce;

                return [&, i]
                {
                    allOnMessageThread =
                        allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                    completed.push_back(i);
                };
            });
    }

    EXPECT_TRUE(worker.isBusy());
    ASSERT_TRUE(pumpMessagesUntil([&] { return (int)completed.size() == kTasks; }));
    EXPECT_FALSE(worker.isBusy());

    std::vector<int> added(kTasks);
    for (int i = 0; i < kTasks; ++i)
        added[(size_t)i] = i;
    EXPECT_EQ(started, added);
    EXPECT_EQ(completed, added);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_TRUE(allOnMessageThread);
    EXPECT_EQ(threadName, "Folder listing");
}

TEST_F(SerialWorkerTest, ACancelledTaskDeliversNothingWhereverItWas)
{
    enum class Where
    {
        queued,    // behind a task that is still running: it never runs
        running,   // inside the task, which looks at shouldStop and so ends at once
        onItsWay,  // the task has ended and its completion is posted
        delivered, // too late: cancel says so
    };
    struct Case
    {
        const char* name;
        Where where;
    };

    for (const auto& c : {Case{"queued", Where::queued}, Case{"running", Where::running},
                          Case{"on its way", Where::onItsWay}, Case{"delivered", Where::delivered}})
    {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        bool cancelledOneDelivered = false, laterOneDelivered = false;

        SerialWorker worker("test");
        if (c.where == Where::queued)
            worker.add(
                [gate](const std::function<bool()>&) -> SerialWorker::Completion
                {
                    gate->waitSilently();
                    return {};
                });

        const auto ticket = worker.add(
            [&, gate, ran, ended,
             where = c.where](const std::function<bool()>& shouldStop) -> SerialWorker::Completion
            {
                *ran = true;
                if (where == Where::running)
                    gate->waitWorking(shouldStop);
                *ended = true;
                return [&] { cancelledOneDelivered = true; };
            });
        // Completions come in order: once this one is delivered, the one before it had its chance.
        worker.add([&](const std::function<bool()>&) -> SerialWorker::Completion
                   { return [&] { laterOneDelivered = true; }; });

        switch (c.where)
        {
            case Where::queued:
                break;
            case Where::running:
                ASSERT_TRUE(pumpMessagesUntil([&] { return ran->load(); }));
                break;
            case Where::onItsWay:
                while (!ended->load())
                    juce::Thread::sleep(1);
                juce::Thread::sleep(20); // time to post it
                break;
            case Where::delivered:
                ASSERT_TRUE(pumpMessagesUntil([&] { return cancelledOneDelivered; }));
                break;
        }

        EXPECT_EQ(worker.cancel(ticket), c.where != Where::delivered);
        if (c.where == Where::running)
            EXPECT_TRUE(pumpMessagesUntil([&] { return ended->load(); }, 5000)) << "not asked to stop";

        gate->open();
        ASSERT_TRUE(pumpMessagesUntil([&] { return laterOneDelivered; }));
        EXPECT_EQ(cancelledOneDelivered, c.where == Where::delivered);
        EXPECT_EQ(ran->load(), c.where != Where::queued);
        EXPECT_FALSE(worker.isBusy());
    }
}

TEST_F(SerialWorkerTest, StoppingWaitsOnlyItsBoundForAStuckTaskAndNothingIsDeliveredAfter)
{
    TempFolder temp;
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("track.wav");
    constexpr int kStopTimeoutMs = 100;

    SerialWorker worker("test");
    bool delivered = false;
    auto secondRan = std::make_shared<std::atomic<bool>>(false);

    share.stick("stat");
    worker.add(
        [shared, &delivered](const std::function<bool()>&) -> SerialWorker::Completion
        {
            (void)shared.existsAsFile();
            return [&delivered] { delivered = true; };
        });
    worker.add(
        [secondRan, &delivered](const std::function<bool()>&) -> SerialWorker::Completion
        {
            *secondRan = true;
            return [&delivered] { delivered = true; };
        });
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));

    {
        mv::test::StuckShareGuard guard(share);
        EXPECT_FALSE(worker.stop(kStopTimeoutMs));
        EXPECT_FALSE(guard.hadToRelease()) << "stopping waited for the stuck task";
    }
    EXPECT_EQ(worker.add([](const std::function<bool()>&) -> SerialWorker::Completion { return {}; }), 0u);
    EXPECT_FALSE(worker.isBusy());

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([] { return StuckShareControl::stuckCalls() == 0; }, kLongMs));
    pumpMessagesFor(100);
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(secondRan->load());
}
} // namespace
