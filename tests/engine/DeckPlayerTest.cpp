#include "engine/DeckPlayer.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

using mv::DeckCommand;
using mv::test::DeckRig;

namespace
{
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

    const auto first = rig.render(512);
    EXPECT_EQ(first.getMagnitude(0, 512), 0.0f);
    EXPECT_TRUE(rig.deck.isWaitingForStart());
    EXPECT_TRUE(rig.deck.status.waitingForStart.load());
    EXPECT_FALSE(rig.deck.status.playing.load());

    const auto second = rig.render(512);
    EXPECT_EQ(mv::test::firstSampleAbove(second, 0, 0.0f), 188);
    EXPECT_TRUE(rig.deck.status.playing.load());
    EXPECT_FALSE(rig.deck.status.waitingForStart.load());
}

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
    auto track = mv::test::makeRampTrack(kRate, 10.0);
    const double frames = track->getNumFrames();
    rig.load(track);
    rig.render(512);

    rig.controls.tempo.store(1.08);
    for (int i = 0; i < 6; ++i) // 60 ms stopped, longer than the 50 ms ramp
        rig.render(441);

    rig.send(DeckCommand::seek, 0, 1.0);
    rig.send(DeckCommand::play);
    const auto out = rig.render(512);

    // The ramp track tells the read position; the remaining 10 ms of ramp must not replay as a
    // glide after the start.
    const double advancePerSample = (out.getSample(0, 400) - out.getSample(0, 100)) * frames / 300.0;
    EXPECT_NEAR(advancePerSample, 1.08, 1e-3);
}

TEST(DeckPlayer, LastFrameStopsTheDeckAndPlayStopsAgainAtOnce)
{
    DeckRig rig;
    auto track = mv::test::makeConstantTrack(kRate, 0.02, 0.5f); // 882 frames
    rig.load(track);
    rig.send(DeckCommand::play);
    rig.render(512);
    const auto out = rig.render(512);

    EXPECT_FALSE(rig.deck.isPlaying());
    EXPECT_EQ(mv::test::firstSampleAbove(out, 0, 0.0f, 881 - 512), -1);
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), 881.0);

    rig.send(DeckCommand::play);
    EXPECT_EQ(rig.render(512).getMagnitude(0, 512), 0.0f);
    EXPECT_FALSE(rig.deck.status.playing.load());
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), 881.0);
}

TEST(DeckPlayer, AdoptingATrackResetsTransportCuesLoopAndWaitingWork)
{
    DeckRig rig;
    FixedClock clock(-1.0);
    rig.deck.clock = &clock;
    rig.load(mv::test::makeRampTrack(kRate, 30.0, 120.0, 0.1));
    rig.send(DeckCommand::seek, 0, 3.0);
    rig.send(DeckCommand::setCuePoint);
    rig.send(DeckCommand::setHotCue, 1, 2.0);
    rig.send(DeckCommand::setGridOffset, 0, 0.3);
    rig.send(DeckCommand::play);
    rig.send(DeckCommand::beatLoop, 0, 4.0);
    rig.render(512);
    rig.send(DeckCommand::nudge, 0, 0.5);
    rig.send(DeckCommand::jumpToHotCue, 1); // held for the next beat
    clock.delay = 5000.0;
    rig.send(DeckCommand::pause);
    rig.send(DeckCommand::play); // waiting for a quantised start
    rig.render(512);
    ASSERT_TRUE(rig.deck.hasPendingCommand());
    ASSERT_TRUE(rig.deck.isWaitingForStart());

    auto next = mv::test::makeRampTrack(kRate, 20.0, 100.0, 0.25);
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
    EXPECT_DOUBLE_EQ(rig.deck.getPositionFrames(), 512.0);

    // The replaced track waits in the release queue instead of being freed on the audio thread.
    EXPECT_EQ(rig.releaseQueue.getNumReady(), 1);
}

TEST(DeckPlayer, ReleaseKeepsTheTrackForTheNextPrepare)
{
    DeckRig rig;
    rig.controls.quantise.store(false);
    auto track = mv::test::makeConstantTrack(kRate, 10.0, 0.5f);
    rig.load(track);
    rig.send(DeckCommand::play);
    rig.render(512);

    rig.deck.release();
    rig.deck.prepare({48000.0, 256, 2});
    const auto out = rig.render(256);

    EXPECT_EQ(rig.deck.getTrack(), track.get());
    EXPECT_TRUE(rig.deck.status.loaded.load());
    EXPECT_TRUE(rig.deck.isPlaying());
    EXPECT_NEAR(out.getSample(0, 100), 0.5f, 1e-6f);
}

TEST(DeckPlayer, GainRampsOver20Milliseconds)
{
    DeckRig rig;
    rig.controls.quantise.store(false);
    rig.load(mv::test::makeConstantTrack(kRate, 10.0, 1.0f));
    rig.send(DeckCommand::play);
    rig.render(512);

    rig.controls.gain.store(0.0f);
    const auto out = rig.render(1024);
    const int rampSamples = 882; // 20 ms at 44.1 kHz

    EXPECT_NEAR(out.getSample(0, rampSamples / 2), 0.5f, 2e-3f);
    EXPECT_EQ(out.getSample(0, rampSamples + 1), 0.0f);
    EXPECT_NEAR(rig.deck.status.level.load(), 1.0f, 2e-3f);
}
