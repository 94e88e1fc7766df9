/*
 * Exercises DeckPlayer through DeckRig: quantised and unquantised starts, tempo set while stopped,
 * the end of the track, adopting a new track, release and re-prepare, and the gain and auto-gain
 * stages. FixedClock answers every boundary query with one delay that a test can change mid-run,
 * and that delay decides how long a quantised play waits. Several tests run a second rig on the
 * same or a matching track and compare outputs sample by sample, so that only the behaviour under
 * test can differ.
 */
#include "engine/DeckPlayer.h"
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>

using mv::DeckCommand;
using mv::test::DeckRig;

namespace
{
// Ignores the argument and returns delay; the adoption test sets it to -1 and later to 1e6.
struct FixedClock : mv::MasterClockSource
{
    explicit FixedClock(double samples) : delay(samples) {}
    double samplesToBoundary(int) override { return delay; }
    double delay;
};

constexpr double kRate = 44100.0;
} // namespace

TEST(DeckPlayer, QuantisedStartCountsItsDelayDownAcrossBlocks)
{
    DeckRig rig;
    FixedClock clock(700.0);
    rig.deck.clock = &clock;
    rig.load(mv::test::makeConstantTrack(kRate, 10.0, 0.5f));
    rig.send(DeckCommand::play);

    // The 700-sample delay is longer than this 512-sample block, so the whole block is silent and
    // the deck is still waiting.
    const auto first = rig.render(512);
    EXPECT_EQ(first.getMagnitude(0, 512), 0.0f);
    EXPECT_TRUE(rig.deck.isWaitingForStart());
    EXPECT_TRUE(rig.deck.status.waitingForStart.load());
    EXPECT_FALSE(rig.deck.status.playing.load());

    const auto second = rig.render(512);
    // 700 − 512 = 188 samples remain, so sound starts at sample 188 and the block advances the
    // position by 512 − 188 = 324 frames.
    EXPECT_EQ(mv::test::firstSampleAbove(second, 0, 0.0f), 188);
    EXPECT_EQ(rig.deck.getPositionFrames(), 512.0 - 188.0);
    EXPECT_TRUE(rig.deck.status.playing.load());
    EXPECT_FALSE(rig.deck.status.waitingForStart.load());
}

// Without quantise the 700-sample clock delay is ignored and play begins at sample 0.
TEST(DeckPlayer, UnquantisedPlayStartsAtTheFirstSampleOfTheBlock)
{
    DeckRig rig;
    FixedClock clock(700.0);
    rig.deck.clock = &clock;
    rig.controls.quantise.store(false);
    rig.load(mv::test::makeConstantTrack(kRate, 10.0, 0.5f));
    rig.render(512);
    rig.send(DeckCommand::play);

    EXPECT_EQ(mv::test::firstSampleAbove(rig.render(512), 0, 0.0f), 0);
}

TEST(DeckPlayer, TempoSetWhileStoppedIsInPlaceWhenPlayStarts)
{
    DeckRig rig;
    rig.load(mv::test::makeSineTrack(kRate, 10.0, 440.0, 0.5f));
    rig.render(512);

    rig.controls.tempo.store(1.08);
    for (int i = 0; i < 6; ++i) // 60 ms stopped, longer than the 50 ms ramp
        rig.render(441);

    // Expected position: one second in (44100 frames) plus 512 samples at the full 1.08, i.e.
    // 44652.96 frames.
    rig.send(DeckCommand::seek, 0, 1.0);
    rig.send(DeckCommand::play);
    rig.render(512);

    // The remaining 10 ms of ramp must not replay as a glide after the start: that would fall
    // about 18 frames short.
    EXPECT_NEAR(rig.deck.getPositionFrames(), kRate + 512 * 1.08, 1e-6);
}

// 0.02 s at 44.1 kHz is 882 frames, so frame 881 is the last.
TEST(DeckPlayer, LastFrameStopsTheDeckAndPlayStopsAgainAtOnce)
{
    constexpr int kLastFrame = 881;
    auto track = mv::test::makeConstantTrack(kRate, 0.02, 0.5f); // 882 frames
    ASSERT_EQ(track->getNumFrames() - 1, kLastFrame);

    // What a deck that stops reading at the last frame sounds like: the same frames followed by
    // silence, played on, through the same filters.
    DeckRig rig, reference;
    rig.load(track);
    // The reference is longer and holds 0.5 only for frames 0 to 880, then keeps playing silence,
    // which is what a deck that stops at frame 881 should sound like, ring-out included.
    reference.load(
        mv::test::makeTrack(kRate, 4096, 120.0, 0.0, [](int i) { return i < kLastFrame ? 0.5f : 0.0f; }));

    for (auto* r : {&rig, &reference})
    {
        r->controls.quantise.store(false);
        r->send(DeckCommand::play);
    }

    // Two blocks cover 1024 samples, past the track's end at 881, and must match the reference
    // exactly.
    for (int block = 0; block < 2; ++block)
        EXPECT_EQ(mv::test::largestDifference(rig.render(512), reference.render(512)), 0.0f) << block;

    EXPECT_FALSE(rig.deck.isPlaying());
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), (double)kLastFrame);

    // Play at the last frame stops again within the block; the output still follows the
    // reference's silence.
    rig.send(DeckCommand::play);
    EXPECT_EQ(mv::test::largestDifference(rig.render(512), reference.render(512)), 0.0f);
    EXPECT_FALSE(rig.deck.status.playing.load());
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), (double)kLastFrame);
}

// Builds up cues, a grid offset, a loop, a nudge, a held hot-cue jump and a waiting quantised
// start, then checks that loading another track clears all of it.
TEST(DeckPlayer, AdoptingATrackResetsTransportCuesLoopAndWaitingWork)
{
    DeckRig rig;
    FixedClock clock(-1.0);
    rig.deck.clock = &clock;
    rig.load(mv::test::makeSineTrack(kRate, 30.0, 440.0, 0.5f, 120.0, 0.1));
    rig.send(DeckCommand::seek, 0, 3.0);
    rig.send(DeckCommand::setCuePoint);
    rig.send(DeckCommand::setHotCue, 1, 2.0);
    rig.send(DeckCommand::setGridOffset, 0, 0.3);
    rig.send(DeckCommand::play);
    rig.send(DeckCommand::beatLoop, 0, 4.0);
    rig.render(512);
    rig.send(DeckCommand::nudge, 0, 0.5);
    rig.send(DeckCommand::jumpToHotCue, 1); // held for the next beat
    // A delay of a million samples keeps the next play waiting for the whole of the 40 blocks
    // below.
    clock.delay = 1e6;
    rig.send(DeckCommand::pause);
    rig.send(DeckCommand::play); // waiting for a quantised start

    // Long enough for the filters' ring-out of the paused track to reach silence.
    juce::AudioBuffer<float> beforeLoad;
    // 40 blocks are 20480 samples, close to half a second at 44.1 kHz.
    for (int i = 0; i < 40; ++i)
        beforeLoad = rig.render(512);
    ASSERT_TRUE(rig.deck.hasPendingCommand());
    ASSERT_TRUE(rig.deck.isWaitingForStart());
    ASSERT_EQ(beforeLoad.getMagnitude(0, 512), 0.0f);

    auto next = mv::test::makeSineTrack(kRate, 20.0, 440.0, 0.5f, 100.0, 0.25);
    rig.load(next);
    const auto out = rig.render(512);

    EXPECT_EQ(rig.deck.getTrack(), next.get());
    EXPECT_FALSE(rig.deck.isPlaying());
    EXPECT_FALSE(rig.deck.isWaitingForStart());
    EXPECT_FALSE(rig.deck.hasPendingCommand());
    EXPECT_FALSE(rig.deck.isLooping());
    EXPECT_EQ(rig.deck.getPositionFrames(), 0.0);
    EXPECT_EQ(rig.deck.getCuePointFrames(), 0.0);
    EXPECT_EQ(rig.deck.getLoopStartFrames(), 0.0);
    EXPECT_EQ(rig.deck.getLoopEndFrames(), 0.0);
    // The grid offset control goes back to -1, while the status below reports the new track's own
    // 0.25 s offset and 100 BPM.
    EXPECT_EQ(rig.controls.gridOffset.load(), -1.0);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);

    const auto& s = rig.deck.status;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.hotCueSeconds[(size_t)i].load(), -1.0);
    EXPECT_FALSE(s.looping.load());
    EXPECT_EQ(s.bpm.load(), 100.0);
    EXPECT_EQ(s.gridOffset.load(), 0.25);
    EXPECT_TRUE(s.loaded.load());
    EXPECT_EQ(s.progress.load(), 0.0f);

    // The pending nudge is gone too: playing from 0 advances exactly one frame per sample.
    rig.controls.quantise.store(false);
    rig.send(DeckCommand::play);
    rig.render(512);
    // A leftover nudge would move the position away from exactly 512 frames.
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), 512.0);

    // The replaced track waits in the release queue instead of being freed on the audio thread.
    EXPECT_EQ(rig.releaseQueue.getNumReady(), 1);
}

// After release and prepare at a new rate the deck keeps its track, its playing state and its
// position.
TEST(DeckPlayer, ReleaseKeepsTheTrackForTheNextPrepare)
{
    DeckRig rig;
    rig.controls.quantise.store(false);
    auto track = mv::test::makeSineTrack(kRate, 10.0, 440.0, 0.5f);
    rig.load(track);
    rig.send(DeckCommand::play);
    rig.render(512);

    rig.deck.release();
    rig.deck.prepare({48000.0, 256, 2});
    const auto out = rig.render(256);

    EXPECT_EQ(rig.deck.getTrack(), track.get());
    EXPECT_TRUE(rig.deck.status.loaded.load());
    EXPECT_TRUE(rig.deck.isPlaying());
    // 512 frames at the old rate, then 256 samples at 48 kHz read a 44.1 kHz track at 0.91875
    // frames each: 512 + 235.2 = 747.2.
    EXPECT_NEAR(rig.deck.getPositionFrames(), 512.0 + 256.0 * kRate / 48000.0, 1e-9);

    // Heard as a deck on the new device that starts where this one was.
    DeckRig fresh(48000.0, 256);
    fresh.controls.quantise.store(false);
    fresh.load(track);
    fresh.send(DeckCommand::seek, 0, 512.0 / kRate);
    fresh.send(DeckCommand::play);
    const auto expected = fresh.render(256);
    ASSERT_GT(expected.getMagnitude(0, 256), 0.4f);
    EXPECT_LE(mv::test::largestDifference(out, expected), 1e-6f);
}

// After gain drops to 0, sample j is scaled by 1 − (j + 1) / 882, which reaches zero at j = 881,
// so the last 142 samples of the block must be exact silence.
TEST(DeckPlayer, GainRampsOver20Milliseconds)
{
    // The same tone on a deck whose gain stays: the gain stage is the last step, so the ramp
    // scales exactly what that deck plays.
    DeckRig rig, steady;
    auto track = mv::test::makeSineTrack(kRate, 10.0, 1000.0, 1.0f);

    for (auto* r : {&rig, &steady})
    {
        r->controls.quantise.store(false);
        r->load(track);
        r->send(DeckCommand::play);
        r->render(512);
    }

    rig.controls.gain.store(0.0f);
    const auto out = rig.render(1024);
    const auto full = steady.render(1024);
    constexpr int kRampSamples = 882; // 20 ms at 44.1 kHz

    for (int j = 0; j < 1024; ++j)
    {
        const float gain = std::max(0.0f, 1.0f - (float)(j + 1) / (float)kRampSamples);
        ASSERT_NEAR(out.getSample(0, j), full.getSample(0, j) * gain, 1e-4f) << j;
    }

    EXPECT_EQ(out.getMagnitude(0, kRampSamples, 1024 - kRampSamples), 0.0f);
    // The status level is the block's peak over both channels; a full-scale tone before the ramp
    // has gone far puts it above 0.9.
    EXPECT_EQ(rig.deck.status.level.load(),
              std::max(out.getMagnitude(0, 0, 1024), out.getMagnitude(1, 0, 1024)));
    EXPECT_GT(rig.deck.status.level.load(), 0.9f);
}

TEST(DeckPlayer, AutoGainScalesTheDeckOnlyWhileSwitchedOn)
{
    struct Case
    {
        float gain, autoGain;
        bool enabled;
        float expected;
    };

    auto track = mv::test::makeSineTrack(kRate, 10.0, 1000.0, 0.5f);

    // Enabled cases expect gain × auto gain (0.8 × 0.5 = 0.4, 1.0 × 3.98); disabled cases expect
    // the trim gain alone.
    for (const auto& c : {Case{0.8f, 0.5f, true, 0.4f}, Case{0.8f, 0.5f, false, 0.8f},
                          Case{1.0f, 3.98f, true, 3.98f}, Case{1.5f, 0.25f, false, 1.5f}})
    {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << ", auto " << c.autoGain << " " << c.enabled);
        DeckRig rig, plain;

        for (auto* r : {&rig, &plain})
        {
            r->controls.quantise.store(false);
            r->load(track);
            r->send(DeckCommand::play);
        }

        rig.controls.gain.store(c.gain);
        rig.controls.autoGain.store(c.autoGain);
        rig.controls.autoGainEnabled.store(c.enabled);
        plain.controls.autoGainEnabled.store(false);

        // 2048 samples is well past the 882-sample ramp, so the gain stage is steady in the block
        // that is compared.
        for (auto* r : {&rig, &plain}) // past the 20 ms ramp
            r->renderJoined(2048, {512});

        const auto out = rig.render(512);
        const auto reference = plain.render(512);
        ASSERT_GT(reference.getMagnitude(0, 512), 0.4f);
        for (int j = 0; j < 512; ++j)
            ASSERT_NEAR(out.getSample(0, j), c.expected * reference.getSample(0, j), 1e-5f) << j;
    }
}
