// library.xml during the session: every change is saved in the background, the DJ's edits within
// seconds and analysis and scan results in batches; a save that fails keeps the old file and says
// so, and what a crash leaves behind never confuses a start.

#include "LibraryTestSupport.h"
#include "base/FileKinds.h"
#include "library/BackgroundSaver.h"
#include "library/SaveSchedule.h"
#include "support/LeftoverFiles.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mv::test
{
namespace
{
const char* const kTrackPath = "/music/one.wav";
const char* const kOtherPath = "/music/two.wav";

juce::MemoryBlock contentOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

struct PersistenceFixture : LibraryFixture
{
    std::unique_ptr<TrackLibrary> library;
    juce::StringArray failures;

    // On the test's steady clock unless told otherwise: saves that fall due wait for saveIfDue.
    explicit PersistenceFixture(bool onTestClock = true) : library(onTestClock ? makeOnTestClock() : make())
    {
        library->onSaveFailed = [this](const juce::String& message) { failures.add(message); };
        library->addTrack(makeTrack(kTrackPath, "One"));
        library->addTrack(makeTrack(kOtherPath, "Two"));
        library->createPlaylist("Set");
        library->addToPlaylist(0, files({kTrackPath}));
    }
};
// A number attribute of the saved record of the file; the fallback when it is not there.
double savedValue(const juce::File& libraryXml, const juce::String& path, const char* attribute,
                  double fallback = -1.0)
{
    const auto saved = juce::parseXML(libraryXml);
    if (saved != nullptr)
        for (auto* track : saved->getChildWithTagNameIterator("TRACK"))
            if (track->getStringAttribute("path") == path)
                return track->getDoubleAttribute(attribute, fallback);
    return fallback;
}

double savedCue(const juce::File& libraryXml)
{
    return savedValue(libraryXml, kTrackPath, "cue0");
}
} // namespace

// The DJ's edits are on disk within seconds; what an analysis or a scan would bring back is
// batched. Each change is written on its own, without save(), once its kind's delay has passed.
TEST(TrackLibraryPersistence, EveryChangeIsSavedAfterItsKindsDelayAndRepeatsAreNot)
{
    using Change = SaveSchedule::Change;
    PersistenceFixture f;
    const juce::File track(kTrackPath), other(kOtherPath);

    const struct
    {
        const char* name;
        Change kind;
        std::function<void(TrackLibrary&)> change;
    } changes[] = {
        {"hot cue", Change::edit, [&](TrackLibrary& l) { l.setCuePositions(track, 12.5, -1.0, -1.0, -1.0); }},
        {"cue name", Change::edit, [&](TrackLibrary& l) { l.setCueInfo(track, 0, "Drop", 3); }},
        {"grid offset", Change::edit, [&](TrackLibrary& l) { l.setGridOffset(track, 0.25); }},
        {"manual tempo", Change::edit, [&](TrackLibrary& l) { l.setManualBpm(track, 126.0); }},
        {"grid lock", Change::edit, [&](TrackLibrary& l) { l.setGridLocked(track, true); }},
        {"played", Change::edit, [&](TrackLibrary& l) { l.markPlayed(track); }},
        {"analysis", Change::recomputable,
         [&](TrackLibrary& l) {
             l.updateTrack(track, 128.0, 200.0, {4, true}, false);
         }},
        {"new record", Change::recomputable,
         [&](TrackLibrary& l) { l.updateTrack(juce::File("/music/new.wav"), 0, 0, {}, false); }},
        {"playlist entry", Change::edit, [&](TrackLibrary& l) { l.addToPlaylist(0, {other}); }},
        {"playlist order", Change::edit, [&](TrackLibrary& l) { l.insertIntoPlaylist(0, {other}, 0); }},
        {"playlist name", Change::edit, [&](TrackLibrary& l) { l.renamePlaylist(0, "Late set"); }},
        {"played marks cleared", Change::edit, [&](TrackLibrary& l) { l.clearPlayed(); }},
        {"record added", Change::edit, [&](TrackLibrary& l) { l.addTrack(makeTrack("/music/added.wav")); }},
    };

    for (const auto& [name, kind, change] : changes)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(f.library->save());
        ASSERT_FALSE(f.library->hasUnsavedChanges());
        const auto before = contentOf(f.libraryXml);
        const auto changedAtMs = f.steadyMillis;

        change(*f.library);
        EXPECT_TRUE(f.library->hasUnsavedChanges());

        const auto delayMs =
            kind == Change::edit ? SaveSchedule::kEditDelayMs : SaveSchedule::kRecomputableDelayMs;
        f.steadyMillis = changedAtMs + delayMs - 1;
        EXPECT_FALSE(f.library->saveIfDue());
        EXPECT_TRUE(f.library->hasUnsavedChanges());

        f.steadyMillis = changedAtMs + delayMs;
        EXPECT_TRUE(f.library->saveIfDue());
        EXPECT_FALSE(f.library->hasUnsavedChanges());
        EXPECT_TRUE(pumpMessagesUntil([&] { return contentOf(f.libraryXml) != before; }));

        // The same again changes nothing: the deck's hot cues are stored every half second. A move
        // is a move, even to where it was, and an added record is one more.
        ASSERT_TRUE(f.library->save());
        if (juce::String(name) != "playlist order" && juce::String(name) != "record added")
        {
            change(*f.library);
            EXPECT_FALSE(f.library->hasUnsavedChanges());
        }
    }

    EXPECT_TRUE(f.failures.isEmpty()) << f.failures.joinIntoString("\n");
}

// A stream of changes never puts off the save its first change made due, an edit never waits for
// the batch of results before it, and whichever save comes first takes everything unsaved along.
TEST(TrackLibraryPersistence, AStreamOfChangesNeverPutsOffItsSaveAndEditsNeverWaitForABatch)
{
    using Change = SaveSchedule::Change;
    constexpr juce::int64 kEditMs = SaveSchedule::kEditDelayMs, kBatchMs = SaveSchedule::kRecomputableDelayMs;
    constexpr juce::int64 kStepMs = 100, kEndMs = kBatchMs + 10'000;

    struct Step
    {
        juce::int64 atMs;
        Change change;
    };
    const auto every = [](juce::int64 intervalMs, Change change, juce::int64 fromMs = 0)
    {
        std::vector<Step> steps;
        for (auto t = fromMs; t <= kEndMs; t += intervalMs)
            steps.push_back({t, change});
        return steps;
    };

    const struct
    {
        const char* name;
        std::vector<Step> steps;
        juce::int64 savedAtMs;
    } cases[] = {
        {"an edit every half second", every(500, Change::edit), kEditMs},
        {"a result every second", every(1000, Change::recomputable), kBatchMs},
        {"an edit while results wait", {{0, Change::recomputable}, {10'000, Change::edit}}, 10'000 + kEditMs},
        {"an edit in a stream of results",
         [&]
         {
             auto steps = every(1000, Change::recomputable);
             steps.push_back({30'500, Change::edit});
             return steps;
         }(),
         30'500 + kEditMs},
        {"results after an edit",
         {{0, Change::edit}, {500, Change::recomputable}, {1500, Change::recomputable}},
         kEditMs},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PersistenceFixture f;
        ASSERT_TRUE(f.library->save());

        // Each edit moves a hot cue and each result a tempo, so the file tells which ones it holds.
        double lastCue = -1.0, lastBpm = -1.0;
        juce::int64 savedAtMs = -1;

        for (juce::int64 t = 0; t <= kEndMs && savedAtMs < 0; t += kStepMs)
        {
            f.steadyMillis = t;
            for (const auto& step : c.steps)
            {
                if (step.atMs != t)
                    continue;

                if (step.change == Change::edit)
                    f.library->setCuePositions(juce::File(kTrackPath), lastCue = 1.0 + (double)t / 1000.0,
                                               -1.0, -1.0, -1.0);
                else
                    f.library->updateTrack(juce::File(kOtherPath), lastBpm = 100.0 + (double)t / 1000.0, 0.0,
                                           {}, false);
            }

            if (f.library->saveIfDue())
                savedAtMs = t;
        }

        EXPECT_EQ(savedAtMs, c.savedAtMs);
        EXPECT_TRUE(pumpMessagesUntil(
            [&]
            {
                return savedCue(f.libraryXml) == lastCue &&
                       savedValue(f.libraryXml, kOtherPath, "bpm", -1.0) == juce::jmax(lastBpm, 0.0);
            }))
            << f.libraryXml.loadFileAsString();
    }
}

// The exit's save writes what waits for a batch too, and leaves nothing for the batch to write.
TEST(TrackLibraryPersistence, AnExplicitSaveTakesBatchedResultsAlong)
{
    PersistenceFixture f;
    f.library->updateTrack(juce::File(kOtherPath), 133.0, 0.0, {}, false);
    ASSERT_TRUE(f.library->save());
    EXPECT_EQ(savedValue(f.libraryXml, kOtherPath, "bpm"), 133.0);

    f.steadyMillis += SaveSchedule::kRecomputableDelayMs;
    EXPECT_FALSE(f.library->saveIfDue());
}

// The library's own timer on the system's steady clock: no save() and no test clock.
TEST(TrackLibraryPersistence, AChangeReachesTheFileSoonWithoutAnExplicitSave)
{
    PersistenceFixture f(false);
    ASSERT_TRUE(f.library->save());
    const auto before = contentOf(f.libraryXml);

    f.library->setCuePositions(juce::File(kTrackPath), 42.5, -1.0, -1.0, -1.0);

    ASSERT_TRUE(pumpMessagesUntil([&] { return contentOf(f.libraryXml) != before; },
                                  (int)SaveSchedule::kEditDelayMs + 10000));
    const auto saved = juce::parseXML(f.libraryXml);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getChildElement(0)->getDoubleAttribute("cue0"), 42.5);
    EXPECT_FALSE(f.library->hasUnsavedChanges());
    EXPECT_TRUE(temporaryFilesBeside(f.libraryXml).isEmpty());
}

// The library's timer, set for the first change, and a steady clock that has run past that moment
// without it (a message thread held up, a clock moved on): the next change saves at once.
TEST(TrackLibraryPersistence, AChangeAfterAMissedDeadlineSavesAtOnce)
{
    PersistenceFixture f;
    ASSERT_TRUE(f.library->save());
    f.library->setCuePositions(juce::File(kTrackPath), 7.5, -1.0, -1.0, -1.0);

    f.steadyMillis = 10 * SaveSchedule::kEditDelayMs;
    f.library->setGridOffset(juce::File(kTrackPath), 0.5);

    // Well before the timer set for the first change would fire.
    EXPECT_TRUE(pumpMessagesUntil([&] { return !f.library->hasUnsavedChanges(); },
                                  (int)SaveSchedule::kEditDelayMs / 2));
}

TEST(TrackLibraryPersistence, AFailedSaveKeepsTheOldFileByteForByteAndSaysSo)
{
    PersistenceFixture f;
    ASSERT_TRUE(f.library->save());
    const auto before = contentOf(f.libraryXml);

    // A full disk: the new library is larger than what may still be written.
    for (int i = 0; i < 200; ++i)
        f.library->updateTrack(juce::File("/music/more " + juce::String(i) + ".wav"), 120.0, 60.0, {}, false);

    {
        const FileSizeLimit diskFull((rlim_t)before.getSize());
        EXPECT_FALSE(f.library->save());

        // The background save fails the same way and reports on the message thread.
        f.library->updateTrack(juce::File("/music/last.wav"), 0, 0, {}, false);
        f.library->saveInBackground();
        ASSERT_TRUE(pumpMessagesUntil([&] { return f.failures.size() == 2; }));
    }

    EXPECT_EQ(contentOf(f.libraryXml), before);
    EXPECT_TRUE(temporaryFilesBeside(f.libraryXml).isEmpty());
    EXPECT_TRUE(f.library->hasUnsavedChanges()) << "what could not be written is written next time";

    // Nothing tries again on its own against a full disk: the next change or the exit does.
    f.steadyMillis += 60 * 60 * 1000;
    EXPECT_FALSE(f.library->saveIfDue());
    for (const auto& message : f.failures)
        EXPECT_TRUE(message.startsWith("Could not save the library")) << message;

    // With room again, the next save writes everything.
    ASSERT_TRUE(f.library->save());
    auto reread = f.make();
    EXPECT_EQ(reread->getTracks().size(), 203);
}

TEST(TrackLibraryPersistence, ASaveIntoAStuckDiskNeitherBlocksNorLetsAnOlderSnapshotLandLast)
{
    PersistenceFixture f;
    const juce::File track(kTrackPath);
    ASSERT_TRUE(f.library->save());

    // The disk stops answering: the first save gets stuck creating its temporary file, the second
    // waits behind it; neither holds up the message thread (at exit: the program's end) for more
    // than a moment.
    StuckShareControl disk(f.temp.getFolder());
    disk.stick("open");
    for (const double cue : {1.0, 2.0})
    {
        f.library->setCuePositions(track, cue, -1.0, -1.0, -1.0);
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_FALSE(f.library->save());
        EXPECT_LT((int)(juce::Time::getMillisecondCounter() - started), TrackLibrary::kSaveWaitMs + 3000)
            << "the save waited for the disk";
    }
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));

    // The disk answers again: the stuck write ends, and the newest snapshot is what stays.
    disk.release();
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            return temporaryFilesBeside(f.libraryXml).isEmpty() && isRegularFile(f.libraryXml) &&
                   savedCue(f.libraryXml) == 2.0;
        }))
        << f.libraryXml.loadFileAsString();
}

TEST(TrackLibraryPersistence, ATemporaryFileLeftByACrashIsNeitherReadNorKept)
{
    LibraryFixture fixture;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack(kTrackPath, "One"));
    } // saved

    // The program died in the middle of writing the next one, long ago; so did an earlier version
    // of it, which wrote through a name of its own.
    const auto longAgo = kStaleTemporaryFileAgeSeconds + 60;
    const auto torn = plantTemporaryFile(fixture.libraryXml, processIdOfNoProcess(), longAgo,
                                         "<?xml version=\"1.0\"?><MARVOLT_LIBRARY><TRACK path=\"/mu");
    const auto tornByEarlierVersion = fixture.libraryXml.getSiblingFile("library.xml.tmp");
    ASSERT_TRUE(tornByEarlierVersion.replaceWithText("<?xml version=\"1.0\"?><MARVOLT_LIBRARY><TR"));
    ASSERT_TRUE(tornByEarlierVersion.setLastModificationTime(juce::Time::getCurrentTime() -
                                                             juce::RelativeTime::seconds(longAgo)));

    auto library = fixture.make();
    ASSERT_EQ(library->getTracks().size(), 1);
    EXPECT_FALSE(library->getLoadReport().hasProblems()) << library->getLoadReport().describe();

    ASSERT_TRUE(library->save());
    EXPECT_FALSE(torn.exists());
    EXPECT_FALSE(tornByEarlierVersion.exists());
    EXPECT_EQ(fixture.libraryXml.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST(TrackLibraryPersistence, APrivateLibraryKeptThroughASymbolicLinkStaysSoAfterASave)
{
    LibraryFixture fixture;
    const auto synced = fixture.temp.getChildFile("synced/library.xml");
    ASSERT_TRUE(synced.getParentDirectory().createDirectory());
    ASSERT_TRUE(synced.replaceWithText("<MARVOLT_LIBRARY/>"));
    ASSERT_EQ(::chmod(synced.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ(::symlink("synced/library.xml", fixture.libraryXml.getFullPathName().toRawUTF8()), 0);

    auto library = fixture.make();
    library->addTrack(makeTrack(kTrackPath, "One"));
    ASSERT_TRUE(library->save());

    EXPECT_TRUE(fixture.libraryXml.isSymbolicLink());
    EXPECT_EQ(fixture.libraryXml.getLinkedTarget(), synced);
    struct stat info;
    ASSERT_EQ(::stat(synced.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fixture.make()->getTracks().size(), 1);
}

TEST(BackgroundSaver, WritesOneAtATimeInOrderAndOnlyTheNewestOfThoseWaiting)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> started{0};
    juce::StringArray ran;
    int results = 0;

    auto saver = std::make_unique<BackgroundSaver>([&](const FileWriteResult&) { ++results; });

    const auto write = [&](const juce::String& name, bool waitForRelease)
    {
        return [&, name, waitForRelease]
        {
            ++started;
            if (waitForRelease)
            {
                std::unique_lock<std::mutex> guard(lock);
                released.wait(guard, [&] { return release; });
            }
            const std::lock_guard<std::mutex> guard(lock);
            ran.add(name);
            return FileWriteResult{true, {}};
        };
    };

    saver->submit(write("first", true));
    ASSERT_TRUE(StallGate::waitFor(started, 1));
    saver->submit(write("second", false));
    saver->submit(write("third", false));
    EXPECT_FALSE(saver->writeAndWait(write("fourth", false), 100).has_value())
        << "the first write is still running";

    {
        const std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();

    // Nobody waits for the first and the fourth any more: both report on the message thread.
    ASSERT_TRUE(pumpMessagesUntil([&] { return results == 2; }));
    EXPECT_EQ(ran, juce::StringArray({"first", "fourth"}));

    // A write that is waited for reports to whoever waits, and only there.
    const auto fifth = saver->writeAndWait(write("fifth", false), 10000);
    ASSERT_TRUE(fifth.has_value());
    EXPECT_TRUE(fifth->ok);
    pumpMessagesUntil([] { return false; }, 100);
    EXPECT_EQ(results, 2);
    EXPECT_EQ(ran, juce::StringArray({"first", "fourth", "fifth"}));
}

} // namespace mv::test
