#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

using mv::AudioEngine;
using mv::test::OfflineEngine;

namespace
{
constexpr double kRate = 44100.0;

// Both decks playing constant tracks (A 0.25, B 0.5) with the limiter off, so every output
// sample is a plain sum of gains.
struct ConstantDecks
{
    explicit ConstantDecks(int outputs = 4) : rig(512, kRate, outputs)
    {
        rig.engine.limiterEnabled.store(false);

        for (auto& c : rig.engine.controls)
            c.quantise.store(false);

        rig.load(AudioEngine::deckA, mv::test::makeConstantTrack(kRate, 30.0, 0.25f));
        rig.load(AudioEngine::deckB, mv::test::makeConstantTrack(kRate, 30.0, 0.5f));
        rig.engine.play(AudioEngine::deckA);
        rig.engine.play(AudioEngine::deckB);
    }

    // Renders one block to take up gain changes and returns the next, settled one.
    juce::AudioBuffer<float> settled()
    {
        rig.render(512);
        return rig.render(512);
    }

    OfflineEngine rig;
};
} // namespace

TEST(AudioEngineMix, CrossfaderIsEqualPower)
{
    struct Case
    {
        float position, gainA, gainB;
    };

    for (const auto& c :
         {Case{0.0f, 1.0f, 0.0f}, Case{0.5f, 0.70710678f, 0.70710678f}, Case{1.0f, 0.0f, 1.0f}})
    {
        ConstantDecks decks;
        decks.rig.engine.crossfader.store(c.position);
        const auto out = decks.settled();

        for (int k : {0, 1})
            EXPECT_NEAR(out.getSample(k, 300), 0.25f * c.gainA + 0.5f * c.gainB, 1e-6f)
                << "crossfader " << c.position;

        EXPECT_EQ(out.getMagnitude(2, 0, 512), 0.0f) << "no deck is pre-listened";
    }
}

TEST(AudioEngineMix, FaderMoveRampsOverOneBlock)
{
    ConstantDecks decks;
    decks.rig.engine.crossfader.store(0.0f);
    decks.settled();

    decks.rig.engine.controls[AudioEngine::deckA].volume.store(0.0f);
    const auto ramp = decks.rig.render(512);

    for (int j : {0, 128, 256, 511})
        EXPECT_NEAR(ramp.getSample(0, j), 0.25f * (1.0f - (float)j / 512.0f), 1e-6f) << j;

    EXPECT_EQ(decks.rig.render(512).getMagnitude(0, 512), 0.0f);
}

TEST(AudioEngineMix, CueMixBlendsPreListenedDecksWithTheMaster)
{
    struct Case
    {
        float mix, expected;
    };

    // Master = deck B only (crossfader right); deck A pre-listened.
    for (const auto& c : {Case{0.0f, 0.25f}, Case{0.5f, 0.5f * 0.25f + 0.5f * 0.5f}, Case{1.0f, 0.5f}})
    {
        ConstantDecks decks;
        auto& e = decks.rig.engine;
        e.crossfader.store(1.0f);
        e.controls[AudioEngine::deckA].pfl.store(true);
        e.cueMix.store(c.mix);
        e.cueLevel.store(0.8f);
        const auto out = decks.settled();

        EXPECT_NEAR(out.getSample(0, 100), 0.5f, 1e-6f);
        for (int k : {2, 3})
            EXPECT_NEAR(out.getSample(k, 100), 0.8f * c.expected, 1e-6f) << "cue mix " << c.mix;
        EXPECT_TRUE(e.cueOutputsAvailable.load());
    }
}

TEST(AudioEngineMix, LimiterHoldsAHotMasterBelowFullScaleAndOffPassesItUnchanged)
{
    struct Case
    {
        int outputs;
        bool limiterOn;
    };

    for (const auto& c : {Case{4, true}, Case{2, true}, Case{4, false}})
    {
        OfflineEngine rig(512, kRate, c.outputs);
        auto sine = mv::test::makeSineTrack(kRate, 10.0, 440.0, 2.0f); // +6 dBFS
        rig.engine.limiterEnabled.store(c.limiterOn);
        rig.engine.crossfader.store(0.0f);
        rig.engine.controls[AudioEngine::deckA].quantise.store(false);
        rig.engine.controls[AudioEngine::deckA].pfl.store(true);
        rig.load(AudioEngine::deckA, sine);
        rig.engine.play(AudioEngine::deckA);
        rig.render(512);

        const auto out = rig.renderJoined(44100, {512});

        for (int k = 0; k < c.outputs; ++k)
        {
            if (c.limiterOn)
            {
                EXPECT_LE(out.getMagnitude(k, 0, out.getNumSamples()), 1.0f)
                    << c.outputs << " outputs, channel " << k;
                EXPECT_GT(out.getMagnitude(k, 0, out.getNumSamples()), 0.5f);
            }
            else
            {
                for (int j = 0; j < out.getNumSamples(); j += 7)
                    ASSERT_NEAR(out.getSample(k, j), sine->audio.getSample(0, 512 + j), 1e-6f) << j;
            }
        }
    }
}

TEST(AudioEngineMix, DevicesWithFewerThanFourOutputsGetNoCueBus)
{
    for (int outputs : {2, 1})
    {
        ConstantDecks decks(outputs);
        auto& e = decks.rig.engine;
        e.controls[AudioEngine::deckA].pfl.store(true);
        e.crossfader.store(0.0f);
        const auto out = decks.settled();

        EXPECT_FALSE(e.cueOutputsAvailable.load()) << outputs;
        for (int k = 0; k < outputs; ++k)
            EXPECT_NEAR(out.getSample(k, 200), 0.25f, 1e-6f) << outputs << " outputs, channel " << k;
    }

    ConstantDecks four(4);
    four.settled();
    EXPECT_TRUE(four.rig.engine.cueOutputsAvailable.load());
}

TEST(AudioEngineMix, DeviceBlockLargerThanPreparedIsRenderedWhole)
{
    ConstantDecks big, reference;
    auto track = mv::test::makeSineTrack(kRate, 10.0, 330.0, 0.5f);

    for (auto* d : {&big, &reference})
    {
        d->rig.engine.crossfader.store(0.2f);
        d->rig.engine.limiterEnabled.store(true);
        d->rig.load(AudioEngine::deckA, track);
        d->rig.render(512); // adopts the sine, which stops deck A
        d->rig.engine.play(AudioEngine::deckA);
    }

    const auto whole = big.rig.render(1024);
    const auto pieces = reference.rig.renderJoined(1024, {512});

    EXPECT_GT(whole.getMagnitude(0, 512, 512), 0.3f);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 1024; ++j)
            ASSERT_EQ(whole.getSample(k, j), pieces.getSample(k, j)) << "channel " << k << ", sample " << j;
}

TEST(AudioEngineMix, DeviceRestartKeepsTheLoadedTracksPlaying)
{
    ConstantDecks decks;
    auto& e = decks.rig.engine;
    e.crossfader.store(0.0f);
    decks.settled();

    e.release();
    e.prepare(256, 48000.0);
    decks.rig.render(256);
    const auto out = decks.rig.render(256);

    EXPECT_TRUE(e.getStatus(AudioEngine::deckA).loaded.load());
    EXPECT_TRUE(e.getStatus(AudioEngine::deckA).playing.load());
    EXPECT_NE(e.getDeck(AudioEngine::deckA).getTrack(), nullptr);
    EXPECT_NEAR(out.getSample(0, 100), 0.25f, 1e-6f);
}
