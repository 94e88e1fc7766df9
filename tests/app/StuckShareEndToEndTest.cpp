// The real application while the share that holds the playing track stops answering, as a
// hard-mounted network share or a failing USB stick does: the window goes on painting the playing
// deck and answering keys, and SIGTERM ends the program within its bound with library.xml saved.
// The stand-in for the share is preloaded into the application.

#include "EndToEndFixture.h"
#include "RisingToneTrack.h"
#include "app/ExitWatchdog.h"
#include "support/SignalGenerators.h"
#include "support/StuckShareControl.h"

#include <chrono>
#include <cmath>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::MainWindowLayout;
using mv::test::RisingToneTrack;
using mv::test::StuckShareControl;

constexpr int kTableRow = 0;
constexpr int kKeyTimeoutMs = 60000;
constexpr int kPaintTimeoutMs = 60000;

// How long the stuck share is watched before the window's life is judged: long enough for the
// program to have looked at the playing file more than once (about once a second).
constexpr int kStuckWatchMs = 3000;

// A lane that moves changes this share of its pixels between two screenshots at least.
constexpr double kMovedShare = 0.002;

// The master while the deck pauses is silent; while it plays, far above that.
constexpr float kSilentRms = 1.0e-4f;
constexpr float kPlayingRms = 1.0e-2f;
constexpr double kJudgedSeconds = 0.3;
// How much capture must follow a key before its effect is judged.
constexpr double kSettleSeconds = 0.6;

// The orderly exit ends well inside the watchdog's bound; the margin is for the process's own end
// (the sanitizers' checks at exit) on a loaded machine.
constexpr int kExitMarginMs = 5000;

double changedShare(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    area = area.getIntersection(a.getBounds()).getIntersection(b.getBounds());
    if (area.isEmpty())
        return 0.0;

    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++changed;

    return (double)changed / (double)(area.getWidth() * area.getHeight());
}

// The level of the capture's last kJudgedSeconds, once it reaches kSettleSeconds past `fromSeconds`;
// a negative value until then.
float tailLevel(const juce::AudioBuffer<float>& capture, double fromSeconds, double sampleRate)
{
    const int judged = (int)(kJudgedSeconds * sampleRate);
    if (capture.getNumSamples() < (int)((fromSeconds + kSettleSeconds) * sampleRate) ||
        capture.getNumSamples() < judged)
        return -1.0f;

    return capture.getRMSLevel(0, capture.getNumSamples() - judged, judged);
}

class StuckShareEndToEnd : public EndToEndFixture
{
protected:
    StuckShareControl share{temp.getChildFile("share")};
    const juce::File track = share.folder().getChildFile("rising.wav");
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");

    void SetUp() override
    {
        ASSERT_TRUE(mv::test::writeWav(track, RisingToneTrack::make(kSampleRate), kSampleRate, 16));

        juce::XmlElement library("MARVOLT_LIBRARY");
        auto* record = library.createNewChildElement("TRACK");
        record->setAttribute("path", track.getFullPathName());
        record->setAttribute("title", "Alpha Rise");
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(libraryFile.replaceWithText(library.toString()));

        moreApplicationEnvironment = share.environment();
    }

    // Presses the key and waits until the capture's end is silent (or playing).
    ::testing::AssertionResult pressAndHear(const juce::String& key, bool expectPlaying)
    {
        const auto from = capturedSeconds();
        if (auto pressed = pressKeys(key); !pressed)
            return pressed;

        float level = -1.0f;
        if (waitForCapture(
                [&](const juce::AudioBuffer<float>& capture)
                {
                    level = tailLevel(capture, from, kSampleRate);
                    return level >= 0.0f && (expectPlaying ? level > kPlayingRms : level < kSilentRms);
                },
                kKeyTimeoutMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << key << " was not heard: the master's level stayed at "
                                             << level << "; " << describeCapture();
    }

    // Waits until deck A's lane differs from the given screenshot.
    ::testing::AssertionResult laneMovesFrom(const juce::Image& before, const MainWindowLayout& layout)
    {
        double share = 0.0;
        if (waitForScreen(
                [&](const juce::Image& shot)
                {
                    share = changedShare(before, shot, layout.deckALane());
                    return share > kMovedShare;
                },
                kPaintTimeoutMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure()
               << "deck A's lane stopped moving (" << share * 100.0 << " % of it changed)";
    }
};

TEST_F(StuckShareEndToEnd, APlayingTracksShareStopsAnsweringAndTheWindowGoesOnAndQuits)
{
    launch(1920, 1080, {"import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(click(layout->tableRow(kTableRow), 2));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressAndHear("w", true));

    share.stick();
    const auto stuckSince = std::chrono::steady_clock::now();

    // The playing deck's waveform goes on moving, again and again, while the share stays stuck.
    auto before = screenshot("stuck-start");
    ASSERT_TRUE(before.isValid());
    while (std::chrono::steady_clock::now() - stuckSince < std::chrono::milliseconds(kStuckWatchMs))
    {
        ASSERT_TRUE(laneMovesFrom(before, *layout));
        before = screenshot("stuck-later");
        ASSERT_TRUE(before.isValid());
    }

    // Keys: hot cue 1 is set where the deck is, the deck pauses and plays again.
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(pressAndHear("w", false));
    ASSERT_TRUE(pressAndHear("w", true));
    ASSERT_TRUE(laneMovesFrom(screenshot("stuck-playing"), *layout));

    // Still stuck: the program ends by itself, in time, having saved its library. Its data folder
    // answers, so the save is quick and the bound is the watchdog's for the window to begin its
    // exit and for the rest of it.
    constexpr auto kExitBoundMs =
        mv::ExitWatchdog::kProgramBounds.signalToExitMs + mv::ExitWatchdog::kProgramBounds.exitMs;
    ASSERT_TRUE(application.sendSignal(SIGTERM));
    const auto signalled = std::chrono::steady_clock::now();
    const auto status = application.waitForExit(kExitBoundMs + kExitMarginMs);
    const auto exitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
            .count();
    stopCapture();
    ASSERT_TRUE(status.has_value()) << "still running " << exitMs << " ms after SIGTERM:\n"
                                    << applicationLogTail();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n"
                                    << applicationLogTail();

    // Nothing on the way out waited for the share: the exit was orderly and within its bound.
    EXPECT_EQ(WEXITSTATUS(*status), 0) << applicationLogTail();
    EXPECT_LT(exitMs, kExitBoundMs) << "the watchdog had to end the program";
    RecordProperty("exit_after_sigterm_ms", (int)exitMs);

    const auto library = juce::parseXML(libraryFile);
    ASSERT_NE(library, nullptr) << libraryFile.loadFileAsString();
    const auto* record = findTrack(*library, track);
    ASSERT_NE(record, nullptr) << libraryFile.loadFileAsString();
    EXPECT_GT(record->getDoubleAttribute("cue0", -1.0), 0.0)
        << "the hot cue set while the share was stuck was not saved:\n"
        << libraryFile.loadFileAsString();

    share.release();
}

} // namespace
