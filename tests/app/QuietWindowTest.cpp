// The whole window at rest asks for no repaint, and the beat glow repaints only the margin where it
// shows. Every panel's timer is ticked by hand, as the message loop would tick it.

#include "FakeAudioDevice.h"
#include "app/MainComponent.h"
#include "decks/FrameClock.h"
#include "support/ComponentSnapshot.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace
{

using mv::AudioEngine;
using mv::test::RepaintRecorder;

constexpr int kIdleTicks = 60;
constexpr int kGlowBandHeight = 160;
constexpr int kPixelTolerance = 2;

class QuietWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& manager = component.deviceManager;
        manager.addAudioDeviceType(std::make_unique<mv::test::FakeAudioDeviceType>(
            "Quiet", std::vector<mv::test::FakeAudioDevice::Config>{{"device", 4, true, 48000.0, 512}}));
        manager.setCurrentAudioDeviceType("Quiet", true);

        // An analysed library in the browser.
        auto& library = component.getLibrary();
        for (int i = 0; i < 40; ++i)
            library.updateTrack(juce::File("/music/Track " + juce::String(i) + ".wav"), 120.0 + i * 0.5,
                                200.0 + i, mv::MusicalKey{i % 12, i % 2 == 0}, false);
        library.refresh();

        component.setSize(1320, 940);
        component.setVisible(true);
        tick(5);
    }

    void tick(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            mv::test::tickAllTimers(component);
    }

    mv::DeckStatus& deck(AudioEngine::DeckId id) { return component.getEngine().getDeck(id).status; }

    MainComponent component;
};

TEST_F(QuietWindow, NothingPlayingAndNothingChangingAsksForNoRepaint)
{
    RepaintRecorder recorder(component);
    tick(kIdleTicks);

    EXPECT_EQ(recorder.getNumRequests(), 0) << "repainted " << recorder.getArea().getBounds().toString();
}

// Each timer callback wakes the framework's timer thread: the window's displays share one.
TEST_F(QuietWindow, TheDisplaysFollowOneFrameClock)
{
    juce::StringArray ownTimers;
    std::function<void(juce::Component&)> collect = [&](juce::Component& c)
    {
        if (auto* timer = dynamic_cast<juce::Timer*>(&c);
            timer != nullptr && timer->isTimerRunning() && dynamic_cast<juce::TooltipWindow*>(&c) == nullptr)
            ownTimers.add(typeid(c).name());
        for (auto* child : c.getChildren())
            collect(*child);
    };
    collect(component);

    EXPECT_TRUE(ownTimers.isEmpty()) << ownTimers.joinIntoString(", ");
    EXPECT_TRUE(juce::SharedResourcePointer<mv::FrameClock>()->isRunning());
}

TEST_F(QuietWindow, TheBeatGlowRepaintsOnlyTheMarginWhereItShows)
{
    // Deck A plays at 120 BPM: the glow swells on every beat, most on the bar's first.
    auto& a = deck(AudioEngine::deckA);
    a.loaded = true;
    a.bpm = 120.0;
    a.gridOffset = 0.0;
    a.positionSeconds = 1.9;
    a.playing = true;
    tick(2); // the deck panel shows the pause icon and the tempo

    const auto browserInside = component.getBrowserPanel()->getBounds().reduced(9);
    const int bandTop = component.getHeight() - kGlowBandHeight;

    for (const double position : {1.95, 2.0, 2.033, 2.066, 2.5, 2.9})
    {
        const auto before = mv::test::snapshot(component, 1.0f);
        a.positionSeconds = position;

        RepaintRecorder recorder(component);
        tick(1);
        const auto area = recorder.getArea();

        ASSERT_GT(recorder.getNumRequests(), 0) << position;
        EXPECT_GE(area.getBounds().getY(), bandTop) << position;
        EXPECT_FALSE(area.intersects(browserInside)) << "the browser's rows repainted at " << position;

        const auto repainted = mv::test::repaintedOver(before, component, area);
        EXPECT_EQ(
            mv::test::countDifferentPixels(repainted, mv::test::snapshot(component, 1.0f), kPixelTolerance),
            0)
            << "stale glow at " << position;
    }

    // The deck stops: the glow fades to its haze once, then nothing.
    a.playing = false;
    tick(1);
    RepaintRecorder recorder(component);
    tick(kIdleTicks);
    EXPECT_EQ(recorder.getNumRequests(), 0);
}

} // namespace
