#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>

using mv::AudioEngine;
using mv::test::OfflineEngine;

TEST(MasterClock, BoundaryIsCountedInOutputSamplesFromTheMastersLastBlock)
{
    // 128 BPM track at 44.1 kHz on a 48 kHz device; the master's last block started 10000
    // frames after a beat line.
    OfflineEngine rig(512, 48000.0);
    auto& e = rig.engine;
    e.controls[AudioEngine::deckA].quantise.store(false);
    rig.load(AudioEngine::deckA, mv::test::makeRampTrack(44100.0, 60.0, 128.0));
    e.play(AudioEngine::deckA);

    for (int i = 0; i < 30; ++i)
        rig.render(512);

    const double blockStart = e.getDeck(AudioEngine::deckA).getBlockStartFrames();
    e.controls[AudioEngine::deckA].gridOffset.store((blockStart - 10000.0) / 44100.0);

    EXPECT_NEAR(e.samplesToBoundary(1), (20671.875 - 10000.0) / (44100.0 / 48000.0), 1e-6);
    EXPECT_NEAR(e.samplesToBoundary(4), (4 * 20671.875 - 10000.0) / (44100.0 / 48000.0), 1e-6);
}

TEST(MasterClock, NoBoundaryWithoutAPlayingMasterWithATempo)
{
    struct Case
    {
        const char* name;
        bool load, play;
        double bpm;
    };

    for (const auto& c : {Case{"no track", false, true, 120.0}, Case{"stopped", true, false, 120.0},
                          Case{"no tempo", true, true, 0.0}})
    {
        OfflineEngine rig;
        rig.engine.controls[AudioEngine::deckA].quantise.store(false);

        if (c.load)
            rig.load(AudioEngine::deckA, mv::test::makeConstantTrack(44100.0, 10.0, 0.1f, c.bpm));
        if (c.play)
            rig.engine.play(AudioEngine::deckA);

        rig.render(512);
        EXPECT_LT(rig.engine.samplesToBoundary(1), 0.0) << c.name;
    }
}

namespace
{
struct StartCase
{
    AudioEngine::DeckId master;
    int beats;
    double deviceRate;
};

std::ostream& operator<<(std::ostream& os, const StartCase& c)
{
    return os << "master " << (c.master == AudioEngine::deckA ? "A" : "B") << ", " << c.beats << " beats, "
              << c.deviceRate << " Hz";
}
} // namespace

class QuantisedStart : public ::testing::TestWithParam<StartCase>
{
};

// The master plays a click on every beat from its grid origin; the follower has a click on its
// first frame and starts quantised. The master is heard alone on the master bus and the
// follower alone on the cue bus, so both click times can be read off.
TEST_P(QuantisedStart, LandsOnTheMastersNextBeatOrBar)
{
    const auto c = GetParam();
    const auto follower = c.master == AudioEngine::deckA ? AudioEngine::deckB : AudioEngine::deckA;
    constexpr double trackRate = 44100.0;
    constexpr double gridOffsetSeconds = 0.25;
    constexpr double framesPerBeat = 22050.0; // 120 BPM
    constexpr int playAtBlock = 60;

    OfflineEngine rig(512, c.deviceRate);
    auto& e = rig.engine;
    e.limiterEnabled.store(false);
    e.setMaster(c.master);
    e.crossfader.store(c.master == AudioEngine::deckA ? 0.0f : 1.0f);
    e.controls[follower].pfl.store(true);
    e.controls[follower].quantiseBeats.store(c.beats);
    e.controls[c.master].quantiseBeats.store(c.beats);

    rig.load(c.master, mv::test::makeClickTrack(trackRate, 30.0, 120.0, gridOffsetSeconds));
    rig.load(follower, mv::test::makeClickTrack(trackRate, 30.0, 120.0, 0.0));
    e.play(c.master); // no playing master yet: starts at once

    rig.renderJoined(playAtBlock * 512, {512});
    e.play(follower);
    const auto out = rig.renderJoined(120000, {512});

    // Output sample (from the follower's play) at which the master reaches its next boundary.
    const double u = trackRate / c.deviceRate;
    const double masterAtPlay = playAtBlock * 512 * u;
    const double period = c.beats * framesPerBeat;
    const double origin = gridOffsetSeconds * trackRate;
    const double boundary = (std::floor((masterAtPlay - origin) / period) + 1.0) * period + origin;
    const double expectedSample = (boundary - masterAtPlay) / u;

    const int started = mv::test::firstSampleAbove(out, 2, 1e-3f);
    ASSERT_GE(started, 0);
    // The start falls on the output sample in which the boundary lies (a boundary that lies on
    // a sample may, by rounding, start one sample early).
    EXPECT_LE(started, expectedSample + 1e-6) << c;
    EXPECT_GT(started, expectedSample - 1.0 - 1e-6) << c;
    EXPECT_GT(started, 0);

    if (c.deviceRate == trackRate)
    {
        // At equal rates the master's click sounds on that very sample.
        EXPECT_GT(std::abs(out.getSample(0, started)), 0.5f) << c;
        EXPECT_EQ(mv::test::firstSampleAbove(out, 0, 1e-3f, started - 1), started);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MasterClock, QuantisedStart,
    ::testing::Values(StartCase{AudioEngine::deckA, 1, 44100.0}, StartCase{AudioEngine::deckA, 4, 44100.0},
                      StartCase{AudioEngine::deckB, 1, 44100.0}, StartCase{AudioEngine::deckB, 4, 44100.0},
                      StartCase{AudioEngine::deckA, 4, 48000.0}, StartCase{AudioEngine::deckB, 1, 48000.0}));
