// The real application on a JACK server's dummy driver under a private X server, driven by real
// mouse and key events: loading from the browser, the deck keys, recording (also one cut short by a
// kill), full screen, the MIDI setup window, a file that cannot be read, and a clean exit on
// SIGTERM. What the decks play is checked in a capture of the master outputs.

#include "EndToEndFixture.h"
#include "RisingToneTrack.h"
#include "analysis/PcmAudioFormats.h"
#include "support/SignalGenerators.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <vector>

namespace
{

using mv::test::continuousRuns;
using mv::test::describeRuns;
using mv::test::EndToEndFixture;
using mv::test::jumpBackSeconds;
using mv::test::landingRange;
using mv::test::latestPosition;
using mv::test::playsFromTheStart;
using mv::test::readWav;
using mv::test::RisingToneTrack;
using mv::test::Run;
using mv::test::servedAcross;
using mv::test::SpawnedProcess;
using mv::test::trackPositions;

constexpr int kLargerPeriodFrames = 2048;
constexpr int kLargerPeriods = 25;
constexpr int kWindowChangeTimeoutMs = 60000;
constexpr int kDialogTimeoutMs = 60000;
constexpr int kRecordingTimeoutMs = 30000;

// How much of the track is heard between the keys.
constexpr double kPlayBeforeHotCueSeconds = 3.0;
// Past the position heard when the hot-cue key went out: room for a key that the application takes
// late on a busy machine, and still more than a second of track to jump back over.
constexpr double kPlayAfterHotCueSeconds = 2.5;
constexpr double kPlayAfterJumpSeconds = 2.0;
constexpr double kPlayAfterLoadFailureSeconds = 2.5;

// How closely the capture follows what the keys asked for. The speed is fitted within the stretches
// between glitches, clear of what the trace heard of them, and the capture keeps the server's time
// across the periods it missed, so missed periods do not move it. A deck at rate r reads as about
// r * r (the tone's pitch rises with the rate too): a deck more than 1.5 % off, a tempo left away
// from zero or a track played at another sample rate's speed falls outside.
constexpr double kSpeedTolerance = 0.03;
constexpr double kShortestTimedRunSeconds = 1.0;
constexpr double kStartTolerance = 0.3;
constexpr double kJumpTolerance = 0.12;
// A loop's jump back, heard where the server served every period in time, reads within a
// millisecond of its length: a loop 1 % long or short falls outside.
constexpr double kLoopLengthTolerance = 0.02;
// Runs of the capture (the start, the hot cue's and the passes of the loop) heard at most while
// waiting for a pass whose jump back the server served in time.
constexpr size_t kMostLoopRuns = 12;
// The sound may end this much before the capture does: the last steps of a capture are read from
// fewer samples, and garbled sound of a missed period there cuts off a stretch too short to count.
// A deck that falls silent is silent for all of kPlayAfterLoadFailureSeconds. (Its track may have
// ended before that when the failure took long to show.)
constexpr double kCaptureEndTolerance = 1.0;

// A recording killed once its file holds this much audio (between two of the header's updates,
// which come every two seconds of audio) must open with all but at most the last
// kMostSecondsLostToAKill of it: each update waits for a sync to the disk, which a busy machine may
// draw out.
constexpr double kKilledAfterSeconds = 11.0;
constexpr double kMostSecondsLostToAKill = 6.0;
constexpr int kKilledTimeoutMs = 30000;

// Rows of the track table, sorted by title.
constexpr int kRisingRow = 0;
constexpr int kBrokenRow = 1;
const char* const kRisingTitle = "Alpha Rise";
const char* const kBrokenTitle = "Broken Take";

// Where the window's frame begins on the screen, found in a screenshot: the first pixel that differs
// from the empty screen's corner, looking down the middle column and along the middle row.
juce::Point<int> frameCorner(const juce::Image& shot)
{
    const auto empty = shot.getPixelAt(0, 0);
    juce::Point<int> corner{-1, -1};
    for (int y = 0; y < shot.getHeight() && corner.y < 0; ++y)
        if (shot.getPixelAt(shot.getWidth() / 2, y) != empty)
            corner.y = y;
    for (int x = 0; x < shot.getWidth() && corner.x < 0; ++x)
        if (shot.getPixelAt(x, shot.getHeight() / 2) != empty)
            corner.x = x;
    return corner;
}

// Whether a stretch of the capture holds enough clean track to judge its speed. The fit leaves out
// the moments around the glitches let through in it (a stretch of 1.1 s once read 3 % slow across
// one); on less than a second of what remains, the speed is mostly noise.
bool judgesSpeed(const Run& run)
{
    return run.timedSeconds >= kShortestTimedRunSeconds;
}

// A complete 24-bit stereo recording: its header accounts for every byte of audio in the file.
::testing::AssertionResult isCompleteRecording(const juce::File& file, double leastSeconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return ::testing::AssertionFailure() << file.getFullPathName() << " is not a WAV file";

    constexpr int kFrameBytes = 2 * 3;
    const auto audioBytes = reader->lengthInSamples * kFrameBytes;
    const auto fileBytes = file.getSize();
    if (reader->bitsPerSample != 24 || reader->numChannels != 2 || reader->sampleRate != 48000.0)
        return ::testing::AssertionFailure() << reader->bitsPerSample << " bits, " << reader->numChannels
                                             << " channels at " << reader->sampleRate << " Hz";
    if (audioBytes > fileBytes || fileBytes - audioBytes > 1024)
        return ::testing::AssertionFailure()
               << "the header claims " << audioBytes << " bytes of audio in a file of " << fileBytes;
    if ((double)reader->lengthInSamples < leastSeconds * reader->sampleRate)
        return ::testing::AssertionFailure() << "only " << reader->lengthInSamples << " frames";

    return ::testing::AssertionSuccess();
}

// The share of pixels in the area brighter than the dark panels: the waveform of a loaded track.
// The width of the text in a line of the screen: the span of its lit pixels.
int textWidth(const juce::Image& shot, juce::Rectangle<int> line)
{
    int left = -1, right = -1;
    for (int x = line.getX(); x < line.getRight(); ++x)
        for (int y = line.getY(); y < line.getBottom(); ++y)
            if (const auto p = shot.getPixelAt(x, y); juce::jmax(p.getRed(), p.getGreen(), p.getBlue()) > 90)
            {
                left = left < 0 ? x : left;
                right = x;
                break;
            }

    return left < 0 ? 0 : right - left + 1;
}

class ApplicationEndToEnd : public EndToEndFixture
{
protected:
    const juce::File risingTrack = tracks.getChildFile("rising.wav");
    const juce::File brokenTrack = tracks.getChildFile("broken.wav");
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");
    juce::String writtenLibrary;

    // The data folder the application starts with: a library of a playable track and a file that
    // claims to be a WAV but holds nothing readable.
    void SetUp() override
    {
        ASSERT_TRUE(mv::test::writeWav(risingTrack, RisingToneTrack::make(kSampleRate), kSampleRate, 16));

        juce::MemoryBlock junk;
        junk.append("RIFF", 4);
        for (int i = 0; i < 4096; ++i)
            junk.append(&i, 1);
        ASSERT_TRUE(brokenTrack.replaceWithData(junk.getData(), junk.getSize()));

        juce::XmlElement library("MARVOLT_LIBRARY");
        for (auto [file, title] :
             {std::pair(risingTrack, kRisingTitle), std::pair(brokenTrack, kBrokenTitle)})
        {
            auto* track = library.createNewChildElement("TRACK");
            track->setAttribute("path", file.getFullPathName());
            track->setAttribute("title", title);
            track->setAttribute("artist", "Marvolt Tests");
        }
        ASSERT_TRUE(dataFolder.createDirectory());
        writtenLibrary = library.toString();
        ASSERT_TRUE(libraryFile.replaceWithText(writtenLibrary));
    }

    void playSetAndRecallAHotCueLoopAndRecord();
    void playOnWhileAFileFailsToLoadOnDeckB();
};

TEST_F(ApplicationEndToEnd, RunsOnFourJackOutputsFromStartToCleanExitOnSigterm)
{
    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    int exitCode = -1;
    auto ports = listPorts(exitCode);
    EXPECT_FALSE(ports.contains("Marvolt:out_5"));
    EXPECT_FALSE(ports.contains("Marvolt:in_1")) << "no inputs are requested";

    // The server's period grows past the size the application prepared for; JACK does not
    // restart the device for that, so every later callback is a block larger than prepared.
    if (const auto jackBufsize = SpawnedProcess::findProgram("jack_bufsize"); jackBufsize.isNotEmpty())
    {
        // The capture's client counts the periods the server runs after the application's.
        ASSERT_TRUE(startCapture());
        const auto output = temp.getChildFile("jack_bufsize.txt");
        ASSERT_EQ(SpawnedProcess::run({jackBufsize, juce::String(kLargerPeriodFrames)}, jackEnvironment(),
                                      output, 10000),
                  0)
            << output.loadFileAsString();

        const auto& periods = captureRecorder();
        juce::int64 firstLargerPeriod = -1;
        const bool ranLargerPeriods = waitUntil(
            [&]
            {
                if (periods.getLatestPeriodFrames() != kLargerPeriodFrames)
                    return false;
                if (firstLargerPeriod < 0)
                    firstLargerPeriod = periods.getPeriods();
                return periods.getPeriods() >= firstLargerPeriod + kLargerPeriods;
            },
            kHeardTimeoutMs);
        ASSERT_TRUE(application.isRunning()) << "the application died on larger blocks:\n"
                                             << applicationLogTail();
        ASSERT_TRUE(ranLargerPeriods) << "the server ran no " << kLargerPeriods << " periods of "
                                      << kLargerPeriodFrames << " frames: " << describeCapture();
        stopCapture();

        ports = listPorts(exitCode);
        EXPECT_TRUE(isConnected(ports, "Marvolt:out_1", "system:playback_1")) << ports.joinIntoString("\n");
    }

    // A second start hands over to the running instance and leaves at once, opening nothing.
    {
        SpawnedProcess second;
        const auto secondLog = temp.getChildFile("marvolt-second.log");
        ASSERT_TRUE(second.start({juce::File(MARVOLT_APP_PATH).getFullPathName()}, applicationEnvironment(),
                                 secondLog));
        const auto secondStatus = second.waitForExit(kExitTimeoutMs);
        ASSERT_TRUE(secondStatus.has_value()) << "the second instance kept running";
        ASSERT_TRUE(WIFEXITED(*secondStatus)) << tail(secondLog);
        EXPECT_EQ(WEXITSTATUS(*secondStatus), 0) << tail(secondLog);
        EXPECT_TRUE(application.isRunning());

        ports = listPorts(exitCode);
        EXPECT_EQ(ports.indexOf("Marvolt-01:out_1"), -1) << "the second instance opened the device";
    }

    ASSERT_TRUE(quitWithSigterm());

    ports = listPorts(exitCode);
    EXPECT_FALSE(ports.contains("Marvolt:out_1")) << "the client left its ports behind";
}

TEST_F(ApplicationEndToEnd, PlaysSetsAndRecallsAHotCueLoopsAndRecordsATrackLoadedFromTheBrowser)
{
    repeatUntilServedInTime([this] { playSetAndRecallAHotCueLoopAndRecord(); });
}

void ApplicationEndToEnd::playSetAndRecallAHotCueLoopAndRecord()
{
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(startCapture());

    // Select the track's row, then "Load A".
    ASSERT_TRUE(click(layout->tableRow(kRisingRow)));
    ASSERT_TRUE(click(layout->loadAButton));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    // Ctrl+R starts recording, W plays deck A; 1 sets hot cue 1 and, pressed again later, jumps back
    // to it; D loops the four beats from the next beat on. Each key waits until the capture has
    // heard the track get as far as it needs.
    ASSERT_TRUE(pressKeys("ctrl+r"));
    const double playPressedAt = capturedSeconds();
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("deck A play its first seconds", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= kPlayBeforeHotCueSeconds; }));
    ASSERT_TRUE(pressKeys("1"));
    const double heardAtHotCue = latestPosition(continuousRuns(heardPositions));
    ASSERT_TRUE(waitUntilHeard("the track play on past the hot cue",
                               [&](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= heardAtHotCue + kPlayAfterHotCueSeconds; }));
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(
        waitUntilHeard("a jump back to the hot cue", [&](const std::vector<mv::test::Run>& runs)
                       { return runs.size() >= 2 && runs.back().seconds() >= kPlayAfterJumpSeconds; }));
    ASSERT_TRUE(pressKeys("d"));
    // Two whole passes of the loop, and on a busy machine more, until the server has served one
    // of its jumps back in time.
    ASSERT_TRUE(waitUntilHeard("two whole passes of the loop",
                               [this](const std::vector<mv::test::Run>& runs)
                               {
                                   bool served = false;
                                   for (size_t k = 2; k + 1 < runs.size(); ++k)
                                       served = served ||
                                                servedAcross(runs[k - 1], runs[k], unservedTimeOfCapture());
                                   return runs.size() >= 5 && (served || runs.size() >= kMostLoopRuns);
                               }));
    ASSERT_TRUE(pressKeys("ctrl+r"));

    const auto heard = stopCapture();
    ASSERT_GT(heard.getNumSamples(), 0) << "no capture of the master outputs";

    // The second Ctrl+R closed the file: its header is final while the program runs on.
    juce::Array<juce::File> takes;
    waitUntil(
        [&]
        {
            takes = recordings.findChildFiles(juce::File::findFiles, false, "*.wav");
            return takes.size() == 1 && isCompleteRecording(takes[0], 10.0);
        },
        kRecordingTimeoutMs, 200);
    ASSERT_EQ(takes.size(), 1) << recordings.getFullPathName();
    EXPECT_TRUE(takes[0].getFileName().startsWith("Marvolt ")) << takes[0].getFileName();
    ASSERT_TRUE(isCompleteRecording(takes[0], 10.0));
    const auto recorded = readWav(takes[0]);
    const auto recordedRuns = continuousRuns(trackPositions(recorded, kSampleRate));
    ASSERT_FALSE(recordedRuns.empty()) << "the recording holds no track";
    EXPECT_NEAR(recordedRuns.front().startPosition, 0.0, kStartTolerance)
        << "the recording does not begin with the track's start\n"
        << describeRuns(recordedRuns);

    // A recording still running when the session ends is closed as a valid file too; the session
    // ends once the file holds more than a second.
    ASSERT_TRUE(pressKeys("ctrl+r"));
    const auto secondTakeBytes = [&]
    {
        juce::int64 bytes = 0;
        for (auto& take : recordings.findChildFiles(juce::File::findFiles, false, "*.wav"))
            if (take != takes[0])
                bytes = juce::jmax(bytes, take.getSize());
        return bytes;
    };
    constexpr juce::int64 kMoreThanASecond = 2 * 3 * 48000 * 3 / 2;
    EXPECT_TRUE(waitUntil([&] { return secondTakeBytes() > kMoreThanASecond; }, kRecordingTimeoutMs))
        << "the second recording holds " << secondTakeBytes() << " bytes";
    ASSERT_TRUE(quitWithSigterm());

    takes = recordings.findChildFiles(juce::File::findFiles, false, "*.wav");
    ASSERT_EQ(takes.size(), 2) << "Ctrl+R did not start a second recording";
    for (auto& take : takes)
        EXPECT_TRUE(isCompleteRecording(take, 1.0)) << take.getFileName();

    // The hot cue is stored in the track's record.
    const auto library = juce::parseXML(libraryFile);
    ASSERT_NE(library, nullptr);
    const auto* record = findTrack(*library, risingTrack);
    ASSERT_NE(record, nullptr) << library->toString();
    ASSERT_TRUE(record->hasAttribute("cue0")) << library->toString();
    const double cueSeconds = record->getDoubleAttribute("cue0");
    EXPECT_NEAR(record->getDoubleAttribute("bpm"), RisingToneTrack::kBpm, 0.5);

    // What the master played: the track from its start; a jump back to the hot cue; then the
    // same four beats over and over.
    const auto unserved = unservedTimeOfCapture();
    const auto runs = continuousRuns(trackPositions(heard, kSampleRate), unserved);
    const auto story = describeRuns(runs) + describeCapture();
    ASSERT_GE(runs.size(), 5u) << "expected the start, the hot cue, two whole passes of the loop and one "
                                  "cut short by the end of the capture\n"
                               << story;
    // The last stretch is cut short by the end of the capture, too short to judge the speed.
    int timedRuns = 0;
    for (size_t k = 0; k + 1 < runs.size(); ++k)
        if (judgesSpeed(runs[k]))
        {
            ++timedRuns;
            EXPECT_NEAR(runs[k].speed, 1.0, kSpeedTolerance) << "not played at its own speed\n" << story;
        }
    EXPECT_GE(timedRuns, 1) << "no stretch whole enough to judge the speed\n" << story;

    EXPECT_TRUE(playsFromTheStart(runs[0], playPressedAt, unserved, kStartTolerance))
        << "deck A did not play from the track's start\n"
        << story;
    EXPECT_GT(runs[0].endPosition, cueSeconds + 1.0) << story;

    // Where a jump landed and how far it went are read on the capture's clock, which holds only
    // where the server served every period in time: a period the program missed there makes a
    // jump seem longer by that period. Where the track landed lies no further on than the periods
    // the server did not serve in time allow.
    const auto landing = landingRange(runs[0], runs[1]);
    EXPECT_TRUE(landing.withEnd(landing.getEnd() + unserved.mostLagSeconds(runs[0], runs[1]))
                    .expanded(kJumpTolerance)
                    .contains(cueSeconds))
        << "the jump back did not land on the hot cue at " << cueSeconds << " s\n"
        << story;

    const double loopSeconds = 4.0 * 60.0 / RisingToneTrack::kBpm;
    EXPECT_GT(landingRange(runs[1], runs[2]).getStart(), cueSeconds) << story;
    int judgedPasses = 0;
    for (size_t k = 2; k < runs.size(); ++k)
    {
        // Every pass jumps back by one loop length of track and plays no more than that. Both are
        // read from the track's positions and the time between the passes, and judged only where
        // the server served it all in time.
        if (!servedAcross(runs[k - 1], runs[k], unserved))
            continue;

        ++judgedPasses;
        EXPECT_NEAR(jumpBackSeconds(runs[k - 1], runs[k]), loopSeconds, kLoopLengthTolerance) << story;
        EXPECT_LT(runs[k].endPosition - runs[k].startPosition, loopSeconds + kLoopLengthTolerance) << story;
    }
    if (judgedPasses == 0)
        notServedInTime("every jump back of the loop");
}

TEST_F(ApplicationEndToEnd, ARecordingCutShortByAKillOpensWithAllButItsLastSeconds)
{
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(click(layout->tableRow(kRisingRow)));
    ASSERT_TRUE(click(layout->loadAButton));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    ASSERT_TRUE(pressKeys("ctrl+r"));
    ASSERT_TRUE(pressKeys("w"));

    // Killed as a crash would end it, once the file holds the audio.
    constexpr int kFrameBytes = 2 * 3;
    const auto killedAfterBytes = (juce::int64)(kKilledAfterSeconds * kSampleRate) * kFrameBytes;
    juce::File take;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto found = recordings.findChildFiles(juce::File::findFiles, false, "*.wav");
            take = found.size() == 1 ? found[0] : juce::File();
            return take.getSize() >= killedAfterBytes;
        },
        kRecordingTimeoutMs, 200))
        << "the recording holds " << take.getSize() << " bytes:\n"
        << applicationLogTail();
    ASSERT_TRUE(application.sendSignal(SIGKILL));
    const auto killed = application.waitForExit(kKilledTimeoutMs);
    ASSERT_TRUE(killed.has_value());
    ASSERT_TRUE(WIFSIGNALED(*killed));

    // The header claims no more than the file holds, and all of it but the last few seconds.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(take.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr) << take.getFullPathName() << " does not open";
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, (double)kSampleRate);
    const double fileSeconds = (double)take.getSize() / kFrameBytes / kSampleRate;
    const double claimedSeconds = (double)reader->lengthInSamples / kSampleRate;
    EXPECT_LE(claimedSeconds, fileSeconds) << "the header claims audio the file does not hold";
    EXPECT_GE(claimedSeconds, fileSeconds - kMostSecondsLostToAKill)
        << "the header claims " << claimedSeconds << " s of the " << fileSeconds << " s in the file";

    // The program's own reader, which loads tracks onto the decks, takes it as it is.
    mv::CheckedWavAudioFormat checkedWav;
    std::unique_ptr<juce::AudioFormatReader> checked(
        checkedWav.createReaderFor(take.createInputStream().release(), true));
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->lengthInSamples, reader->lengthInSamples);

    // What it claims is the track from its start, playing to the end of the claim.
    const auto runs = continuousRuns(trackPositions(readWav(take), kSampleRate));
    ASSERT_FALSE(runs.empty()) << "the recording holds no track";
    EXPECT_NEAR(runs.front().startPosition, 0.0, kStartTolerance) << describeRuns(runs);
    EXPECT_GE(runs.back().endSeconds(), claimedSeconds - kCaptureEndTolerance) << describeRuns(runs);
}

TEST_F(ApplicationEndToEnd, DeckAPlaysOnWhileAFileFailsToLoadOnDeckB)
{
    repeatUntilServedInTime([this] { playOnWhileAFileFailsToLoadOnDeckB(); });
}

void ApplicationEndToEnd::playOnWhileAFileFailsToLoadOnDeckB()
{
    // A longer track: on a busy machine the failure may take a while to show, and deck A must still
    // be playing well after it.
    ASSERT_TRUE(mv::test::writeWav(
        risingTrack, RisingToneTrack::make(kSampleRate, RisingToneTrack::kLongestSeconds), kSampleRate, 16));
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());

    // A double-click on a row loads it into deck A.
    ASSERT_TRUE(click(layout->tableRow(kRisingRow), 2));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("deck A play", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= 2.0; }));

    ASSERT_TRUE(click(layout->tableRow(kBrokenRow)));
    ASSERT_TRUE(click(layout->loadBButton));

    // The status line names the file: its text takes the width of the message the program writes.
    const auto message = "Could not read this file: " + brokenTrack.getFileName();
    const int messageWidth = juce::roundToInt(juce::Font(11.0f).getStringWidthFloat(message));
    int shownWidth = 0;
    EXPECT_TRUE(waitForScreen(
        [&](const juce::Image& shot)
        {
            shownWidth = textWidth(shot, layout->statusLine);
            return std::abs(shownWidth - messageWidth) <= 5;
        },
        kLoadTimeoutMs))
        << "the status line shows text " << shownWidth << " pixels wide, not \"" << message << "\" ("
        << messageWidth << ")";

    // Deck A goes on in the capture for a while after the failure has shown.
    const double capturedAtFailure = capturedSeconds();
    ASSERT_TRUE(waitUntil([&]
                          { return capturedSeconds() >= capturedAtFailure + kPlayAfterLoadFailureSeconds; },
                          kHeardTimeoutMs))
        << "the application ended: " << describeCapture() << "\n"
        << applicationLogTail();
    const auto heard = stopCapture();
    ASSERT_TRUE(application.isRunning()) << applicationLogTail();

    ASSERT_TRUE(restPointer());
    EXPECT_TRUE(screenshot("main-window-1320x940").isValid());

    // One stretch of deck A's track from the press of W, across the failure, to the end of the
    // capture: it breaks only where the server did not serve the capture in time, and plays at its
    // own speed wherever that can be told.
    const auto positions = trackPositions(heard, kSampleRate);
    const auto unserved = unservedTimeOfCapture();
    const auto runs = continuousRuns(positions, unserved);
    const auto story = describeRuns(runs) + describeCapture();
    ASSERT_FALSE(runs.empty()) << story;
    for (size_t k = 1; k < runs.size(); ++k)
        EXPECT_FALSE(servedAcross(runs[k - 1], runs[k], unserved))
            << "deck A broke off at " << runs[k - 1].endSeconds() << " s of the capture\n"
            << story;
    EXPECT_LT(runs[0].startSeconds(), capturedAtFailure - 1.0) << story;
    const double captureEnd = (double)(positions.size() - 1) * mv::test::kTraceHopSeconds;
    if (!unserved.servedThroughout(runs.back().endSeconds(), captureEnd))
        notServedInTime("the end of the capture");
    else
        EXPECT_TRUE(captureEnd - runs.back().endSeconds() <= kCaptureEndTolerance ||
                    RisingToneTrack::kLongestSeconds - runs.back().endPosition <= kCaptureEndTolerance)
            << "deck A fell silent before the capture or its track ended\n"
            << story;

    int timedRuns = 0;
    for (const auto& run : runs)
        if (judgesSpeed(run))
        {
            ++timedRuns;
            EXPECT_NEAR(run.speed, 1.0, kSpeedTolerance) << story;
        }
    if (timedRuns == 0)
        notServedInTime("a second of deck A's track to tell its speed");

    ASSERT_TRUE(quitWithSigterm());
}

TEST_F(ApplicationEndToEnd, SwitchesFullScreenAndBackThenQuitsWithMidiSetupOpen)
{
    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto windowed = findWindow("Marvolt");
    ASSERT_TRUE(windowed.has_value());
    EXPECT_EQ(windowed->getWidth(), 1320);
    EXPECT_EQ(windowed->getHeight(), 940);

    const juce::Rectangle<int> screen(1920, 1080);
    const auto isFull = [&](juce::Rectangle<int> bounds) { return bounds == screen; };
    const auto isWindowed = [&](juce::Rectangle<int> bounds) { return bounds == *windowed; };

    // The window is made anew for each change; the keys must reach the new one.
    for (const auto* leaveKey : {"F11", "Escape"})
    {
        ASSERT_TRUE(pressKeys("F11"));
        const auto full = waitForMainWindow(isFull, kWindowChangeTimeoutMs);
        ASSERT_TRUE(full.has_value()) << "F11 did not fill the screen: " << describeMainWindow();

        ASSERT_TRUE(pressKeys(leaveKey));
        const auto back = waitForMainWindow(isWindowed, kWindowChangeTimeoutMs);
        ASSERT_TRUE(back.has_value())
            << leaveKey << " did not restore " << windowed->toString() << ": " << describeMainWindow();
    }

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(click(layout->midiButton));

    ASSERT_TRUE(waitUntil([&] { return findWindow("MIDI Setup").has_value(); }, kDialogTimeoutMs, 200))
        << "\"MIDI...\" opened no \"MIDI Setup\" window";

    ASSERT_TRUE(quitWithSigterm());

    // Both files are written at exit.
    const auto library = juce::parseXML(libraryFile);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->toString(), writtenLibrary) << "library.xml was not saved";
    EXPECT_NE(findTrack(*library, risingTrack), nullptr);
    EXPECT_NE(findTrack(*library, brokenTrack), nullptr);

    const auto midiMap = juce::parseXML(dataFolder.getChildFile("midimap.xml"));
    EXPECT_NE(midiMap, nullptr) << "midimap.xml was not saved";
}

// A window manager frames the window and hangs it below its title bar. Every return from full
// screen makes the window anew; it must come back exactly where it was, or on a laptop's screen the
// track list creeps below the screen's edge one title bar at a time.
TEST_F(ApplicationEndToEnd, ComesBackFromFullScreenToWhereItWasUnderAWindowManager)
{
    underWindowManager = true;
    launch(1366, 768, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto windowed = findWindow("Marvolt");
    ASSERT_TRUE(windowed.has_value());
    ASSERT_TRUE(restPointer());
    const auto before = screenshot("window-manager-windowed");
    ASSERT_TRUE(before.isValid());
    const juce::Rectangle<int> screen(1366, 768);

    for (int round = 1; round <= 5; ++round)
    {
        ASSERT_TRUE(pressKeys("F11"));
        ASSERT_TRUE(waitForMainWindow([&](auto bounds) { return bounds == screen; }, kWindowChangeTimeoutMs))
            << "round " << round << ": F11 did not fill the screen: " << describeMainWindow();

        ASSERT_TRUE(pressKeys("F11"));
        ASSERT_TRUE(
            waitForMainWindow([&](auto bounds) { return bounds == *windowed; }, kWindowChangeTimeoutMs))
            << "round " << round << ": not back at " << windowed->toString() << ", but at "
            << describeMainWindow();
    }

    // The keys still reach it, and it has stayed where it came back to.
    ASSERT_TRUE(pressKeys("F11"));
    ASSERT_TRUE(waitForMainWindow([&](auto bounds) { return bounds == screen; }, kWindowChangeTimeoutMs));
    ASSERT_TRUE(pressKeys("Escape"));
    ASSERT_TRUE(waitForMainWindow([&](auto bounds) { return bounds == *windowed; }, kWindowChangeTimeoutMs))
        << describeMainWindow();
    ASSERT_TRUE(restPointer());
    const auto after = screenshot("window-manager-after-round-trips");
    EXPECT_EQ(findWindow("Marvolt"), windowed);

    // The same seen on the screen, frame and all.
    ASSERT_TRUE(after.isValid());
    EXPECT_EQ(frameCorner(after), frameCorner(before));
    EXPECT_GT(frameCorner(before).y, 0) << "no frame above the window";

    ASSERT_TRUE(quitWithSigterm());
}

TEST_F(ApplicationEndToEnd, TakesItsMinimumSizeOnASmallScreen)
{
    launch(1020, 700, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->window.getWidth(), 1000);
    EXPECT_EQ(layout->window.getHeight(), 640);

    ASSERT_TRUE(click(layout->tableRow(kRisingRow), 2));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("deck A play", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= 1.5; }));

    ASSERT_TRUE(restPointer());
    EXPECT_TRUE(screenshot("main-window-1000x640").isValid());

    ASSERT_TRUE(quitWithSigterm());
}

TEST_F(ApplicationEndToEnd, EndsWithAMessageWhenNoDisplayCanBeOpened)
{
    ASSERT_TRUE(claimSingleInstance());

    display = ":" + juce::String(unusedDisplayNumber());
    ASSERT_TRUE(application.start({juce::File(MARVOLT_APP_PATH).getFullPathName()}, applicationEnvironment(),
                                  temp.getChildFile("marvolt.log")));

    const auto status = application.waitForExit(kExitTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "still running without a display";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n"
                                    << applicationLogTail();
    EXPECT_EQ(WEXITSTATUS(*status), 1) << applicationLogTail();

    const auto log = temp.getChildFile("marvolt.log").loadFileAsString();
    EXPECT_TRUE(log.contains("Marvolt cannot open a display")) << log;
    EXPECT_FALSE(log.contains("runtime error") || log.contains("Sanitizer")) << log;
}

} // namespace
