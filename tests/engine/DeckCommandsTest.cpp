#include "engine/DeckPlayer.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

using mv::DeckCommand;
using mv::test::DeckRig;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kFramesPerBeat = 22050.0; // 120 BPM at 44.1 kHz

struct FixedClock : mv::MasterClockSource
{
    double samplesToBoundary(int) override { return delay; }
    double delay = -1.0;
};

// A deck on a 120 BPM ramp track (the output tells the read position), stopped at `frames`.
struct RampDeck
{
    explicit RampDeck(double seconds = 60.0)
    {
        track = mv::test::makeRampTrack(kRate, seconds, 120.0, 0.0);
        rig.load(track);
        rig.render(64);
    }

    void moveTo(double frames)
    {
        rig.send(DeckCommand::seek, 0, frames / kRate);
        rig.render(64);
    }

    // The read position behind an output sample.
    double positionAt(const juce::AudioBuffer<float>& out, int sample) const
    {
        return out.getSample(0, sample) * (double)track->getNumFrames();
    }

    // The first output sample at which the read position jumps backwards or forwards by more
    // than `threshold` frames, or -1.
    int findJump(const juce::AudioBuffer<float>& out, double threshold = 100.0) const
    {
        for (int j = 1; j < out.getNumSamples(); ++j)
            if (std::abs(positionAt(out, j) - positionAt(out, j - 1)) > threshold)
                return j;
        return -1;
    }

    DeckRig rig;
    mv::TrackBuffer::Ptr track;
};
} // namespace

TEST(DeckCommands, CuePointsSnapToTheNearestBeat)
{
    struct Case
    {
        bool snap;
        double expected;
    };

    for (const auto& c : {Case{true, 22050.0}, Case{false, 30000.0}})
    {
        RampDeck d;
        d.rig.controls.snap.store(c.snap);
        d.moveTo(30000.0);
        d.rig.send(DeckCommand::setCuePoint);
        d.rig.send(DeckCommand::setHotCue, 0, -1.0);
        d.rig.send(DeckCommand::loopIn);
        d.rig.render(64);

        EXPECT_NEAR(d.rig.deck.getCuePointFrames(), c.expected, 1e-6) << "snap " << c.snap;
        EXPECT_NEAR(d.rig.deck.getHotCueFrames(0), c.expected, 1e-6);
        EXPECT_NEAR(d.rig.deck.getLoopStartFrames(), c.expected, 1e-6);
        EXPECT_NEAR(d.rig.deck.status.hotCueSeconds[0].load(), c.expected / kRate, 1e-9);
    }
}

TEST(DeckCommands, HotCueWithATimeIsStoredAtTheTracksRateAndHotCueIndexesAreChecked)
{
    DeckRig rig;
    rig.load(mv::test::makeConstantTrack(48000.0, 13.0, 0.1f));
    rig.send(DeckCommand::setHotCue, 1, 12.5);
    rig.send(DeckCommand::setHotCue, 4, 1.0);
    rig.send(DeckCommand::setHotCue, -1, 1.0);
    rig.send(DeckCommand::setHotCue, 2, 99.0);
    rig.render(64);

    EXPECT_EQ(rig.deck.getHotCueFrames(1), 600000.0);
    EXPECT_EQ(rig.deck.status.hotCueSeconds[1].load(), 12.5);
    EXPECT_EQ(rig.deck.getHotCueFrames(2), 13.0 * 48000.0 - 1.0) << "clamped to the last frame";

    rig.send(DeckCommand::clearHotCue, 1);
    rig.render(64);
    EXPECT_EQ(rig.deck.status.hotCueSeconds[1].load(), -1.0);
}

TEST(DeckCommands, QuantisedJumpWaitsForTheNextGridLine)
{
    struct Case
    {
        int quantiseBeats;
        double jumpAt;
    };

    for (const auto& c : {Case{1, 44100.0}, Case{4, 88200.0}})
    {
        RampDeck d;
        d.rig.controls.quantiseBeats.store(c.quantiseBeats);
        d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
        d.moveTo(30000.0 - 64.0);
        d.rig.send(DeckCommand::play);
        d.rig.render(64);
        d.rig.send(DeckCommand::jumpToHotCue, 0);

        const auto out = d.rig.renderJoined(70000, {512});
        const int j = d.findJump(out);

        ASSERT_GT(j, 0) << c.quantiseBeats;
        EXPECT_NEAR(d.positionAt(out, j - 1), c.jumpAt - 1.0, 0.01);
        EXPECT_NEAR(d.positionAt(out, j), 1000.0, 0.01);
    }
}

TEST(DeckCommands, NewerQuantisedCommandReplacesTheHeldOne)
{
    RampDeck d;
    d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
    d.rig.send(DeckCommand::setHotCue, 1, 5000.0 / kRate);
    d.moveTo(30000.0 - 64.0);
    d.rig.send(DeckCommand::play);
    d.rig.render(64);
    d.rig.send(DeckCommand::jumpToHotCue, 0);
    d.rig.render(512);
    d.rig.send(DeckCommand::jumpToHotCue, 1);

    auto out = d.rig.renderJoined(30000, {512});
    const int j = d.findJump(out);

    ASSERT_GT(j, 0);
    EXPECT_NEAR(d.positionAt(out, j), 5000.0, 0.01);
    const juce::AudioBuffer<float> afterJump(out.getArrayOfWritePointers(), 1, j + 1,
                                             out.getNumSamples() - j - 1);
    EXPECT_EQ(d.findJump(afterJump), -1) << "only the newer command runs";
}

TEST(DeckCommands, HeldJumpRunsAfterTwoIntervalsWhenALoopKeepsTheGridLineAway)
{
    RampDeck d;
    d.rig.controls.snap.store(false);
    d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
    d.moveTo(24000.0);
    d.rig.send(DeckCommand::loopIn);
    d.rig.send(DeckCommand::play);
    d.rig.renderJoined(16000, {500}); // to 40000, short of the 44100 line
    d.rig.send(DeckCommand::loopOut);
    d.rig.send(DeckCommand::jumpToHotCue, 0);

    const auto out = d.rig.renderJoined(100000, {512});
    int jumpSample = -1;

    for (int j = 1; j < out.getNumSamples() && jumpSample < 0; ++j)
        if (std::abs(d.positionAt(out, j) - 1000.0) < 0.5)
            jumpSample = j;

    // The loop wraps before the grid line at 44100 is ever reached, so the window of two beats
    // of advance runs out first.
    EXPECT_EQ(jumpSample, (int)(2.0 * kFramesPerBeat));
}

TEST(DeckCommands, CuePlayOnAPlayingQuantisedDeckJumpsOnTheGridWithoutSilence)
{
    RampDeck d;
    FixedClock clock;
    clock.delay = 30000.0; // a master far from its boundary
    d.rig.deck.clock = &clock;
    d.moveTo(22000.0);
    d.rig.send(DeckCommand::setCuePoint);
    d.rig.render(64);
    clock.delay = -1.0;
    d.moveTo(30000.0 - 64.0);
    d.rig.send(DeckCommand::play);
    d.rig.render(64);
    clock.delay = 30000.0;

    d.rig.send(DeckCommand::cuePlay);
    const auto out = d.rig.renderJoined(20000, {512});

    EXPECT_EQ(mv::test::firstSampleAbove(out, 0, 0.0f), 0);
    for (int j = 0; j < out.getNumSamples(); ++j)
        ASSERT_NE(out.getSample(0, j), 0.0f) << "silence at sample " << j;

    const int j = d.findJump(out);
    ASSERT_GT(j, 0);
    EXPECT_NEAR(d.positionAt(out, j - 1), 44099.0, 0.01);
    EXPECT_NEAR(d.positionAt(out, j), 22050.0, 0.01) << "the cue point, snapped to the first beat";
    EXPECT_TRUE(d.rig.deck.isPlaying());
}

TEST(DeckCommands, CueDuringAWaitingStartCancelsIt)
{
    for (auto kind : {DeckCommand::returnToCue, DeckCommand::setCuePoint})
    {
        RampDeck d;
        FixedClock clock;
        clock.delay = 5000.0;
        d.rig.deck.clock = &clock;
        d.rig.send(DeckCommand::play);
        d.rig.render(512);
        ASSERT_TRUE(d.rig.deck.status.waitingForStart.load());

        d.rig.send(kind);
        const auto out = d.rig.renderJoined(10000, {512});

        EXPECT_EQ(out.getMagnitude(0, 0, out.getNumSamples()), 0.0f) << (int)kind;
        EXPECT_FALSE(d.rig.deck.isPlaying());
        EXPECT_FALSE(d.rig.deck.status.waitingForStart.load());
    }
}

TEST(DeckCommands, BeatLoopsHaveTheirLengthAndRepeat)
{
    RampDeck d;
    d.moveTo(30000.0);
    d.rig.send(DeckCommand::beatLoop, 0, 4.0);
    d.rig.render(64);
    EXPECT_EQ(d.rig.deck.getLoopStartFrames(), 22050.0);
    EXPECT_EQ(d.rig.deck.getLoopEndFrames(), 22050.0 + 88200.0);

    d.rig.send(DeckCommand::beatLoop, 0, 2.0);
    d.rig.render(64);
    EXPECT_EQ(d.rig.deck.getLoopStartFrames(), 22050.0) << "a running loop keeps its start";
    EXPECT_EQ(d.rig.deck.getLoopEndFrames(), 22050.0 + 44100.0);
    EXPECT_TRUE(d.rig.deck.status.looping.load());
    EXPECT_DOUBLE_EQ(d.rig.deck.status.loopEndSeconds.load(), 1.5);

    auto sine = mv::test::makeSineTrack(kRate, 10.0, 1000.3, 0.5f, 120.0);
    DeckRig rig;
    rig.load(sine);
    rig.send(DeckCommand::beatLoop, 0, 0.5); // before play, so it is not held for a grid line
    rig.send(DeckCommand::play);
    const auto out = rig.renderJoined(60000, {512});
    const int period = 11025;

    for (int j = 1000; j < 60000 - period; j += 37)
        ASSERT_NEAR(out.getSample(0, j), out.getSample(0, j + period), 1e-6f) << j;
}

TEST(DeckCommands, LoopOutCloserThan20MillisecondsIsIgnored)
{
    RampDeck d;
    d.rig.controls.snap.store(false);
    d.moveTo(30000.0);
    d.rig.send(DeckCommand::loopIn);
    d.rig.send(DeckCommand::play);
    d.rig.render(441); // 10 ms
    d.rig.send(DeckCommand::loopOut);
    d.rig.render(64);
    EXPECT_FALSE(d.rig.deck.isLooping());

    d.rig.render(441);
    d.rig.send(DeckCommand::loopOut);
    d.rig.render(64);
    EXPECT_TRUE(d.rig.deck.isLooping()) << "loop in stayed pending";
    EXPECT_NEAR(d.rig.deck.getLoopEndFrames() - d.rig.deck.getLoopStartFrames(), 441.0 + 64.0 + 441.0, 1e-6);
}

TEST(DeckCommands, LoopActiveReengagesTheStoredLoopOnly)
{
    RampDeck d;
    d.rig.send(DeckCommand::setLoopActive, 0, 1.0);
    d.rig.render(64);
    EXPECT_FALSE(d.rig.deck.isLooping()) << "no stored loop";

    d.rig.send(DeckCommand::beatLoop, 0, 1.0);
    d.rig.send(DeckCommand::exitLoop);
    d.rig.render(64);
    EXPECT_FALSE(d.rig.deck.isLooping());

    d.rig.send(DeckCommand::setLoopActive, 0, 1.0);
    d.rig.render(64);
    EXPECT_TRUE(d.rig.deck.isLooping());
    EXPECT_EQ(d.rig.deck.getLoopEndFrames(), kFramesPerBeat);
}

TEST(DeckCommands, GridOffsetFollowsThePlayheadAndResets)
{
    RampDeck d;
    d.moveTo(2.5 * kRate);
    d.rig.send(DeckCommand::setGridOffset, 0, -1.0);
    d.rig.render(64);
    EXPECT_NEAR(d.rig.controls.gridOffset.load(), 2.5, 1e-12);
    EXPECT_NEAR(d.rig.deck.status.gridOffset.load(), 2.5, 1e-12);

    d.rig.send(DeckCommand::resetGridOffset);
    d.rig.render(64);
    EXPECT_EQ(d.rig.controls.gridOffset.load(), -1.0);
    EXPECT_EQ(d.rig.deck.status.gridOffset.load(), 0.0);
}

TEST(DeckCommands, BeatJumpsMoveByBeatsAndClampAtTheStart)
{
    RampDeck d;
    d.moveTo(30000.0);
    d.rig.send(DeckCommand::beatJump, 2);
    d.rig.render(64);
    EXPECT_DOUBLE_EQ(d.rig.deck.getPositionFrames(), 30000.0 + 2 * kFramesPerBeat);

    d.rig.send(DeckCommand::beatJump, -4);
    d.rig.render(64);
    EXPECT_EQ(d.rig.deck.getPositionFrames(), 0.0);
}

TEST(DeckCommands, NudgeMovesThePositionAtMostThreePercentFaster)
{
    RampDeck d;
    d.rig.controls.quantise.store(false);
    d.rig.send(DeckCommand::play);
    d.rig.send(DeckCommand::nudge, 0, 0.01); // 441 frames
    d.rig.render(512);
    EXPECT_NEAR(d.rig.deck.getPositionFrames(), 512.0 * 1.03, 1e-6);

    d.rig.renderJoined(20000, {512});
    EXPECT_NEAR(d.rig.deck.getPositionFrames(), 512.0 + 20000.0 + 441.0, 1e-6);
}

TEST(DeckCommands, LoopWrapKeepsTheOvershootAndAShortLoopIsNeverEngaged)
{
    RampDeck d;
    d.rig.controls.quantise.store(false);
    d.rig.controls.tempo.store(1.3);
    d.rig.deck.prepare({kRate, 512, 2}); // takes the tempo at once
    d.moveTo(30000.0);
    d.rig.send(DeckCommand::beatLoop, 0, 0.5);
    d.rig.send(DeckCommand::play);
    const auto out = d.rig.renderJoined(20000, {512});

    // Loop 22050 ... 33075 read in steps of 1.3: every wrap lands on start + overshoot.
    for (int j = 1; j < out.getNumSamples(); ++j)
    {
        const double step = d.positionAt(out, j) - d.positionAt(out, j - 1);
        if (step < 0.0)
            ASSERT_NEAR(22050.0 + std::fmod(d.positionAt(out, j - 1) + 1.3 - 22050.0, 11025.0),
                        d.positionAt(out, j), 5e-3)
                << j;
        else
            ASSERT_NEAR(step, 1.3, 0.02) << j;
    }

    // At the end of the track a beat loop squeezed to one frame or less stays off.
    d.rig.send(DeckCommand::pause);
    d.rig.send(DeckCommand::exitLoop);
    d.rig.send(DeckCommand::seek, 0, 60.0);
    d.rig.send(DeckCommand::beatLoop, 0, 4.0);
    d.rig.render(64);
    EXPECT_FALSE(d.rig.deck.isLooping());
    EXPECT_FALSE(d.rig.deck.status.looping.load());
}

TEST(DeckCommands, WithoutATrackOnlyTrackFreeCommandsAct)
{
    DeckRig rig;
    rig.send(DeckCommand::setHotCue, 0, 1.0);
    rig.send(DeckCommand::seek, 0, 1.0);
    rig.send(DeckCommand::loopIn);
    rig.send(DeckCommand::clearHotCue, 2);
    rig.send(DeckCommand::play);
    const auto out = rig.render(512);

    EXPECT_EQ(rig.deck.getHotCueFrames(0), -1.0);
    EXPECT_EQ(rig.deck.getPositionFrames(), 0.0);
    EXPECT_EQ(rig.deck.getLoopStartFrames(), 0.0);
    EXPECT_TRUE(rig.deck.status.playing.load()) << "play needs no track";
    EXPECT_FALSE(rig.deck.status.loaded.load());
    EXPECT_EQ(rig.deck.status.level.load(), 0.0f);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
}
