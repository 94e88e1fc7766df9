#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using mv::AudioEngine;
using mv::test::OfflineEngine;

namespace
{
constexpr double kRate = 44100.0;

// Both decks playing tones (A 0.25 at 330 Hz, B 0.5 at 550 Hz) with the limiter off, next to a
// lone deck for each that plays the same through the same signal chain: every output sample
// is a plain sum of what those decks play times the mix gains.
struct ToneDecks
{
    explicit ToneDecks(int outputs = 4) : rig(512, kRate, outputs)
    {
        rig.engine.limiterEnabled.store(false);

        for (auto& c : rig.engine.controls)
            c.quantise.store(false);

        const std::array<mv::TrackBuffer::Ptr, 2> tracks{mv::test::makeSineTrack(kRate, 30.0, 330.0, 0.25f),
                                                         mv::test::makeSineTrack(kRate, 30.0, 550.0, 0.5f)};

        for (auto deck : {AudioEngine::deckA, AudioEngine::deckB})
        {
            rig.load(deck, tracks[(size_t)deck]);
            rig.engine.play(deck);

            auto& alone = lone[(size_t)deck];
            alone.controls.quantise.store(false);
            alone.load(tracks[(size_t)deck]);
            alone.send(mv::DeckCommand::play);
        }
    }

    // One block of the engine, and of the lone decks beside it.
    juce::AudioBuffer<float> render(int n)
    {
        for (size_t d = 0; d < lone.size(); ++d)
            heard[d] = lone[d].render(n);

        return rig.render(n);
    }

    // Renders one block to take up gain changes and returns the next, settled one.
    juce::AudioBuffer<float> settled()
    {
        render(512);
        return render(512);
    }

    // What deck A or B played in the last block, on either channel (the tracks are the same on both).
    float deck(AudioEngine::DeckId d, int sample) const { return heard[(size_t)d].getSample(0, sample); }

    OfflineEngine rig;
    std::array<mv::test::DeckRig, 2> lone;
    std::array<juce::AudioBuffer<float>, 2> heard;
};

constexpr auto A = AudioEngine::deckA;
constexpr auto B = AudioEngine::deckB;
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
        SCOPED_TRACE(testing::Message() << "crossfader " << c.position);
        ToneDecks decks;
        decks.rig.engine.crossfader.store(c.position);
        const auto out = decks.settled();
        ASSERT_GT(decks.heard[A].getMagnitude(0, 512), 0.2f);

        for (int k : {0, 1})
            for (int j = 0; j < 512; ++j)
                ASSERT_NEAR(out.getSample(k, j), c.gainA * decks.deck(A, j) + c.gainB * decks.deck(B, j),
                            1e-6f)
                    << "channel " << k << ", sample " << j;

        EXPECT_EQ(out.getMagnitude(2, 0, 512), 0.0f) << "no deck is pre-listened";
    }
}

TEST(AudioEngineMix, FaderMoveRampsOverOneBlock)
{
    ToneDecks decks;
    decks.rig.engine.crossfader.store(0.0f);
    decks.settled();

    decks.rig.engine.controls[A].volume.store(0.0f);
    const auto ramp = decks.render(512);

    for (int j = 0; j < 512; ++j)
        ASSERT_NEAR(ramp.getSample(0, j), decks.deck(A, j) * (1.0f - (float)j / 512.0f), 1e-6f) << j;

    EXPECT_EQ(decks.render(512).getMagnitude(0, 512), 0.0f);
}

TEST(AudioEngineMix, CueMixBlendsPreListenedDecksWithTheMaster)
{
    // Master = deck B only (crossfader right); deck A pre-listened.
    for (float mix : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(testing::Message() << "cue mix " << mix);
        ToneDecks decks;
        auto& e = decks.rig.engine;
        e.crossfader.store(1.0f);
        e.controls[A].pfl.store(true);
        e.cueMix.store(mix);
        e.cueLevel.store(0.8f);
        const auto out = decks.settled();

        for (int j = 0; j < 512; ++j)
        {
            ASSERT_NEAR(out.getSample(0, j), decks.deck(B, j), 1e-6f) << j;
            for (int k : {2, 3})
                ASSERT_NEAR(out.getSample(k, j),
                            0.8f * ((1.0f - mix) * decks.deck(A, j) + mix * decks.deck(B, j)), 1e-6f)
                    << "channel " << k << ", sample " << j;
        }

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
        mv::test::DeckRig alone; // the same deck on its own, for what it plays
        alone.controls.quantise.store(false);
        alone.load(sine);
        alone.send(mv::DeckCommand::play);
        alone.render(512);
        const auto played = alone.renderJoined(44100, {512});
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
                    ASSERT_NEAR(out.getSample(k, j), played.getSample(k % 2, j), 1e-6f) << j;
            }
        }
    }
}

TEST(AudioEngineMix, DevicesWithFewerThanFourOutputsGetNoCueBus)
{
    for (int outputs : {2, 1})
    {
        ToneDecks decks(outputs);
        auto& e = decks.rig.engine;
        e.controls[A].pfl.store(true);
        e.crossfader.store(0.0f);
        const auto out = decks.settled();

        EXPECT_FALSE(e.cueOutputsAvailable.load()) << outputs;
        ASSERT_EQ(out.getNumChannels(), outputs);
        for (int k = 0; k < outputs; ++k)
            for (int j = 0; j < 512; ++j)
                ASSERT_NEAR(out.getSample(k, j), decks.deck(A, j), 1e-6f)
                    << outputs << " outputs, channel " << k << ", sample " << j;
    }

    ToneDecks four(4);
    four.settled();
    EXPECT_TRUE(four.rig.engine.cueOutputsAvailable.load());
}

TEST(AudioEngineMix, DeviceBlockLargerThanPreparedIsRenderedWhole)
{
    ToneDecks big, reference;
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
    ToneDecks decks;
    auto& e = decks.rig.engine;
    e.crossfader.store(0.0f);
    decks.settled();
    const double positionBefore = e.getDeck(A).getPositionFrames();

    e.release();
    e.prepare(256, 48000.0);
    // The lone deck goes through the same restart: it tells what the restarted deck A plays.
    decks.lone[A].deck.release();
    decks.lone[A].deck.prepare({48000.0, 256, 2});
    decks.render(256);
    const auto out = decks.render(256);

    EXPECT_TRUE(e.getStatus(A).loaded.load());
    EXPECT_TRUE(e.getStatus(A).playing.load());
    EXPECT_NE(e.getDeck(A).getTrack(), nullptr);
    EXPECT_NEAR(e.getDeck(A).getPositionFrames(), positionBefore + 512.0 * kRate / 48000.0, 1e-9);
    EXPECT_GT(decks.heard[A].getMagnitude(0, 256), 0.2f);
    for (int j = 0; j < 256; ++j)
        ASSERT_NEAR(out.getSample(0, j), decks.deck(A, j), 1e-6f) << j;
}

TEST(AudioEngineMix, MasterVolumeScalesTheMasterBusOnly)
{
    // Deck A pre-listened with cue mix 0: the cue bus carries deck A alone, whatever the master.
    for (float volume : {0.0f, 0.5f, 1.25f})
    {
        SCOPED_TRACE(testing::Message() << "master volume " << volume);
        ToneDecks decks;
        auto& e = decks.rig.engine;
        e.controls[A].pfl.store(true);
        e.masterVolume.store(volume);
        const auto out = decks.settled();
        constexpr float centre = 0.70710678f;

        for (int j = 0; j < 512; ++j)
        {
            ASSERT_NEAR(out.getSample(0, j), volume * centre * (decks.deck(A, j) + decks.deck(B, j)), 1e-6f)
                << j;
            ASSERT_NEAR(out.getSample(2, j), decks.deck(A, j), 1e-6f) << j;
        }
    }
}

TEST(AudioEngineMix, RenderBeforePrepareIsSilent)
{
    mv::test::initialiseJuceForTests();
    AudioEngine engine;
    engine.controls[A].quantise.store(false);
    engine.getDeck(A).trackQueue.push(mv::test::makeSineTrack(kRate, 1.0, 440.0, 0.5f));
    engine.play(A);

    juce::AudioBuffer<float> out(4, 512);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill(out.getWritePointer(c), 0.75f, 512);
    engine.renderBlock(juce::AudioSourceChannelInfo(&out, 0, 512));

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out.getMagnitude(c, 0, 512), 0.0f) << c;
}

TEST(AudioEngineMix, LimitersHoldTheirThresholdAndReleaseOnABurst)
{
    // Deck A alone on both buses: a 1 kHz tone at -20 dBFS with a +10 dBFS burst after one
    // second. The framework's limiter adds a fixed makeup of 3.75 dB plus the 0.3 dB of its
    // threshold, compresses by 4:1 above -10 dB and catches the burst's onset with a second stage
    // at the threshold, whose release lets the level back up within a few milliseconds.
    constexpr int kBurstStart = 44100;
    constexpr int kBurstFrames = 22050;
    constexpr float kQuiet = 0.1f, kLoud = 3.16f;
    const auto track = mv::test::makeTrack(
        kRate, 3 * 44100, 120.0, 0.0,
        [](int i)
        {
            const bool loud = i >= kBurstStart && i < kBurstStart + kBurstFrames;
            return (loud ? kLoud : kQuiet) *
                   (float)std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / kRate);
        });

    OfflineEngine rig(512, kRate, 4);
    auto& e = rig.engine;
    e.crossfader.store(0.0f);
    e.controls[A].quantise.store(false);
    e.controls[A].pfl.store(true);
    rig.load(A, track);
    rig.render(512);
    e.play(A);
    const auto out = rig.renderJoined(kBurstStart + kBurstFrames, {512});

    constexpr float kMakeupGain = 1.59242f; // 10^((3.75 + 0.3) / 20)
    constexpr int kPeriod = 44;             // samples per cycle of the tone, about
    const auto peakAt = [&out](int channel, int from) { return out.getMagnitude(channel, from, kPeriod); };

    for (int channel : {0, 2})
    {
        SCOPED_TRACE(channel == 0 ? "master" : "cue");
        EXPECT_NEAR(out.getMagnitude(channel, kBurstStart - 4410, 4410), kQuiet * kMakeupGain, 0.002f);

        const float steady = out.getMagnitude(channel, kBurstStart + kBurstFrames - 4410, 4410);
        EXPECT_GT(steady, 0.85f);
        EXPECT_LE(out.getMagnitude(channel, kBurstStart, kBurstFrames), 1.0f);

        // The onset dips below the steady level and recovers within 0.5 dB after 3 ... 8 ms.
        const float withinHalfDb = steady * 0.944f;
        int recovered = -1;
        for (int i = kBurstStart + kPeriod; i < kBurstStart + 4410; i += kPeriod)
            if (peakAt(channel, i) >= withinHalfDb && peakAt(channel, i + kPeriod) >= withinHalfDb)
            {
                recovered = i - kBurstStart;
                break;
            }
        EXPECT_LT(peakAt(channel, kBurstStart + kPeriod), steady * 0.84f) << "no dip at the onset";
        EXPECT_GE(recovered, 3 * 44) << "released too fast";
        EXPECT_LE(recovered, 8 * 44) << "released too slowly";
    }
}

TEST(AudioEngineMix, RenderFlushesDenormalsAndRestoresTheCallersMode)
{
    // A track of denormal samples: with denormals flushed inside the render, nothing of it reaches
    // the outputs. The device's thread gets its own floating-point mode back afterwards.
    OfflineEngine rig(512, kRate, 2);
    rig.engine.limiterEnabled.store(false);
    rig.engine.crossfader.store(0.0f);
    rig.engine.controls[A].quantise.store(false);
    rig.load(A, mv::test::makeConstantTrack(kRate, 1.0, std::numeric_limits<float>::denorm_min() * 1000.0f));
    rig.render(512);
    rig.engine.play(A);

    const auto out = rig.renderJoined(4096, {512});
    EXPECT_TRUE(rig.engine.getStatus(A).playing.load());
    EXPECT_EQ(out.getMagnitude(0, 0, 4096), 0.0f);

    volatile float smallest = std::numeric_limits<float>::denorm_min();
    EXPECT_NE(smallest * 2.0f, 0.0f);
}
