// The moving parts of the deck interface repaint only what changed: nothing at all while nothing
// moves, and, when something moves, an area that leaves no stale pixel behind. Each case paints
// the component whole, changes the deck, ticks the timer, paints again only the area the tick
// asked for and compares the result with a fresh paint of the whole component.

#include "WaveformFixtures.h"
#include "decks/LevelMeter.h"
#include "decks/PhaseMeter.h"
#include "decks/Theme.h"
#include "decks/WaveformDisplay.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using mv::AudioEngine;
using mv::test::RepaintRecorder;

constexpr int kIdleTicks = 60;
// Anti-aliased edges may round a level apart between two paints of the same drawing.
constexpr int kPixelTolerance = 2;

// Ticks the component's timer with the deck changed by `change` and checks that repainting only
// the area the tick asked for gives the same picture as painting everything anew. Returns the
// area asked for.
juce::RectangleList<int> tickAndCompare(juce::Component& component, juce::Timer& timer,
                                        const std::function<void()>& change, const std::string& what)
{
    const auto before = mv::test::snapshot(component, 1.0f);
    change();

    RepaintRecorder recorder(component);
    timer.timerCallback();
    const auto area = recorder.getArea();

    const auto repainted = mv::test::repaintedOver(before, component, area);
    const auto fresh = mv::test::snapshot(component, 1.0f);
    EXPECT_EQ(mv::test::countDifferentPixels(repainted, fresh, kPixelTolerance), 0)
        << what << ": pixels left stale outside the repainted area";
    return area;
}

int repaintRequestsOver(juce::Component& component, juce::Timer& timer, int ticks)
{
    RepaintRecorder recorder(component);
    for (int i = 0; i < ticks; ++i)
        timer.timerCallback();
    return recorder.getNumRequests();
}

// The recorder's areas never overlap.
long long pixelsIn(const juce::RectangleList<int>& area)
{
    long long pixels = 0;
    for (const auto& r : area)
        pixels += (long long)r.getWidth() * r.getHeight();
    return pixels;
}

// ---- waveform display ----

// Deck A's display in a 1320 x 940 window (1264 x 81) on a 30-second track at 128 BPM with a
// loop and two hot cues, playing from 10 s.
class QuietWaveform : public ::testing::Test
{
protected:
    static constexpr int kWidth = 1264;
    static constexpr int kHeight = 81;
    static constexpr double kLength = 30.0;

    void SetUp() override
    {
        display.setVisible(true);
        display.setSize(kWidth, kHeight);
        display.setTrack(track);
        status.positionSeconds = 10.0;
        status.bpm = 128.0;
        status.gridOffset = 0.1;
        status.looping = true;
        status.loopStartSeconds = 9.0;
        status.loopEndSeconds = 10.875;
        status.hotCueSeconds[0] = 4.0;
        status.hotCueSeconds[2] = 12.5;
        display.timerCallback();
    }

    static mv::TrackBuffer::Ptr makeTrack()
    {
        static const auto shared = mv::test::makeSyntheticMix(kLength, 128.0);
        return shared;
    }

    mv::TrackBuffer::Ptr track = makeTrack();
    mv::DeckStatus status;
    mv::WaveformDisplay display{status};
};

TEST_F(QuietWaveform, NothingChangingAsksForNoRepaint)
{
    EXPECT_EQ(repaintRequestsOver(display, display, kIdleTicks), 0) << "paused deck";

    display.setZoom(kLength);
    display.timerCallback();
    EXPECT_EQ(repaintRequestsOver(display, display, kIdleTicks), 0) << "paused deck, whole track";

    display.setTrack(nullptr);
    display.timerCallback();
    status.positionSeconds = 20.0;
    EXPECT_EQ(repaintRequestsOver(display, display, kIdleTicks), 0) << "no track: nothing shows the position";

    // A deck whose state is broken stays broken without repainting every tick.
    display.setTrack(track);
    status.positionSeconds = std::nan("");
    status.bpm = std::nan("");
    display.timerCallback();
    EXPECT_EQ(repaintRequestsOver(display, display, kIdleTicks), 0) << "not-a-number position and tempo";
}

TEST_F(QuietWaveform, AMovedPositionRepaintsOnlyWhatMovedAndLeavesNothingStale)
{
    const int stripTop = kHeight - mv::WaveformDisplay::kStripHeight;
    const juce::Rectangle<int> mainBand(0, 0, kWidth, stripTop);
    const juce::Rectangle<int> strip(0, stripTop, kWidth, mv::WaveformDisplay::kStripHeight);

    struct Case
    {
        const char* name;
        double zoomSeconds;
        double from, to;
        bool wholeMainBand; // the main area scrolls
        int mostStripColumns;
        int mostMainColumns; // when it does not scroll
    };

    // One 33 ms tick of playing, a scrub and a seek, scrolling (16 s) and over the whole track.
    // The strip's window box is 16 / 30 of 1260 pixels wide.
    const Case cases[] = {
        {"scrolling, one tick", 16.0, 10.0, 10.033, true, 700, 0},
        {"scrolling, seek", 16.0, 10.0, 14.0, true, 880, 0},
        {"whole track, one tick", kLength, 10.0, 10.033, false, 12, 12},
        {"whole track, seek back", kLength, 20.0, 5.0, false, 640, 640},
    };

    for (const auto& c : cases)
    {
        display.setZoom(c.zoomSeconds);
        status.positionSeconds = c.from;
        display.timerCallback();

        const auto area = tickAndCompare(
            display, display, [&] { status.positionSeconds = c.to; }, c.name);

        juce::RectangleList<int> inMain(area), inStrip(area);
        inMain.clipTo(mainBand);
        inStrip.clipTo(strip);

        if (c.wholeMainBand)
            EXPECT_EQ(pixelsIn(inMain), (long long)mainBand.getWidth() * mainBand.getHeight()) << c.name;
        else
            EXPECT_LE(inMain.getBounds().getWidth(), c.mostMainColumns) << c.name;

        EXPECT_GT(pixelsIn(inStrip), 0) << c.name;
        EXPECT_LE(inStrip.getBounds().getWidth(), c.mostStripColumns) << c.name;
    }
}

TEST_F(QuietWaveform, AnyOtherChangeRepaintsTheWholeDisplay)
{
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"tempo", [&] { status.bpm = 126.0; }},
        {"grid offset", [&] { status.gridOffset = 0.3; }},
        {"loop off", [&] { status.looping = false; }},
        {"loop end", [&] { status.loopEndSeconds = 9.5; }},
        {"hot cue set", [&] { status.hotCueSeconds[1] = 11.0; }},
        {"hot cue cleared", [&] { status.hotCueSeconds[0] = -1.0; }},
    };

    for (const auto& [name, change] : changes)
    {
        const auto area = tickAndCompare(display, display, change, name);
        EXPECT_EQ(pixelsIn(area), (long long)kWidth * kHeight) << name;
    }
}

TEST_F(QuietWaveform, APaintOfAnotherPositionBetweenTicksIsRepaintedByTheNextTick)
{
    // Over the whole track only the play head's columns move. A paint can come between two ticks
    // (the window uncovered, say) and draw the head where the deck is at that moment; the next
    // tick has to take that head away again, even when the deck is back where the tick left it.
    display.setZoom(kLength);
    status.positionSeconds = 10.0;
    display.timerCallback();

    auto picture = mv::test::snapshot(display, 1.0f);

    status.positionSeconds = 25.0;
    picture = mv::test::repaintedOver(
        picture, display, juce::RectangleList<int>(display.getLocalBounds().withTrimmedLeft(kWidth / 2)));
    status.positionSeconds = 10.0;

    RepaintRecorder recorder(display);
    display.timerCallback();
    picture = mv::test::repaintedOver(picture, display, recorder.getArea());

    EXPECT_EQ(mv::test::countDifferentPixels(picture, mv::test::snapshot(display, 1.0f), kPixelTolerance), 0);
}

// ---- level meter ----

// A mixer strip's meter at the reference window: 12 x 194.
class QuietLevelMeter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        meter.setVisible(true);
        meter.setSize(12, 194);
    }

    mv::DeckStatus status;
    mv::LevelMeter meter{status};
};

TEST_F(QuietLevelMeter, ASilentDeckComesToRestAndThenAsksForNothing)
{
    EXPECT_EQ(repaintRequestsOver(meter, meter, kIdleTicks), 0) << "silent from the start";

    status.level = 0.8f;
    meter.timerCallback();
    status.level = 0.0f;

    // The bar falls by 0.85 a tick and the peak, after its hold, by 0.94: within a few hundred
    // ticks both are below anything a pixel can show, and the meter falls quiet.
    RepaintRecorder recorder(meter);
    int lastRequestTick = -1;
    for (int tick = 0; tick < 600; ++tick)
    {
        const int requestsBefore = recorder.getNumRequests();
        meter.timerCallback();
        if (recorder.getNumRequests() > requestsBefore)
            lastRequestTick = tick;
    }

    EXPECT_GT(lastRequestTick, mv::LevelMeter::kPeakHoldTicks) << "the peak line falls after its hold";
    EXPECT_LT(lastRequestTick, 400);
}

TEST_F(QuietLevelMeter, EachTickRepaintsOnlyTheRowsThatMovedAndLeavesNothingStale)
{
    // Rises, falls, the gold and red segments, a peak that turns red, and a level past full scale.
    const float inputs[] = {0.0f, 0.5f, 0.0f, 0.0f, 0.75f, 0.6f, 0.95f, 0.95f, 0.3f, 1.2f, 0.0f,
                            0.0f, 0.2f, 0.9f, 0.1f, 0.0f,  0.0f, 0.0f,  0.0f,  0.0f, 0.0f, 0.0f};
    int tick = 0;

    for (const float input : inputs)
    {
        const auto area = tickAndCompare(
            meter, meter, [&] { status.level = input; }, "tick " + std::to_string(tick++));
        EXPECT_LT(pixelsIn(area), (long long)meter.getWidth() * meter.getHeight()) << "tick " << tick;
    }

    // The hold runs out and the peak line falls on its own, a few rows a tick.
    for (int i = 0; i < mv::LevelMeter::kPeakHoldTicks + 5; ++i)
    {
        const auto area = tickAndCompare(
            meter, meter, [] {}, "falling peak " + std::to_string(i));
        EXPECT_LT(pixelsIn(area), 12 * 40) << "falling peak " << i;
    }
}

// ---- phase meter ----

// The phase meter at the reference window: 1264 x 16, both decks at 120 BPM, master deck A.
class QuietPhaseMeter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        meter.setVisible(true);
        meter.setSize(1264, 16);
        engine.masterDeck = AudioEngine::deckA;
        for (auto id : {AudioEngine::deckA, AudioEngine::deckB})
            deck(id).bpm = 120.0;
    }

    mv::DeckStatus& deck(AudioEngine::DeckId id) { return engine.getDeck(id).status; }

    void play(double positionA, double positionB)
    {
        deck(AudioEngine::deckA).playing = true;
        deck(AudioEngine::deckB).playing = true;
        deck(AudioEngine::deckA).positionSeconds = positionA;
        deck(AudioEngine::deckB).positionSeconds = positionB;
    }

    AudioEngine engine;
    mv::PhaseMeter meter{engine};
};

TEST_F(QuietPhaseMeter, NothingChangingAsksForNoRepaint)
{
    EXPECT_EQ(repaintRequestsOver(meter, meter, kIdleTicks), 0) << "decks stopped";

    play(10.0, 10.01);
    meter.timerCallback();
    EXPECT_EQ(repaintRequestsOver(meter, meter, kIdleTicks), 0) << "both playing, phase steady";

    // Moves below a ten-thousandth of a beat in all are not shown.
    RepaintRecorder recorder(meter);
    for (int i = 1; i <= 40; ++i)
    {
        deck(AudioEngine::deckB).positionSeconds = 10.01 + i * 0.000001; // 0.000002 beat a tick
        meter.timerCallback();
    }
    EXPECT_EQ(recorder.getNumRequests(), 0) << "a drift of 0.00008 beat";
}

TEST_F(QuietPhaseMeter, AMovedPhaseRepaintsOnlyTheMarkersSpanAndTheText)
{
    struct Step
    {
        const char* name;
        double positionB;
        int mostColumns; // of the repainted area
    };

    // Deck A at 10 s; deck B drifts, wraps round to behind, changes its reading only in the last
    // decimal, and stops.
    const Step steps[] = {
        {"ahead 0.020", 10.01, 1264}, // the meter turns on: everything
        {"ahead 0.030", 10.015, 700}, {"ahead 0.0302, same reading", 10.0151, 50},
        {"behind 0.100", 9.95, 700},  {"ahead 0.400", 10.2, 1264},
    };

    play(10.0, 9.0);
    deck(AudioEngine::deckB).playing = false;
    meter.timerCallback();

    for (const auto& s : steps)
    {
        const auto area = tickAndCompare(
            meter, meter, [&] { play(10.0, s.positionB); }, s.name);
        EXPECT_LE(area.getBounds().getWidth(), s.mostColumns) << s.name;
    }

    const auto area = tickAndCompare(
        meter, meter, [&] { deck(AudioEngine::deckB).playing = false; }, "stopped");
    EXPECT_EQ(pixelsIn(area), 1264LL * 16) << "the hint replaces the scale";
}

TEST_F(QuietPhaseMeter, TheIdleHintIsNotStruckThroughByTheCentreLine)
{
    meter.timerCallback();
    ASSERT_FALSE(meter.isValid());

    const auto image = mv::test::snapshot(meter, 1.0f);
    const int centre = juce::roundToInt((float)(meter.getWidth() - 2) * 0.5f + 1.0f);
    const juce::Colour background(0xff0d1015);

    auto brightness = [](juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); };

    // The hint's own pixels, away from the centre, set how bright text may be.
    int brightestText = 0;
    for (int x = centre - 150; x < centre - 5; ++x)
        for (int y = 1; y < meter.getHeight() - 1; ++y)
            brightestText = std::max(brightestText, brightness(image.getPixelAt(x, y)));
    ASSERT_GT(brightestText, brightness(background) + 30) << "the hint is drawn";

    for (int y = 1; y < meter.getHeight() - 1; ++y)
        EXPECT_LE(brightness(image.getPixelAt(centre, y)), brightestText)
            << "a line brighter than the text crosses it at row " << y;
}

} // namespace
