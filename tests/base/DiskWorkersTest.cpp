// The workers that ask the window's file-system questions off its thread: answers come on the
// message thread in the order asked per folder, a share that stops answering holds up nothing
// elsewhere and costs a bounded number of threads however many of its folders are asked about,
// idle threads go by themselves, a thread the system refuses costs no exception, and no answer
// comes once the owner has gone.

#include "base/DiskWorkers.h"

#include "support/MessageLoop.h"
#include "support/RefusedThreads.h"
#include "support/StuckShareControl.h"
#include "support/StuckShareGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace
{
using mv::DiskWorkers;
using mv::test::pumpMessagesFor;
using mv::test::pumpMessagesUntil;
using mv::test::StuckShareControl;
using mv::test::TempFolder;

// Threads of this process now.
int countThreads()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

// Runs the message loop for a while, delivering whatever has been posted.
bool exists(const juce::File& file)
{
    return file.existsAsFile();
}

class DiskWorkersTest : public ::testing::Test
{
protected:
    DiskWorkersTest() { juce::MessageManager::getInstance(); }
    ~DiskWorkersTest() override { juce::MessageManager::deleteInstance(); }

    TempFolder temp;
};

// One folder, with threads to spare: its questions must still be asked one at a time.
TEST_F(DiskWorkersTest, AFoldersQuestionsAreAskedOneAtATimeAndAnsweredOnTheMessageThreadInOrder)
{
    constexpr int kQuestions = 20;
    DiskWorkers workers("test");
    std::vector<int> answers;
    std::atomic<int> askedAtOnce{0}, mostAtOnce{0};
    bool allOnMessageThread = true;

    for (int i = 0; i < kQuestions; ++i)
    {
        workers.ask(
            temp.getChildFile(juce::String(i) + ".wav"),
            [&, i](const juce::File&)
            {
                mostAtOnce = std::max(mostAtOnce.load(), ++askedAtOnce);
                // Every other question is slow: two asked side by side would answer out of order.
                juce::Thread::sleep(i % 2 == 0 ? 5 : 0);
                --askedAtOnce;
                return true;
            },
            [&, i](bool)
            {
                allOnMessageThread =
                    allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                answers.push_back(i);
            });
    }

    ASSERT_TRUE(pumpMessagesUntil([&] { return (int)answers.size() == kQuestions; }));
    std::vector<int> asked(kQuestions);
    for (int i = 0; i < kQuestions; ++i)
        asked[(size_t)i] = i;
    EXPECT_EQ(answers, asked);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_TRUE(allOnMessageThread);
}

TEST_F(DiskWorkersTest, AFolderThatStopsAnsweringHoldsUpNoQuestionElsewhere)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto local = temp.getChildFile("local.wav");
    ASSERT_TRUE(local.replaceWithText("local"));

    DiskWorkers workers("test");
    std::vector<juce::String> answers;
    const auto note = [&answers](const juce::String& what)
    { return [&answers, what](bool found) { answers.push_back(what + (found ? " found" : " missing")); }; };

    share.stick("stat");
    workers.ask(share.folder().getChildFile("first.wav"), exists, note("first"));
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
    workers.ask(share.folder().getChildFile("second.wav"), exists, note("second"));
    workers.ask(local, exists, note("local"));

    EXPECT_TRUE(pumpMessagesUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<juce::String>{"local found"});
    // The second question of the stuck folder waits behind the first, without being asked.
    EXPECT_EQ(StuckShareControl::stuckCalls(), 1);

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<juce::String>{"local found", "first missing", "second missing"}));
}

TEST_F(DiskWorkersTest, ThousandsOfFoldersOnADeadShareKeepThreadsBoundedAndIdleOnesGo)
{
    constexpr int kFolders = 2000;
    // The watch that notices stuck calls, besides the workers.
    constexpr int kWatchThreads = 1;
    StuckShareControl share(temp.getChildFile("share"));
    const auto local = temp.getChildFile("local.wav");
    ASSERT_TRUE(local.replaceWithText("local"));
    const int threadsBefore = countThreads();

    DiskWorkers workers("test");
    int shareAnswers = 0;
    share.stick("stat");

    for (int i = 0; i < kFolders; ++i)
        workers.ask(share.folder().getChildFile("artist " + juce::String(i)).getChildFile("track.wav"),
                    exists, [&shareAnswers](bool) { ++shareAnswers; });

    // Long enough for the workers to find that the share does not answer, and to set its work aside.
    int mostThreads = 0;
    const auto until = juce::Time::getMillisecondCounter() + 4 * DiskWorkers::kStalledAfterMs;
    while (juce::Time::getMillisecondCounter() < until)
    {
        mostThreads = std::max(mostThreads, countThreads() - threadsBefore);
        pumpMessagesFor(10);
    }
    EXPECT_LE(mostThreads, DiskWorkers::kMaxThreads + kWatchThreads);
    EXPECT_GE(StuckShareControl::stuckCalls(), 1);

    bool localAnswered = false;
    workers.ask(local, exists, [&localAnswered](bool found) { localAnswered = found; });
    EXPECT_TRUE(pumpMessagesUntil([&] { return localAnswered; }));
    EXPECT_EQ(shareAnswers, 0);

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return shareAnswers == kFolders; }));

    // With nothing more asked, the threads that held stuck calls end by themselves.
    EXPECT_TRUE(pumpMessagesUntil(
        [&] { return countThreads() - threadsBefore <= DiskWorkers::kMaxActiveFolders + kWatchThreads; }))
        << countThreads() - threadsBefore << " threads left";
}

TEST_F(DiskWorkersTest, AThreadTheSystemRefusesThrowsNothingAndTheQuestionWaits)
{
    DiskWorkers workers("test");
    std::vector<int> answers;
    const auto file = temp.getChildFile("track.wav");

    {
        mv::test::RefusedThreads refused;
        EXPECT_NO_THROW(workers.ask(file, exists, [&answers](bool) { answers.push_back(1); }));
        pumpMessagesFor(200);
        EXPECT_TRUE(answers.empty());
        EXPECT_GT(refused.refusals(), 0);
    }

    workers.ask(file, exists, [&answers](bool) { answers.push_back(2); });
    ASSERT_TRUE(pumpMessagesUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
}

TEST_F(DiskWorkersTest, NoAnswerComesOnceTheOwnerIsGone)
{
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("track.wav");
    ASSERT_TRUE(shared.replaceWithText("x"));

    struct Case
    {
        const char* name;
        bool stuck; // the question is stuck in its call when the owner goes; else it has answered
    };
    for (const auto& c : {Case{"stuck in the call", true}, Case{"answer on its way", false}})
    {
        SCOPED_TRACE(c.name);
        bool answered = false;
        auto asked = std::make_shared<std::atomic<bool>>(false);

        if (c.stuck)
            share.stick("stat");
        {
            mv::test::StuckShareGuard guard(share);
            {
                DiskWorkers workers("test");
                workers.ask(
                    shared,
                    [asked](const juce::File& file)
                    {
                        const bool found = file.existsAsFile();
                        *asked = true;
                        return found;
                    },
                    [&answered](bool) { answered = true; });

                if (c.stuck)
                {
                    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
                }
                else
                {
                    while (!asked->load())
                        juce::Thread::sleep(1);
                    juce::Thread::sleep(20); // time to post the answer, which must still not come
                }
            }
            EXPECT_FALSE(guard.hadToRelease()) << "the owner waited for the stuck call";
        }

        share.release();
        ASSERT_TRUE(pumpMessagesUntil([&] { return asked->load(); }));
        pumpMessagesFor(100);
        EXPECT_FALSE(answered);
    }
}
} // namespace
