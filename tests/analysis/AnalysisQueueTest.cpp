#include "analysis/AnalysisQueue.h"
#include "AudioFixtures.h"
#include "analysis/AnalysisCache.h"
#include "library/TrackLibrary.h"
#include "support/OfflineRender.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{
using mv::test::AudioFormatKind;
using mv::test::StuckShareControl;

class AnalysisQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mv::test::initialiseJuceForTests();
        library = std::make_unique<mv::TrackLibrary>(temp.getChildFile("library.xml"));
    }

    void TearDown() override
    {
        queue.reset();
        for (const auto& f : temp.getFolder().findChildFiles(juce::File::findFiles, false))
            mv::AnalysisCache::getFileFor(f).deleteFile();
    }

    void makeQueue(int numThreads)
    {
        queue = std::make_unique<mv::AnalysisQueue>(*library, numThreads);
        queue->onProgress = [this] { ++progressCalls; };
    }

    juce::File makeFile(const juce::String& name, double seconds = 3.0,
                        AudioFormatKind kind = AudioFormatKind::wav)
    {
        auto file = temp.getChildFile(name + mv::test::getExtension(kind));
        EXPECT_TRUE(mv::test::writeAudioFile(file, kind, 44100.0, 2, seconds, 120.0));
        return file;
    }

    // Waits until every request has been checked and handed to the queue.
    bool handedOver()
    {
        return mv::test::pumpMessagesUntil([this] { return !queue->isPreparing(); });
    }

    void enqueue(const juce::Array<juce::File>& files, bool force)
    {
        queue->enqueue(files, force);
        EXPECT_TRUE(handedOver());
    }

    bool waitUntilIdle()
    {
        handedOver();
        const bool idle = mv::test::pumpMessagesUntil([this] { return !queue->getProgress().busy; });
        mv::test::pumpMessagesUntil([] { return false; }, 30); // the last posted calls
        return idle;
    }

    mv::test::TempFolder temp;
    std::unique_ptr<mv::TrackLibrary> library;
    std::unique_ptr<mv::AnalysisQueue> queue;
    int progressCalls = 0;
};
} // namespace

TEST(AnalysisQueuePool, OneThreadLessThanTheProcessorsBetweenOneAndEight)
{
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {4, 3}, {9, 8}, {16, 8}, {0, 1}};
    for (const auto& [processors, threads] : cases)
        EXPECT_EQ(mv::AnalysisQueue::getDefaultNumThreads(processors), threads) << processors;
}

TEST_F(AnalysisQueueTest, AnalysesEachFileCountsFailuresAndUpdatesTheLibrary)
{
    makeQueue(2);
    const auto broken = temp.getChildFile("broken.wav");
    broken.replaceWithText("not audio at all");
    const juce::Array<juce::File> files{makeFile("one"), makeFile("two", 4.0, AudioFormatKind::flac), broken,
                                        makeFile("three", 3.0, AudioFormatKind::oggVorbis)};

    enqueue(files, false);
    EXPECT_EQ(queue->getProgress().total, 4);
    ASSERT_TRUE(waitUntilIdle());

    const auto progress = queue->getProgress();
    EXPECT_EQ(progress.total, 4);
    EXPECT_EQ(progress.done, 4);
    EXPECT_EQ(progress.failed, 1);
    EXPECT_EQ(progressCalls, 1 + 4); // the enqueue and every finished job

    for (const auto& f : {files[0], files[1], files[3]})
    {
        SCOPED_TRACE(f.getFileName());
        const auto* track = library->findTrack(f);
        ASSERT_NE(track, nullptr);
        EXPECT_NEAR(track->bpm, 120.0, 1.0);
        EXPECT_NEAR(track->length, f == files[1] ? 4.0 : 3.0, 0.01);

        const auto summary = mv::AnalysisCache::readSummary(f);
        EXPECT_TRUE(summary.valid);
        EXPECT_EQ(summary.bpm, track->bpm);
    }

    EXPECT_EQ(library->findTrack(broken), nullptr);
    EXPECT_FALSE(mv::AnalysisCache::getFileFor(broken).exists());
}

TEST_F(AnalysisQueueTest, IneligibleFilesAreNeverQueued)
{
    makeQueue(1);
    const auto locked = makeFile("locked");
    library->updateTrack(locked, 0.0, 0.0, {}, false);
    library->setGridLocked(locked, true);

    const juce::Array<juce::File> ineligible{juce::File(), temp.getChildFile("missing.wav"), temp.getFolder(),
                                             locked};

    for (const bool force : {false, true})
    {
        progressCalls = 0;
        queue->enqueue(ineligible, force);
        enqueue({}, force);
        EXPECT_EQ(queue->getProgress().total, 0);
        mv::test::pumpMessagesUntil([] { return false; }, 30);
        EXPECT_EQ(progressCalls, 2); // each enqueue still reports once
    }

    queue->analyseOrReanalyse(ineligible);
    handedOver();
    EXPECT_EQ(queue->getProgress().total, 0);
    EXPECT_FALSE(mv::AnalysisCache::readSummary(locked).valid);
}

TEST_F(AnalysisQueueTest, ReanalysesEverythingOnlyWhenNothingIsMissing)
{
    makeQueue(2);
    const juce::Array<juce::File> files{makeFile("a"), makeFile("b"), makeFile("c")};

    queue->enqueueMissing({files[0], files[1]});
    ASSERT_TRUE(waitUntilIdle());

    queue->analyseOrReanalyse(files); // c has no cache: only c
    handedOver();
    EXPECT_EQ(queue->getProgress().total, 1);
    ASSERT_TRUE(waitUntilIdle());

    queue->enqueueMissing(files); // all cached: nothing, and the finished batch stays as it was
    handedOver();
    EXPECT_EQ(queue->getProgress().total, 1);
    EXPECT_FALSE(queue->getProgress().busy);

    queue->analyseOrReanalyse(files); // nothing missing: all again
    handedOver();
    EXPECT_EQ(queue->getProgress().total, 3);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(queue->getProgress().done, 3);
}

// Which of a request's files to queue is found off the message thread: a request returns at
// once and its files arrive later, in request order. A newer Analyse request drops one still
// being checked, a cancel drops every request still being checked, and so does destruction.
TEST_F(AnalysisQueueTest, RequestsAreCheckedInTheBackgroundAndHandedOverInOrder)
{
    makeQueue(1);
    const auto a = makeFile("a"), b = makeFile("b"), c = makeFile("c");
    const auto analysed = [](const juce::File& f) { return mv::AnalysisCache::readSummary(f).valid; };

    queue->enqueue({a}, false);
    EXPECT_TRUE(queue->isPreparing());
    EXPECT_EQ(queue->getProgress().total, 0);
    queue->analyseOrReanalyse({b});
    queue->analyseOrReanalyse({c}); // the list on screen now: b's request is dropped
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(queue->getProgress().total, 2);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(analysed(a));
    EXPECT_FALSE(analysed(b));
    EXPECT_TRUE(analysed(c));
    EXPECT_EQ(progressCalls, 2 + 2); // the two requests handed over and the two finished jobs

    queue->enqueue({b}, false);
    queue->cancel();
    ASSERT_TRUE(handedOver());
    mv::test::pumpMessagesUntil([] { return false; }, 50);
    EXPECT_FALSE(queue->getProgress().busy);
    EXPECT_FALSE(analysed(b));

    queue->enqueue({b}, false);
    queue.reset();
    progressCalls = 0;
    mv::test::pumpMessagesUntil([] { return false; }, 50);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_FALSE(analysed(b));
}

// A long list reaches the pool a slice at a time, so that handing it over never holds the
// message thread for long; the batch counts every file at once, and a cancel drops the files that
// are still waiting for the pool.
TEST_F(AnalysisQueueTest, ALongListReachesThePoolInSlicesAndACancelDropsTheRest)
{
    makeQueue(1);
    juce::Array<juce::File> many; // each fails at once: not audio
    for (int i = 0; i < 3000; ++i)
    {
        const auto file = temp.getChildFile("broken" + juce::String(i) + ".wav");
        ASSERT_TRUE(file.replaceWithText("not audio"));
        many.add(file);
    }

    enqueue(many, false);
    EXPECT_EQ(queue->getProgress().total, 3000);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(queue->getProgress().done, 3000);
    EXPECT_EQ(queue->getProgress().failed, 3000);

    // Cancelled right after the hand-off, one message at a time, before most slices went out:
    // no job starts after the cancel.
    queue->enqueue(many, false);
    while (queue->getProgress().total < 3000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    ASSERT_TRUE(queue->isPreparing()) << "most slices still waiting";
    queue->cancel();
    EXPECT_FALSE(queue->isPreparing());
    mv::test::pumpMessagesUntil([] { return false; }, 300);
    EXPECT_TRUE(queue->getProgress().currentFile.isEmpty());
    EXPECT_FALSE(queue->getProgress().busy);
}

TEST_F(AnalysisQueueTest, EnqueueJoinsARunningBatchAndStartsAfreshAfterIt)
{
    makeQueue(1);
    const auto slow = makeFile("slow", 60.0, AudioFormatKind::flac);
    const auto quick = makeFile("quick", 2.0);
    const auto broken = temp.getChildFile("broken.wav");
    broken.replaceWithText("nope");

    enqueue({slow}, false);
    enqueue({quick, broken}, false); // while slow is still being analysed
    EXPECT_EQ(queue->getProgress().total, 3);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(queue->getProgress().done, 3);
    EXPECT_EQ(queue->getProgress().failed, 1);

    enqueue({quick}, true);
    const auto fresh = queue->getProgress();
    EXPECT_EQ(fresh.total, 1);
    EXPECT_EQ(fresh.failed, 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(queue->getProgress().done, 1);
}

TEST_F(AnalysisQueueTest, CancelEndsTheBatchAtOnceAndItsLeftoversNeverCountLater)
{
    makeQueue(1);
    juce::Array<juce::File> slow;
    for (int i = 0; i < 3; ++i)
        slow.add(makeFile("slow" + juce::String(i), 60.0, AudioFormatKind::flac));
    const auto quick = makeFile("quick", 2.0);

    enqueue(slow, false);
    mv::test::pumpMessagesUntil([this] { return queue->getProgress().currentFile.isNotEmpty(); });

    queue->cancel();

    auto afterCancel = queue->getProgress();
    EXPECT_FALSE(afterCancel.busy);
    EXPECT_TRUE(afterCancel.currentFile.isEmpty());

    enqueue({quick}, false);
    ASSERT_TRUE(waitUntilIdle());
    const auto progress = queue->getProgress();
    EXPECT_EQ(progress.total, 1);
    EXPECT_EQ(progress.done, 1);
    EXPECT_EQ(progress.failed, 0);

    // The cancelled files were neither cached nor reported.
    for (const auto& f : slow)
    {
        EXPECT_FALSE(mv::AnalysisCache::readSummary(f).valid);
        EXPECT_EQ(library->findTrack(f), nullptr);
    }
}

TEST_F(AnalysisQueueTest, AFileThatVanishedBeforeItsJobCountsAsFailed)
{
    makeQueue(1);
    const auto slow = makeFile("slow", 30.0, AudioFormatKind::flac);
    const auto vanishing = makeFile("vanishing");

    enqueue({slow, vanishing}, false);
    ASSERT_TRUE(vanishing.deleteFile());
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(queue->getProgress().done, 2);
    EXPECT_EQ(queue->getProgress().failed, 1);
}

TEST_F(AnalysisQueueTest, CallsPostedBeforeDestructionDoNothingAfterIt)
{
    makeQueue(2);
    const auto file = makeFile("one");

    enqueue({file}, false);
    while (queue->numDone.load() < 1)
        juce::Thread::sleep(5); // finished, its result and progress still waiting to be dispatched
    queue.reset();

    progressCalls = 0;
    mv::test::pumpMessagesUntil([] { return false; }, 50);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(library->findTrack(file), nullptr);
}

TEST_F(AnalysisQueueTest, DestructionStopsRunningJobsPromptly)
{
    makeQueue(2);
    juce::Array<juce::File> slow;
    for (int i = 0; i < 4; ++i)
        slow.add(makeFile("slow" + juce::String(i), 60.0, AudioFormatKind::flac));

    enqueue(slow, false);
    mv::test::pumpMessagesUntil([this] { return queue->getProgress().currentFile.isNotEmpty(); });
    ASSERT_EQ(queue->numDone.load(), 0);
    queue.reset(); // must neither hang nor let the pool kill a thread

    // A job that ran to its end would have written its cache and posted its result.
    mv::test::pumpMessagesUntil([] { return false; }, 50);
    for (const auto& f : slow)
    {
        SCOPED_TRACE(f.getFileName());
        EXPECT_FALSE(mv::AnalysisCache::getFileFor(f).exists());
        EXPECT_EQ(library->findTrack(f), nullptr);
    }
}

TEST_F(AnalysisQueueTest, ANamedPipeFailsWithoutBeingOpened)
{
    // Opening a named pipe blocks until someone writes to it: the job would never end.
    makeQueue(1);
    const auto pipe = temp.getChildFile("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto good = makeFile("good", 1.0);

    queue->enqueue({pipe, good}, false);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(queue->getProgress().done, 2);
    EXPECT_EQ(queue->getProgress().failed, 1);
    EXPECT_NE(library->findTrack(good), nullptr);
}

// Files on a share that stops answering, stuck while they are checked or later while they are
// analysed, hold up neither the local files nor an Analyse request made after them; the progress
// counts them as not answering, and the queue still goes within its bound. When the share answers
// after the queue went, they touch nothing.
TEST_F(AnalysisQueueTest, FilesOnADeadShareHoldUpNeitherLocalFilesNorLaterRequests)
{
    constexpr int kDestructionBoundMs = mv::AnalysisQueue::kShutdownTimeoutMs + 1000;

    struct Case
    {
        const char* stuckCalls;
        const char* stage;
    };
    const Case cases[] = {{"", "checked"}, {"open read", "analysed"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String("stuck while ") + c.stage);
        makeQueue(2);
        StuckShareControl share(temp.getChildFile(juce::String("share ") + c.stage));

        // Albums on the share; what they hold never matters, since nothing gets that far.
        juce::Array<juce::File> shared;
        for (int i = 0; i < 20; ++i)
        {
            const auto file = share.folder()
                                  .getChildFile("Album " + juce::String(i % 3))
                                  .getChildFile("track " + juce::String(i) + ".wav");
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText("on the share"));
            shared.add(file);
        }
        share.stick(c.stuckCalls);

        int queued = 0;
        for (const int stuck : {6, 20})
        {
            SCOPED_TRACE(juce::String(stuck) + " files not answering");
            juce::Array<juce::File> more;
            for (; queued < stuck; ++queued)
                more.add(shared[queued]);
            queue->enqueue(more, false);
            ASSERT_TRUE(
                mv::test::pumpMessagesUntil([&] { return queue->getProgress().notAnswering == stuck; }));

            const auto local = makeFile("local " + juce::String(stuck) + " " + c.stage, 1.0);
            queue->analyseOrReanalyse({local});
            ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return library->findTrack(local) != nullptr; }))
                << "the local file waited for the share";
            EXPECT_EQ(queue->getProgress().notAnswering, stuck);
        }

        const auto started = juce::Time::getMillisecondCounter();
        queue.reset();
        EXPECT_LT((int)(juce::Time::getMillisecondCounter() - started), kDestructionBoundMs);

        share.release();
        ASSERT_TRUE(mv::test::pumpMessagesUntil([] { return StuckShareControl::stuckCalls() == 0; }));
        mv::test::pumpMessagesUntil([] { return false; }, 100);
        for (const auto& f : shared)
            EXPECT_EQ(library->findTrack(f), nullptr) << f.getFullPathName();
    }
}

// A file that had not answered when its request was handed over joins the analysis once it does.
TEST_F(AnalysisQueueTest, AFileThatAnswersLateJoinsTheAnalysisThen)
{
    makeQueue(1);
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("late.wav");
    ASSERT_TRUE(mv::test::writeAudioFile(shared, AudioFormatKind::wav, 44100.0, 2, 1.0, 120.0));
    const auto local = makeFile("local", 1.0);
    share.stick();

    queue->enqueue({shared, local}, false);
    ASSERT_TRUE(mv::test::pumpMessagesUntil(
        [&] { return library->findTrack(local) != nullptr && queue->getProgress().notAnswering == 1; }));
    EXPECT_EQ(queue->getProgress().total, 1);

    share.release();
    ASSERT_TRUE(mv::test::pumpMessagesUntil(
        [&]
        { return library->findTrack(shared) != nullptr && mv::AnalysisCache::readSummary(shared).valid; }));
    EXPECT_EQ(queue->getProgress().notAnswering, 0);
}

// Cancelling asks the running jobs to stop and returns: it never waits for one, not even for a
// job in a read that has not answered for long enough to count as stuck.
TEST_F(AnalysisQueueTest, CancelNeverWaitsForARunningJob)
{
    makeQueue(1);
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("track.wav");
    ASSERT_TRUE(shared.replaceWithText("on the share"));
    share.stick("read");

    enqueue({shared}, false);
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));

    const auto started = juce::Time::getMillisecondCounter();
    queue->cancel();
    EXPECT_LT((int)(juce::Time::getMillisecondCounter() - started), mv::AnalysisQueue::kStalledAfterMs / 2);
    EXPECT_EQ(StuckShareControl::stuckCalls(), 1);
    EXPECT_FALSE(queue->getProgress().busy);

    // The job comes back from its read after the cancel: it counts nowhere and reports nothing.
    share.release();
    ASSERT_TRUE(mv::test::pumpMessagesUntil([] { return StuckShareControl::stuckCalls() == 0; }));
    mv::test::pumpMessagesUntil([] { return false; }, 100);
    const auto progress = queue->getProgress();
    EXPECT_FALSE(progress.busy);
    EXPECT_EQ(progress.notAnswering, 0);
    EXPECT_EQ(library->findTrack(shared), nullptr);
}

TEST(AnalysisQueueReader, StreamingChecksEveryReadAndStopsWhenAsked)
{
    using Outcome = mv::AnalysisQueue::Outcome;

    mv::test::FailingReader fine(44100.0, 100000, 100000);
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, 44100.0));
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(fine, *track), Outcome::analysed);
    EXPECT_EQ(track->lengthInSamples, 100000);
    EXPECT_EQ(track->peaks.size(), (100000u + 63) / 64);

    mv::test::FailingReader failsLate(44100.0, 100000, 90000);
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(failsLate, *track), Outcome::failed);

    mv::test::FailingReader tooLong(8000.0, (juce::int64)8000 * 3600 * 5, 0);
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(tooLong, *track), Outcome::failed);

    // Four hours at 384 kHz is a plausible file but more than the overview columns can hold: it
    // fails before the first block instead of overflowing the last column.
    const juce::int64 fourHoursAt384k = (juce::int64)384000 * 3600 * 4;
    mv::test::FailingReader tooManyColumns(384000.0, fourHoursAt384k, fourHoursAt384k);
    int blocksAsked = 0;
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(tooManyColumns, *track,
                                               [&blocksAsked] { return ++blocksAsked > 0; }),
              Outcome::failed);
    EXPECT_EQ(blocksAsked, 0);

    mv::test::FailingReader wrongRate(1.0e6, 100000, 100000);
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(wrongRate, *track), Outcome::failed);

    int polls = 0;
    EXPECT_EQ(mv::AnalysisQueue::analyseReader(fine, *track, [&polls] { return ++polls >= 2; }),
              Outcome::stopped);
    EXPECT_EQ(polls, 2);
}
