#include "engine/DeckPlayer.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// A deck on a 60-second 120 BPM tone, stopped at the start. At equal track and device rates it
// reads exactly one frame per output sample, so its position getters tell where in a block a
// jump happened.
struct GridDeck
{
    explicit GridDeck(double seconds = 60.0)
    {
        rig.load(mv::test::makeSineTrack(kRate, seconds, 440.0, 0.5f, 120.0, 0.0));
        rig.render(64);
    }

    void moveTo(double frames)
    {
        rig.send(DeckCommand::seek, 0, frames / kRate);
        rig.render(64);
    }

    // A block in which the position did not move on by the block's length.
    struct Jump
    {
        int blockStart; // output sample, from the start of the render
        int blockLength;
        double framesBefore; // position at the block's start
        double framesAfter;  // position at its end

        // The output sample that was read at `landingFrames` after the jump: at one frame per
        // sample, the position at the block's end less the landing counts the samples since.
        int sampleLandingAt(double landingFrames) const
        {
            return blockStart + blockLength - (int)std::lround(framesAfter - landingFrames);
        }

        bool landedNear(double landingFrames) const
        {
            return framesAfter >= landingFrames && framesAfter <= landingFrames + blockLength;
        }
    };

    // Plays `total` samples in blocks of `blockSize` and lists the blocks with a jump.
    std::vector<Jump> play(int total, int blockSize = 512)
    {
        std::vector<Jump> jumps;

        for (int done = 0; done < total;)
        {
            const int n = std::min(blockSize, total - done);
            const double before = rig.deck.getPositionFrames();
            const auto out = rig.render(n);
            heard.insert(heard.end(), out.getReadPointer(0), out.getReadPointer(0) + n);

            if (rig.deck.getPositionFrames() != before + n)
                jumps.push_back({done, n, before, rig.deck.getPositionFrames()});

            done += n;
        }

        return jumps;
    }

    DeckRig rig;
    std::vector<float> heard; // channel 0 of everything play() rendered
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
        GridDeck d;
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
        SCOPED_TRACE(c.quantiseBeats);
        GridDeck d;
        d.rig.controls.quantiseBeats.store(c.quantiseBeats);
        d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
        d.moveTo(30000.0 - 64.0);
        d.rig.send(DeckCommand::play);
        d.rig.render(64);
        d.rig.send(DeckCommand::jumpToHotCue, 0);

        const auto jumps = d.play(70000);

        // The last sample before the jump read jumpAt - 1, the next one the hot cue.
        ASSERT_EQ(jumps.size(), 1u);
        const int j = jumps[0].sampleLandingAt(1000.0);
        EXPECT_EQ(j, (int)(c.jumpAt - 30000.0));
        EXPECT_EQ(jumps[0].framesBefore + (j - jumps[0].blockStart), c.jumpAt);
    }
}

TEST(DeckCommands, NewerQuantisedCommandReplacesTheHeldOne)
{
    GridDeck d;
    d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
    d.rig.send(DeckCommand::setHotCue, 1, 5000.0 / kRate);
    d.moveTo(30000.0 - 64.0);
    d.rig.send(DeckCommand::play);
    d.rig.render(64);
    d.rig.send(DeckCommand::jumpToHotCue, 0);
    d.rig.render(512);
    d.rig.send(DeckCommand::jumpToHotCue, 1);

    const auto jumps = d.play(30000);

    ASSERT_EQ(jumps.size(), 1u) << "only the newer command runs";
    EXPECT_TRUE(jumps[0].landedNear(5000.0));
    EXPECT_EQ(jumps[0].sampleLandingAt(5000.0), 44100 - 30000 - 512);
}

TEST(DeckCommands, HeldJumpRunsAfterTwoIntervalsWhenALoopKeepsTheGridLineAway)
{
    GridDeck d;
    d.rig.controls.snap.store(false);
    d.rig.send(DeckCommand::setHotCue, 0, 1000.0 / kRate);
    d.moveTo(24000.0);
    d.rig.send(DeckCommand::loopIn);
    d.rig.send(DeckCommand::play);
    d.rig.renderJoined(16000, {500}); // to 40000, short of the 44100 line
    d.rig.send(DeckCommand::loopOut);
    d.rig.send(DeckCommand::jumpToHotCue, 0);

    const auto jumps = d.play(100000);
    int jumpSample = -1;

    for (const auto& jump : jumps)
        if (jumpSample < 0 && jump.landedNear(1000.0))
            jumpSample = jump.sampleLandingAt(1000.0);

    // The loop wraps before the grid line at 44100 is ever reached, so the window of two beats
    // of advance runs out first.
    EXPECT_GE(jumps.size(), 3u) << "the loop wrapped";
    EXPECT_EQ(jumpSample, (int)(2.0 * kFramesPerBeat));
}

TEST(DeckCommands, CuePlayOnAPlayingQuantisedDeckJumpsOnTheGridWithoutSilence)
{
    GridDeck d;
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
    const auto jumps = d.play(20000);

    // Every sample is read: the blocks move on by their length but for the one with the jump,
    // which reaches the grid line and reads on from the cue point.
    ASSERT_EQ(jumps.size(), 1u);
    const int j = jumps[0].sampleLandingAt(22050.0);
    EXPECT_EQ(j, 44100 - 30000) << "the cue point, snapped to the first beat";
    EXPECT_EQ(jumps[0].framesBefore + (j - jumps[0].blockStart), 44100.0);
    EXPECT_TRUE(d.rig.deck.isPlaying());

    for (int from = 0; from + 64 <= (int)d.heard.size(); from += 64)
        ASSERT_GT(juce::FloatVectorOperations::findMaximum(d.heard.data() + from, 64) -
                      juce::FloatVectorOperations::findMinimum(d.heard.data() + from, 64),
                  0.2f)
            << "silence at sample " << from;
}

TEST(DeckCommands, CueDuringAWaitingStartCancelsIt)
{
    for (auto kind : {DeckCommand::returnToCue, DeckCommand::setCuePoint})
    {
        GridDeck d;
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
    GridDeck d;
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
    const int period = 11025;
    const auto out = rig.renderJoined(period + 60000, {512});

    // From the second pass on: the deck's filters take the first to settle on the tone.
    for (int j = period; j < period + 60000 - period; j += 37)
        ASSERT_NEAR(out.getSample(0, j), out.getSample(0, j + period), 1e-6f) << j;
}

TEST(DeckCommands, LoopOutCloserThan20MillisecondsIsIgnored)
{
    GridDeck d;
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
    GridDeck d;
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
    GridDeck d;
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
    GridDeck d;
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
    GridDeck d;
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
    GridDeck d;
    d.rig.controls.quantise.store(false);
    d.rig.controls.tempo.store(1.3);
    d.rig.deck.prepare({kRate, 512, 2}); // takes the tempo at once
    d.moveTo(30000.0);
    d.rig.send(DeckCommand::beatLoop, 0, 0.5);
    d.rig.send(DeckCommand::play);

    // Loop 22050 ... 33075 read in steps of 1.3: every wrap lands on start + overshoot, so
    // after k samples the deck is where the unwrapped position folds into the loop. Blocks of
    // 37 samples put the wraps anywhere inside a block.
    int wraps = 0;
    double previous = 30000.0;

    for (int k = 37; k <= 20000; k += 37)
    {
        d.rig.render(37);
        const double position = d.rig.deck.getPositionFrames();
        ASSERT_NEAR(position, 22050.0 + std::fmod(30000.0 + 1.3 * k - 22050.0, 11025.0), 1e-6) << k;
        wraps += position < previous ? 1 : 0;
        previous = position;
    }

    EXPECT_EQ(wraps, 3);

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

TEST(DeckCommands, TheMidiQueueActsAfterTheUserInterfaceQueueInTheSameBlock)
{
    // Two conflicting commands queued before one block: the MIDI one must have the last word.
    struct Case
    {
        bool playingBefore;
        mv::DeckCommand::Kind fromUserInterface, fromMidi;
        bool playingAfter;
    };

    for (const auto& c : {Case{false, DeckCommand::play, DeckCommand::pause, false},
                          Case{true, DeckCommand::pause, DeckCommand::play, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << "interface " << (int)c.fromUserInterface << ", MIDI " << (int)c.fromMidi);
        GridDeck d;
        d.rig.controls.quantise.store(false);

        if (c.playingBefore)
        {
            d.rig.send(DeckCommand::play);
            d.rig.render(64);
        }

        DeckCommand midi;
        midi.kind = (std::uint8_t)c.fromMidi;
        d.rig.controls.midiCommands.push(midi); // queued first, still drained second
        d.rig.send(c.fromUserInterface);
        d.rig.render(64);

        EXPECT_EQ(d.rig.deck.isPlaying(), c.playingAfter);
    }

    // The same through the engine's operations: a beat jump from MIDI and a seek from the
    // interface land four beats after the seek (the other order would end at the seek).
    mv::test::OfflineEngine rig;
    rig.load(mv::AudioEngine::deckA, mv::test::makeSineTrack(kRate, 10.0, 440.0, 0.5f));
    rig.render(64);
    rig.engine.beatJump(mv::AudioEngine::deckA, 4, mv::AudioEngine::fromMidi);
    rig.engine.seek(mv::AudioEngine::deckA, 1.0);
    rig.render(64);
    EXPECT_DOUBLE_EQ(rig.engine.getDeck(mv::AudioEngine::deckA).getPositionFrames(),
                     kRate + 4 * kFramesPerBeat);
}
