// The real application keeps the user's library through a kill, and ends promptly with its files
// saved when files it meets never answer a read (named pipes stand in for a dead network share),
// wherever they enter: the Load dialog, the browser, a record of library.xml that the analysis
// meets, a folder scan. Its exit, on any of the quitting signals, keeps the last change when the
// data folder's disk is slow, however large the library, and ends at its bound, with a status and a
// line that say so, when the disk or the display is stuck.

#include "EndToEndFixture.h"
#include "RisingToneTrack.h"
#include "app/ExitWatchdog.h"
#include "support/SignalGenerators.h"
#include "support/StuckShareControl.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::RisingToneTrack;

constexpr int kSavedTimeoutMs = 30000; // the hot cue is stored within a second and saved soon after
constexpr int kKilledTimeoutMs = 10000;
constexpr int kPortsGoneTimeoutMs = 30000; // the server notices the dead client on a busy machine
// However a file it reads misbehaves, the program ends this soon after SIGTERM: its final save on
// a sound disk, its own five-second bound on the rest of the exit, and the way there in a sanitised
// build on a busy machine.
constexpr int kExitBoundMs = 8000;

// The browser's toolbar: "Analyse" follows "Load B", each centred in its slot.
constexpr int kLoadButtonWidth = 64;
constexpr int kAnalyseButtonWidth = 72;

// Rows of the track table, sorted by title.
constexpr int kRisingRow = 0;
constexpr int kPipeRow = 1;

// Rows of the library tree: "Track Collection", "Playlists" (none), "Explorer", then its "Music".
constexpr int kMusicFolderRow = 3;

// The framework's file chooser, 600 x 500: its file name box lies this far above its bottom edge,
// over the OK and Cancel row.
constexpr int kFileNameBoxAboveBottom = 62;
const char* const kLoadDialogTitle = "Load a track into deck";
constexpr int kDialogTimeoutMs = 30000;
constexpr int kNewStatusPixels = 40;
// Pixels that may differ between two screenshots of an area that shows the same.
constexpr int kStillPixels = 5;
constexpr double kPlayBeforeHotCueSeconds = 1.5;

// Pixels of an area that differ clearly between two screenshots: a new message in the status line
// changes a few hundred.
int changedPixels(const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area)
{
    area = area.getIntersection(before.getBounds()).getIntersection(after.getBounds());
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (std::abs(before.getPixelAt(x, y).getBrightness() - after.getPixelAt(x, y).getBrightness()) >
                0.25f)
                ++changed;

    return changed;
}

// What the data folder holds besides library.xml, midimap.xml and the lock that keeps a second
// copy out: copies kept aside because a start could not read something, or the temporary file of
// a write that is under way or was torn.
juce::StringArray strayFilesIn(const juce::File& dataFolder)
{
    juce::StringArray names;
    for (const auto& file : dataFolder.findChildFiles(juce::File::findFiles, false))
        if (!juce::StringArray{"library.xml", "midimap.xml", "instance.lock"}.contains(file.getFileName()))
            names.add(file.getFileName());
    return names;
}

class PersistenceEndToEnd : public EndToEndFixture
{
protected:
    const juce::File risingTrack = tracks.getChildFile("rising.wav");
    const juce::File pipeTrack = tracks.getChildFile("pipe.wav");
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");

    // The user's music folder, which the library tree shows: a track and a pipe beside it.
    const juce::File musicFolder = home.getChildFile("Music");
    const juce::File foundTrack = musicFolder.getChildFile("found.wav");
    const juce::File musicPipe = musicFolder.getChildFile("music pipe.wav");

    void SetUp() override
    {
        ASSERT_TRUE(mv::test::writeWav(risingTrack, RisingToneTrack::make(kSampleRate), kSampleRate, 16));
        ASSERT_EQ(mkfifo(pipeTrack.getFullPathName().toRawUTF8(), 0600), 0);

        juce::XmlElement library("MARVOLT_LIBRARY");
        for (auto [file, title] : {std::pair(risingTrack, "Alpha Rise"), std::pair(pipeTrack, "Pipe Dream")})
        {
            auto* track = library.createNewChildElement("TRACK");
            track->setAttribute("path", file.getFullPathName());
            track->setAttribute("title", title);
            track->setAttribute("artist", "Marvolt Tests");
        }
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(libraryFile.replaceWithText(library.toString()));
    }

    std::unique_ptr<juce::XmlElement> readLibrary() { return juce::parseXML(libraryFile); }

    // Waits until library.xml, saved while the program runs, holds an analysed record of the file.
    bool waitUntilSavedAnalysed(const juce::File& file)
    {
        for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kLoadTimeoutMs;
             juce::Time::getMillisecondCounter() < deadline; juce::Thread::sleep(500))
        {
            const auto library = readLibrary();
            const auto* record = library != nullptr ? findTrack(*library, file) : nullptr;
            if (record != nullptr && record->getDoubleAttribute("bpm") > 0.0)
                return true;
        }
        return false;
    }

    // Deck A's Load button, then the file's full path typed into the dialog's file name box: the
    // first Return goes to its folder and selects it, the second chooses it. Waits until the
    // dialog has gone and the status line shows a new message.
    ::testing::AssertionResult loadThroughTheDialog(const mv::test::MainWindowLayout& layout,
                                                    const juce::File& file)
    {
        const auto before = screenshot("before-dialog");

        if (auto clicked = click(layout.deckALoadButton); !clicked)
            return clicked;

        std::optional<juce::Rectangle<int>> dialog;
        for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kDialogTimeoutMs;
             !dialog.has_value() && juce::Time::getMillisecondCounter() < deadline; juce::Thread::sleep(200))
            dialog = findWindow(kLoadDialogTitle);
        if (!dialog.has_value())
            return ::testing::AssertionFailure() << "the Load dialog never opened";

        const juce::Point<int> nameBox(dialog->getCentreX(), dialog->getBottom() - kFileNameBoxAboveBottom);
        if (auto typed = xdotool({"mousemove", juce::String(nameBox.x), juce::String(nameBox.y), "click", "1",
                                  "sleep", "0.3", "type", "--delay", "20", file.getFullPathName()});
            !typed)
            return typed;
        for (int i = 0; i < 2; ++i)
            if (auto pressed = xdotool({"key", "Return", "sleep", "0.5"}); !pressed)
                return pressed;

        for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kDialogTimeoutMs;
             findWindow(kLoadDialogTitle).has_value(); juce::Thread::sleep(200))
            if (juce::Time::getMillisecondCounter() >= deadline)
                return ::testing::AssertionFailure() << "the Load dialog did not take the path";

        if (!waitForScreen([&](const juce::Image& shot)
                           { return changedPixels(before, shot, layout.statusLine) > kNewStatusPixels; },
                           kDialogTimeoutMs))
            return ::testing::AssertionFailure() << "the status line never told of the load";

        return ::testing::AssertionSuccess();
    }

    double savedCueSeconds()
    {
        const auto library = readLibrary();
        const auto* record = library != nullptr ? findTrack(*library, risingTrack) : nullptr;
        return record != nullptr ? record->getDoubleAttribute("cue0", -1.0) : -1.0;
    }

    ::testing::AssertionResult waitUntilDeckAShowsItsTrack(const mv::test::MainWindowLayout& layout)
    {
        if (waitForScreen([&](const juce::Image& shot)
                          { return brightShare(shot, layout.deckALane()) > kLoadedWaveformShare; },
                          kLoadTimeoutMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "deck A never showed its track:\n" << applicationLogTail();
    }

    // The rising track's row of the browser, loaded onto deck A with "Load A".
    ::testing::AssertionResult loadTheRisingTrackOntoDeckA(const mv::test::MainWindowLayout& layout)
    {
        for (const auto spot : {layout.tableRow(kRisingRow), layout.loadAButton})
            if (auto clicked = click(spot); !clicked)
                return clicked;
        return waitUntilDeckAShowsItsTrack(layout);
    }

    juce::StringArray strayFiles() const { return strayFilesIn(dataFolder); }
};

TEST_F(PersistenceEndToEnd, AHotCueSetBeforeTheProgramIsKilledIsThereWhenItStartsAgain)
{
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(loadTheRisingTrackOntoDeckA(*layout));

    // Play for a moment, then set hot cue 1 where the track is.
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("W start deck A", [](const std::vector<mv::test::Run>& runs)
                               { return mv::test::latestPosition(runs) >= kPlayBeforeHotCueSeconds; }));
    ASSERT_TRUE(pressKeys("1"));
    stopCapture();

    // Saved while the program runs, without any exit.
    double cueSeconds = -1.0;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kSavedTimeoutMs;
         cueSeconds < 0.0 && juce::Time::getMillisecondCounter() < deadline;)
    {
        juce::Thread::sleep(200);
        cueSeconds = savedCueSeconds();
    }
    ASSERT_GT(cueSeconds, 0.5) << "library.xml never got the hot cue while the program ran:\n"
                               << libraryFile.loadFileAsString();

    // Killed outright: no exit code of the program runs.
    ASSERT_TRUE(application.sendSignal(SIGKILL));
    const auto killed = application.waitForExit(kKilledTimeoutMs);
    ASSERT_TRUE(killed.has_value());
    ASSERT_TRUE(WIFSIGNALED(*killed));
    // The server lets go of the dead client's ports before the next run registers its own.
    bool portsGone = false;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kPortsGoneTimeoutMs;
         !portsGone && juce::Time::getMillisecondCounter() < deadline; juce::Thread::sleep(100))
    {
        int exitCode = -1;
        portsGone = !listPorts(exitCode).contains("Marvolt:out_1") && exitCode == 0;
    }
    ASSERT_TRUE(portsGone) << "the server kept the killed program's ports";

    // The next run reads the cue into the track's record and keeps it when it saves again.
    ASSERT_TRUE(startApplication());
    ASSERT_TRUE(quitWithSigterm());

    EXPECT_NEAR(savedCueSeconds(), cueSeconds, 1e-9) << libraryFile.loadFileAsString();
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().joinIntoString(", ");
}

TEST_F(PersistenceEndToEnd, FilesThatNeverAnswerAReadWhereverTheyEnterNeitherHoldUpTheExitNorCostTheLibrary)
{
    ASSERT_TRUE(musicFolder.createDirectory());
    ASSERT_TRUE(mv::test::writeWav(foundTrack, RisingToneTrack::make(kSampleRate), kSampleRate, 16));
    ASSERT_EQ(mkfifo(musicPipe.getFullPathName().toRawUTF8(), 0600), 0);

    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());

    // The Load dialog: the pipe's path typed into the file chooser.
    ASSERT_TRUE(loadThroughTheDialog(*layout, pipeTrack)) << applicationLogTail();

    // The browser: the pipe's row onto deck B (where a drop from the desktop leads as well).
    ASSERT_TRUE(click(layout->tableRow(kPipeRow)));
    ASSERT_TRUE(click(layout->loadBButton));

    // The analysis of the whole list meets the pipe as a record of library.xml; the real track's
    // result ends up in the file while the program runs.
    const auto analyseButton =
        layout->loadBButton.translated((kLoadButtonWidth + kAnalyseButtonWidth) / 2, 0);
    const auto beforeAnalysis = screenshot("before-analysis");
    ASSERT_TRUE(click(analyseButton));
    EXPECT_TRUE(waitUntilSavedAnalysed(risingTrack)) << "the analysis never reached library.xml:\n"
                                                     << libraryFile.loadFileAsString();

    // A scan of the music folder, chosen in the library tree, meets a pipe beside a track. Once the
    // analysis progress bar has gone the tree is back where the layout says.
    ASSERT_TRUE(waitForScreen([&](const juce::Image& shot)
                              { return changedPixels(beforeAnalysis, shot, layout->tree) <= kStillPixels; },
                              kLoadTimeoutMs))
        << "the analysis progress bar never went";
    ASSERT_TRUE(click(layout->treeRow(kMusicFolderRow)));
    EXPECT_TRUE(waitUntilSavedAnalysed(foundTrack)) << "the scanned track never reached library.xml:\n"
                                                    << libraryFile.loadFileAsString();

    ASSERT_TRUE(application.isRunning()) << applicationLogTail();
    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(quitWithSigterm());
    EXPECT_LT((int)(juce::Time::getMillisecondCounter() - asked), kExitBoundMs);

    const auto library = readLibrary();
    ASSERT_NE(library, nullptr);
    for (const auto& kept : {pipeTrack, risingTrack, foundTrack})
        EXPECT_NE(findTrack(*library, kept), nullptr) << kept.getFileName() << "\n" << library->toString();
    EXPECT_EQ(findTrack(*library, musicPipe), nullptr) << "a scan took in a pipe";
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().joinIntoString(", ");
}

//==============================================================================
// Exits by each of the signals that end the program like closing the window, and exits with the
// data folder on a slow disk (every flush of a file takes 4 s, as on a slow USB stick), on a disk
// that stops answering, or with the display server hung, so that the window can no longer do
// anything. Two records of library.xml get their grid locked in turn: the first is autosaved (or
// under way), the second is only in memory when the signal comes.

using mv::ExitWatchdog;
using mv::test::SpawnedProcess;
using mv::test::StuckShareControl;

constexpr int kSlowFlushMs = 4000;
// The autosave's delay, then a write to a slow disk, in a sanitised build on a busy machine.
constexpr int kAutosaveTimeoutMs = 60000;
// An exit that waits for an autosave under way, then writes library.xml and midimap.xml slowly.
constexpr int kSlowExitTimeoutMs = 120000;
// What a sanitised build on a busy machine adds to the program's own bounds.
constexpr int kBoundSlackMs = 15000;
constexpr int kLockIconPixels = 10;
// How often the test looks at the data folder and the program while it waits for the exit.
constexpr int kWatchPollMs = 20;

constexpr auto kBounds = ExitWatchdog::kProgramBounds;

// The rest of the exit, after a final save, is timed from the moment the test saw the save's last
// file land: the watchdog's own bound, give or take what the test's looking costs, and never
// anywhere near the bound of a save that stalls, which a watchdog that missed the save's end
// would wait out instead.
constexpr int kSeenSaveToleranceMs = 1000;
constexpr int kRestOfExitSlackMs = 8000;
static_assert(kBounds.exitMs + kRestOfExitSlackMs < kBounds.saveStallMs);

// Rows of the track table, sorted by title.
constexpr int kAlphaRow = 0;
constexpr int kBetaRow = 1;

// The stand-in for a slow disk (tests/slowdisk), preloaded into the program, slowing the files
// under the folder as the settings say.
juce::StringPairArray slowDiskEnvironment(const juce::File& folder,
                                          std::initializer_list<std::pair<const char*, int>> settings)
{
    juce::StringPairArray env;
    env.set("LD_PRELOAD", MARVOLT_SLOW_DISK_LIBRARY);
    env.set("MARVOLT_SLOW_DISK_FOLDER", folder.getFullPathName());
    for (const auto& [name, value] : settings)
        env.set(name, juce::String(value));
    const auto* asan = std::getenv("ASAN_OPTIONS");
    env.set("ASAN_OPTIONS", juce::String(asan != nullptr ? asan : "") +
                                (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0");
    return env;
}

// The system call that the program's main thread, its message thread, waits in, as the kernel
// shows it: its number and arguments ("running" while it runs).
juce::StringArray messageThreadCall(pid_t processId)
{
    const juce::String id((int)processId);
    return juce::StringArray::fromTokens(
        juce::File("/proc/" + id + "/task/" + id + "/syscall").loadFileAsString(), false);
}

bool isPoll(int callNumber)
{
#ifdef SYS_poll
    if (callNumber == SYS_poll)
        return true;
#endif
    return callNumber == SYS_ppoll;
}

// The message thread waits for an answer from the display server: the display's client library
// polls that one connection, where the message loop polls all of its descriptors.
bool waitsOnTheDisplay(pid_t processId)
{
    const auto call = messageThreadCall(processId);
    return call.size() > 2 && isPoll(call[0].getIntValue()) && call[2] == "0x1";
}

// The message thread waits for another thread: in the exit, for the final save's writes.
bool waitsForAnotherThread(pid_t processId)
{
    const auto call = messageThreadCall(processId);
    return !call.isEmpty() && call[0].getIntValue() == SYS_futex;
}

// When a file was last seen replaced: every save renames a new file over it.
class ReplacementWatch
{
public:
    explicit ReplacementWatch(std::initializer_list<juce::File> files)
    {
        for (const auto& file : files)
            watched.push_back({file, inodeOf(file)});
    }

    void look()
    {
        for (auto& w : watched)
            if (const auto inode = inodeOf(w.file); inode != w.inode)
            {
                w.inode = inode;
                lastReplacedMs = juce::Time::getMillisecondCounter();
            }
    }

    // The last replacement seen of any of the files.
    std::optional<juce::uint32> lastReplacement() const { return lastReplacedMs; }

private:
    static ino_t inodeOf(const juce::File& file)
    {
        struct stat info;
        return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
    }

    struct Watched
    {
        juce::File file;
        ino_t inode;
    };
    std::vector<Watched> watched;
    std::optional<juce::uint32> lastReplacedMs;
};

// Waits for the program to end, looking at the files meanwhile; its wait status, if it ended.
std::optional<int> waitForExitWatching(SpawnedProcess& process, ReplacementWatch& files, int timeoutMs)
{
    std::optional<int> status;
    for (const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
         !status.has_value() && juce::Time::getMillisecondCounter() < deadline;)
    {
        files.look();
        status = process.waitForExit(kWatchPollMs);
    }
    files.look();
    return status;
}

enum class Trouble
{
    none,
    slowDisk,
    stuckDisk,
    hungDisplay,
    slowSaveThenHungDisplay
};

enum class OnDisk
{
    yes,
    no,
    either
};

struct ExitCase
{
    const char* name;
    Trouble trouble;
    const char* stuckCalls; // for a stuck disk: the calls that no longer return
    int signal;
    int status;
    const char* stderrText; // in the line the program leaves; empty when it leaves none
    OnDisk secondChange;
    int endsWithinMs;         // after the signal; 0 when only the test's own time limit applies
    bool leavesTemporaryFile; // the write that never returned
};

// The name, not the bytes, in the test's listing and its failures.
void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kStalledSave =
    "the final save made no progress for 20000 ms; still running: the final save of "
    "library.xml and midimap.xml";

const ExitCase kExitCases[] = {
    {"Sighup", Trouble::none, nullptr, SIGHUP, 0, "", OnDisk::yes, 0, false},
    {"Sigint", Trouble::none, nullptr, SIGINT, 0, "", OnDisk::yes, 0, false},
    {"SlowDiskWithAnAutosaveUnderWay", Trouble::slowDisk, nullptr, SIGTERM, 0, "", OnDisk::yes, 0, false},
    {"StuckDisk", Trouble::stuckDisk, "open", SIGTERM, ExitWatchdog::kStuckExitStatus, kStalledSave,
     OnDisk::no, kBounds.saveStallMs + kBounds.exitMs + kBoundSlackMs, false},
    {"StuckWrite", Trouble::stuckDisk, "write", SIGTERM, ExitWatchdog::kStuckExitStatus, kStalledSave,
     OnDisk::no, kBounds.saveStallMs + kBounds.exitMs + kBoundSlackMs, true},
    // The window's thread waits on the display before the signal comes, so only the signal handler
    // itself can start the bound; the exit never begins, and the second change may or may not have
    // been autosaved before.
    {"HungDisplay", Trouble::hungDisplay, nullptr, SIGTERM, ExitWatchdog::kStuckExitStatus,
     "asked to quit by a signal, the window did not begin its exit within 5000 ms", OnDisk::either,
     kBounds.signalToExitMs + kBoundSlackMs, false},
    // The display stops while the final save writes to a slow disk: the save ends, then the window
    // hangs as it closes. The rest of the exit is timed from the save's end (below).
    {"HungDisplayAfterASlowSave", Trouble::slowSaveThenHungDisplay, nullptr, SIGTERM,
     ExitWatchdog::kStuckExitStatus, "the exit did not end within 5000 ms of the final save", OnDisk::yes, 0,
     false},
};

class ExitEndToEnd : public EndToEndFixture, public ::testing::WithParamInterface<ExitCase>
{
protected:
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");
    const juce::File alpha = tracks.getChildFile("alpha.wav");
    const juce::File beta = tracks.getChildFile("beta.wav");
    std::unique_ptr<StuckShareControl> share;

    void SetUp() override
    {
        juce::XmlElement library("MARVOLT_LIBRARY");
        for (auto [file, title] : {std::pair(alpha, "Alpha"), std::pair(beta, "Beta")})
        {
            auto* track = library.createNewChildElement("TRACK");
            track->setAttribute("path", file.getFullPathName());
            track->setAttribute("title", title);
        }
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(libraryFile.replaceWithText(library.toString()));
    }

    void TearDown() override
    {
        // Whatever failed, the servers and the share go on answering for the fixture's cleanup.
        signalXServer(SIGCONT);
        if (share != nullptr)
            share->release();
        EndToEndFixture::TearDown();
    }

    bool lockedOnDisk(const juce::File& file)
    {
        const auto library = juce::parseXML(libraryFile);
        const auto* record = library != nullptr ? findTrack(*library, file) : nullptr;
        return record != nullptr && record->getBoolAttribute("gridLocked");
    }

    // Clicks the row's lock cell and waits until the table shows the lock.
    ::testing::AssertionResult toggleLock(const mv::test::MainWindowLayout& layout, int row)
    {
        const auto spot = layout.lockCell(row);
        const auto cell = juce::Rectangle<int>(spot.x - 8, spot.y - 7, 16, 14);
        const auto before = screenshot("before-lock");

        if (auto clicked = click(spot); !clicked)
            return clicked;

        if (!waitForScreen([&](const juce::Image& shot)
                           { return changedPixels(before, shot, cell) > kLockIconPixels; },
                           kLoadTimeoutMs))
            return ::testing::AssertionFailure() << "row " << row << " never showed its lock:\n"
                                                 << applicationLogTail();

        return ::testing::AssertionSuccess();
    }
};

// Waits until the exit waits for its final save: a write is under way in the data folder and the
// message thread waits for it, as it did when the test looked once before. (An autosave alone
// leaves the message thread in its loop.)
::testing::AssertionResult waitUntilTheExitWaitsForItsSave(SpawnedProcess& process,
                                                           const juce::File& dataFolder)
{
    int seen = 0;
    const auto waiting = [&]
    {
        const bool now = !strayFilesIn(dataFolder).isEmpty() && waitsForAnotherThread(process.getProcessId());
        seen = now ? seen + 1 : 0;
        return seen > 1;
    };

    for (const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kAutosaveTimeoutMs;
         juce::Time::getMillisecondCounter() < deadline && process.isRunning();
         juce::Thread::sleep(kWatchPollMs))
        if (waiting())
            return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "the exit was never seen waiting for its final save";
}

TEST_P(ExitEndToEnd, KeepsTheLastChangeOrEndsAtItsBoundWithAStatusAndALineSayingWhatRan)
{
    const auto& c = GetParam();

    if (c.trouble == Trouble::slowDisk || c.trouble == Trouble::slowSaveThenHungDisplay)
        moreApplicationEnvironment =
            slowDiskEnvironment(dataFolder, {{"MARVOLT_SLOW_DISK_MS", kSlowFlushMs}});
    else if (c.trouble == Trouble::stuckDisk)
    {
        share = std::make_unique<StuckShareControl>(configHome);
        moreApplicationEnvironment = share->environment();
    }

    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());

    ASSERT_TRUE(toggleLock(*layout, kAlphaRow));
    if (c.trouble == Trouble::slowDisk)
        // The autosave begins; its temporary file is there while the slow disk flushes it, and the
        // second change comes meanwhile.
        ASSERT_TRUE(waitUntil([&] { return !strayFilesIn(dataFolder).isEmpty(); }, kAutosaveTimeoutMs, 20))
            << "no autosave began:\n"
            << applicationLogTail();
    else
        ASSERT_TRUE(waitUntil([&] { return lockedOnDisk(alpha); }, kAutosaveTimeoutMs))
            << "the first change was never autosaved:\n"
            << applicationLogTail();

    if (c.trouble == Trouble::stuckDisk)
        share->stick(c.stuckCalls);

    ASSERT_TRUE(toggleLock(*layout, kBetaRow));

    const auto processId = application.getProcessId();
    if (c.trouble == Trouble::hungDisplay)
    {
        ASSERT_TRUE(signalXServer(SIGSTOP));
        ASSERT_TRUE(waitUntil([&] { return waitsOnTheDisplay(processId); }, kAutosaveTimeoutMs, kWatchPollMs))
            << "the window's thread never waited on the stopped display: "
            << messageThreadCall(processId).joinIntoString(" ");
    }

    ReplacementWatch saves({libraryFile, dataFolder.getChildFile("midimap.xml")});
    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(application.sendSignal(c.signal));

    if (c.trouble == Trouble::slowSaveThenHungDisplay)
    {
        ASSERT_TRUE(waitUntilTheExitWaitsForItsSave(application, dataFolder)) << applicationLogTail();
        ASSERT_TRUE(signalXServer(SIGSTOP));
    }

    const auto status = waitForExitWatching(application, saves, kSlowExitTimeoutMs);
    const auto exitedAt = juce::Time::getMillisecondCounter();
    const auto tookMs = (int)(exitedAt - asked);

    signalXServer(SIGCONT);
    if (share != nullptr)
        share->release();

    ASSERT_TRUE(status.has_value()) << "no exit within " << kSlowExitTimeoutMs << " ms:\n"
                                    << applicationLogTail();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n"
                                    << applicationLogTail();
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << applicationLogTail();

    const auto log = temp.getChildFile("marvolt.log").loadFileAsString();
    if (*c.stderrText != 0)
        EXPECT_TRUE(log.contains(juce::String("Marvolt: ") + c.stderrText)) << applicationLogTail();
    else
        EXPECT_FALSE(log.contains("Marvolt: ")) << applicationLogTail();

    if (c.endsWithinMs > 0)
        EXPECT_LT(tookMs, c.endsWithinMs);

    if (c.trouble == Trouble::slowSaveThenHungDisplay)
    {
        const auto savedAt = saves.lastReplacement();
        ASSERT_TRUE(savedAt.has_value()) << "the final save was never seen";
        const auto afterSaveMs = (int)(exitedAt - *savedAt);
        EXPECT_GE(afterSaveMs, kBounds.exitMs - kSeenSaveToleranceMs);
        EXPECT_LT(afterSaveMs, kBounds.exitMs + kRestOfExitSlackMs);
    }

    EXPECT_TRUE(lockedOnDisk(alpha)) << libraryFile.loadFileAsString();
    if (c.secondChange != OnDisk::either)
        EXPECT_EQ(lockedOnDisk(beta), c.secondChange == OnDisk::yes) << libraryFile.loadFileAsString();
    if (c.leavesTemporaryFile)
        EXPECT_EQ(strayFilesIn(dataFolder).size(), 1) << strayFilesIn(dataFolder).joinIntoString(", ");
    else
        EXPECT_TRUE(strayFilesIn(dataFolder).isEmpty()) << strayFilesIn(dataFolder).joinIntoString(", ");
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitEndToEnd, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info)
                         { return std::string(info.param.name); });

//==============================================================================
// A large library on a disk that is slow but answers every write: each write to the data folder
// takes 100 ms and at most 32 KB (about 0.3 MB/s, a cheap USB stick or SD card), so library.xml at
// 50,000 records takes far longer than the 20 s that the exit gives a disk that answers nothing.

constexpr int kLargeLibraryRecords = 50000;
constexpr int kSlowWriteMs = 100;
constexpr int kSlowWriteBytes = 32 * 1024;
// The whole save may take the program's two minutes.
constexpr int kLargeSlowExitTimeoutMs = kBounds.finalSaveLimitMs + kBounds.exitMs + kBoundSlackMs;
// A hot cue's pad lights up on the deck: hundreds of pixels.
constexpr int kHotCuePixels = 40;

// library.xml whose first record is the given track's and whose others are what a collection in
// use holds: tags, analysis, a played mark, a grid and hot cues.
bool writeLargeLibrary(const juce::File& libraryFile, const juce::File& firstTrack,
                       const juce::String& firstTitle)
{
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MARVOLT_LIBRARY>\n";
    text << "<TRACK path=\"" << firstTrack.getFullPathName() << "\" title=\"" << firstTitle
         << "\" artist=\"Marvolt Tests\" bpm=\"0.0\" length=\"0.0\"/>\n";

    for (int i = 1; i < kLargeLibraryRecords; ++i)
    {
        const auto number = juce::String(i).paddedLeft('0', 5);
        const auto artist = "Artist " + juce::String(i % 997).paddedLeft('0', 3);
        const auto title = "Track " + number + " - Night Session";
        text << "<TRACK path=\"/music/" << artist << "/" << title << ".flac\" title=\"" << title
             << "\" artist=\"" << artist << "\" bpm=\"" << juce::String(120.0 + (i % 97) * 0.25, 2)
             << "\" length=\"" << juce::String(180.0 + (i % 301), 2) << "\" keyPitch=\"" << (i % 12)
             << "\" keyMinor=\"" << (i % 2) << "\" lastPlayed=\"1.7" << number << "e12\" gridOffset=\"0."
             << number << "\" cue0=\"" << juce::String(16.0 + (i % 53), 3) << "\" cueCol0=\"" << (i % 8)
             << "\"/>\n";
    }

    text << "</MARVOLT_LIBRARY>\n";
    return libraryFile.replaceWithData(text.getData(), text.getDataSize());
}

TEST_F(PersistenceEndToEnd, ADiskThatTakesEveryWriteSlowlyGetsTheLastHotCueOfALargeLibraryAtExit)
{
    ASSERT_TRUE(writeLargeLibrary(libraryFile, risingTrack, "Alpha Rise"));
    moreApplicationEnvironment =
        slowDiskEnvironment(dataFolder, {{"MARVOLT_SLOW_DISK_WRITE_MS", kSlowWriteMs},
                                         {"MARVOLT_SLOW_DISK_WRITE_BYTES", kSlowWriteBytes}});

    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(loadTheRisingTrackOntoDeckA(*layout));

    // Hot cue 1 where the stopped deck stands; its pad lights up between the waveforms and the
    // browser once the deck has it.
    ASSERT_TRUE(restPointer());
    const auto decks =
        juce::Rectangle<int>::leftTopRightBottom(layout->window.getX(), layout->waveforms.getBottom(),
                                                 layout->window.getRight(), layout->browser.getY());
    const auto before = screenshot("before-hot-cue");
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(waitForScreen([&](const juce::Image& shot)
                              { return changedPixels(before, shot, decks) > kHotCuePixels; },
                              kLoadTimeoutMs))
        << "the deck never showed its hot cue:\n"
        << applicationLogTail();

    const auto asked = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(application.sendSignal(SIGTERM));

    // While the exit writes, the program is still the one copy that runs: a second start says so.
    ASSERT_TRUE(waitUntilTheExitWaitsForItsSave(application, dataFolder)) << applicationLogTail();
    const auto saveSeenAt = juce::Time::getMillisecondCounter();

    SpawnedProcess second;
    const auto secondLog = temp.getChildFile("marvolt-second.log");
    ASSERT_TRUE(second.start(applicationCommand(), applicationEnvironment(), secondLog));
    const auto secondStatus = second.waitForExit(kExitTimeoutMs);
    ASSERT_TRUE(secondStatus.has_value()) << "the second start kept running:\n" << tail(secondLog);
    ASSERT_TRUE(WIFEXITED(*secondStatus)) << tail(secondLog);
    EXPECT_EQ(WEXITSTATUS(*secondStatus), 0) << tail(secondLog);
    EXPECT_TRUE(secondLog.loadFileAsString().contains("Marvolt is already running.")) << tail(secondLog);
    EXPECT_TRUE(application.isRunning()) << "the exit ended before the second start did";

    ReplacementWatch saved({libraryFile});
    const auto status = waitForExitWatching(application, saved, kLargeSlowExitTimeoutMs);
    const auto tookMs = (int)(juce::Time::getMillisecondCounter() - asked);

    ASSERT_TRUE(status.has_value()) << "no exit within " << kLargeSlowExitTimeoutMs << " ms:\n"
                                    << applicationLogTail();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n"
                                    << applicationLogTail();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << applicationLogTail();
    EXPECT_FALSE(temp.getChildFile("marvolt.log").loadFileAsString().contains("Marvolt: "))
        << applicationLogTail();

    EXPECT_GE(savedCueSeconds(), 0.0) << "the hot cue is not in library.xml";
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().joinIntoString(", ");

    RecordProperty("libraryXmlBytes", (int)libraryFile.getSize());
    RecordProperty("sigtermToExitMs", tookMs);
    if (const auto savedAt = saved.lastReplacement())
        RecordProperty("librarySaveSeenMs", (int)(*savedAt - saveSeenAt));
}

} // namespace
