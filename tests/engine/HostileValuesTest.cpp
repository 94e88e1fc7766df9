#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using mv::AudioEngine;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kHostileBlocks = 16; // about a fifth of a second
constexpr int kRecoveryBlocks = 32;
constexpr int kSettleBlocks = 16; // the filters forget what came before the restart
// Deck A restarts just before a beat, so deck B's quantised start waits only a few blocks.
constexpr double kRestartSecondsA = 1.95;
constexpr double kRestartSecondsB = 2.0;

// Both decks playing tones, deck A by varispeed on a track at the device rate and deck B in key
// lock on a 48 kHz track, quantised against deck A as the master. The limiter is off, so every
// output sample is the plain sum of what the decks play.
struct TwoDecks
{
    // The tracks are only read, so every rig shares one pair.
    TwoDecks(mv::TrackBuffer::Ptr trackA, mv::TrackBuffer::Ptr trackB) : rig(kBlock, kRate, 4)
    {
        auto& e = rig.engine;
        e.limiterEnabled.store(false);
        e.controls[AudioEngine::deckB].keyLock.store(true);
        rig.load(AudioEngine::deckA, std::move(trackA));
        rig.load(AudioEngine::deckB, std::move(trackB));
        rig.render(kBlock);
        e.play(AudioEngine::deckA);
        e.play(AudioEngine::deckB);
        rig.renderJoined(4 * kBlock, {kBlock});
    }

    // What a user does to get a deck going again: parameters back to normal, loop and grid
    // override off, both decks restarted from the same place.
    void restart()
    {
        auto& e = rig.engine;

        for (auto deck : {AudioEngine::deckA, AudioEngine::deckB})
        {
            auto& c = e.controls[(size_t)deck];
            c.tempo.store(1.0);
            c.phaseCorrection.store(1.0);
            e.pause(deck);
            e.exitLoop(deck);
            e.resetGridOffset(deck);
            e.seek(deck, deck == AudioEngine::deckA ? kRestartSecondsA : kRestartSecondsB);
        }

        rig.render(kBlock);
        e.play(AudioEngine::deckA);
        e.play(AudioEngine::deckB);
    }

    // A fifth of a second with a cue, a quantised cue play and a hot cue asked for halfway:
    // they go through the grid and the master clock.
    void playOn(const std::function<void(const juce::AudioBuffer<float>&, int block)>& check = {})
    {
        auto& e = rig.engine;

        for (int block = 0; block < kHostileBlocks; ++block)
        {
            if (block == kHostileBlocks / 2)
            {
                e.cue(AudioEngine::deckB);
                e.cuePlay(AudioEngine::deckB);
                e.setHotCue(AudioEngine::deckA, 0);
            }

            const auto out = rig.render(kBlock);

            if (check)
                check(out, block);
        }
    }

    mv::test::OfflineEngine rig;
};

bool allFinite(const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(c, i)))
                return false;

    return true;
}

using Apply = std::function<void(AudioEngine&, AudioEngine::DeckId, double)>;

struct Entry
{
    const char* name;
    Apply apply;
};
} // namespace

TEST(HostileValues, DecksSurviveThemAndPlayNormallyAgain)
{
    // The largest doubles (+-1.8e308) stay finite themselves but overflow as soon as they are
    // scaled or summed.
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double huge = std::numeric_limits<double>::max();
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, huge, -huge};

    const Entry entries[] = {
        {"tempo",
         [](AudioEngine& e, AudioEngine::DeckId d, double v) { e.controls[(size_t)d].tempo.store(v); }},
        {"phase correction", [](AudioEngine& e, AudioEngine::DeckId d, double v)
         { e.controls[(size_t)d].phaseCorrection.store(v); }},
        {"nudge there and back",
         [](AudioEngine& e, AudioEngine::DeckId d, double v)
         {
             e.nudge(d, v);
             e.nudge(d, -v);
         }},
        {"nudge", [](AudioEngine& e, AudioEngine::DeckId d, double v) { e.nudge(d, v); }},
        {"seek", [](AudioEngine& e, AudioEngine::DeckId d, double v) { e.seek(d, v); }},
        {"beat loop", [](AudioEngine& e, AudioEngine::DeckId d, double v) { e.setBeatLoop(d, v); }},
        {"grid offset", [](AudioEngine& e, AudioEngine::DeckId d, double v) { e.setGridOffset(d, v); }},
    };

    const auto trackA = mv::test::makeSineTrack(kRate, 4.0, 330.0, 0.4f, 120.0);
    const auto trackB = mv::test::makeSineTrack(48000.0, 4.0, 550.0, 0.4f, 124.0, 0.1);

    // The same decks restarted the same way without ever seeing a hostile value.
    TwoDecks reference(trackA, trackB);
    reference.playOn();
    reference.restart();
    const auto expected = reference.rig.renderJoined(kRecoveryBlocks * kBlock, {kBlock});
    ASSERT_GT(expected.getMagnitude(0, kSettleBlocks * kBlock, (kRecoveryBlocks - kSettleBlocks) * kBlock),
              0.4f);

    for (const auto& entry : entries)
    {
        for (const double value : values)
        {
            SCOPED_TRACE(testing::Message() << entry.name << " " << value);
            TwoDecks decks(trackA, trackB);
            auto& e = decks.rig.engine;

            for (auto deck : {AudioEngine::deckA, AudioEngine::deckB})
                entry.apply(e, deck, value);

            bool finite = true;
            float loudest = 0.0f;
            decks.playOn(
                [&](const juce::AudioBuffer<float>& out, int)
                {
                    finite = finite && allFinite(out);
                    for (int c = 0; c < out.getNumChannels(); ++c)
                        loudest = std::max(loudest, out.getMagnitude(c, 0, out.getNumSamples()));
                });
            ASSERT_TRUE(finite);
            EXPECT_LE(loudest, 1.0f) << "two tones of 0.4 at the crossfader's centre";

            for (auto deck : {AudioEngine::deckA, AudioEngine::deckB})
            {
                const auto& s = e.getStatus(deck);
                EXPECT_TRUE(std::isfinite(s.positionSeconds.load()));
                EXPECT_TRUE(std::isfinite(s.progress.load()));
                EXPECT_TRUE(std::isfinite(s.effectiveBpm.load()));
                EXPECT_TRUE(std::isfinite(s.gridOffset.load()));
                EXPECT_TRUE(std::isfinite(s.loopStartSeconds.load()));
                EXPECT_TRUE(std::isfinite(s.loopEndSeconds.load()));
                EXPECT_TRUE(std::isfinite(s.hotCueSeconds[0].load()));
                EXPECT_TRUE(std::isfinite(e.controls[(size_t)deck].gridOffset.load()));
            }

            decks.restart();
            const auto out = decks.rig.renderJoined(kRecoveryBlocks * kBlock, {kBlock});
            ASSERT_TRUE(allFinite(out));

            // Once the filters have settled after the restart, the decks play exactly what
            // decks that never saw the value play.
            const int settled = kSettleBlocks * kBlock;
            float worst = 0.0f;
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = settled; i < out.getNumSamples(); ++i)
                    worst = std::max(worst, std::abs(out.getSample(c, i) - expected.getSample(c, i)));
            EXPECT_LE(worst, 1e-5f);
        }
    }
}

TEST(HostileValues, LevelsAndManualTempoThatAreNotUsableNeverReachTheMix)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};

    using SetLevel = std::function<void(AudioEngine&, float)>;
    const std::pair<const char*, SetLevel> levels[] = {
        {"trim", [](AudioEngine& e, float v) { e.controls[0].gain.store(v), e.controls[1].gain.store(v); }},
        {"auto gain",
         [](AudioEngine& e, float v) { e.controls[0].autoGain.store(v), e.controls[1].autoGain.store(v); }},
        {"fader",
         [](AudioEngine& e, float v) { e.controls[0].volume.store(v), e.controls[1].volume.store(v); }},
        {"crossfader", [](AudioEngine& e, float v) { e.crossfader.store(v); }},
        {"master", [](AudioEngine& e, float v) { e.masterVolume.store(v); }},
        {"cue level", [](AudioEngine& e, float v) { e.cueLevel.store(v); }},
        {"cue mix", [](AudioEngine& e, float v) { e.cueMix.store(v); }},
        {"manual tempo",
         [](AudioEngine& e, float v) { e.controls[0].manualBpm.store(v), e.controls[1].manualBpm.store(v); }},
    };

    const auto backToNormal = [](AudioEngine& e)
    {
        for (auto& c : e.controls)
        {
            c.gain.store(1.0f);
            c.autoGain.store(1.0f);
            c.volume.store(1.0f);
            c.manualBpm.store(0.0);
            c.pfl.store(true);
        }
        e.crossfader.store(0.5f);
        e.masterVolume.store(1.0f);
        e.cueLevel.store(1.0f);
        e.cueMix.store(0.0f);
    };

    const auto trackA = mv::test::makeSineTrack(kRate, 4.0, 330.0, 0.4f, 120.0);
    const auto trackB = mv::test::makeSineTrack(48000.0, 4.0, 550.0, 0.4f, 124.0, 0.1);

    TwoDecks reference(trackA, trackB);
    backToNormal(reference.rig.engine);
    reference.rig.engine.limiterEnabled.store(true);
    reference.playOn();
    reference.restart();
    const auto expected = reference.rig.renderJoined(kRecoveryBlocks * kBlock, {kBlock});

    for (const auto& [name, set] : levels)
    {
        for (const float value : values)
        {
            SCOPED_TRACE(testing::Message() << name << " " << value);
            TwoDecks decks(trackA, trackB);
            auto& e = decks.rig.engine;
            e.limiterEnabled.store(true);
            backToNormal(e);
            set(e, value);

            bool finite = true;
            decks.playOn([&](const juce::AudioBuffer<float>& out, int)
                         { finite = finite && allFinite(out); });
            ASSERT_TRUE(finite);
            EXPECT_TRUE(std::isfinite(e.getStatus(AudioEngine::deckA).effectiveBpm.load()));

            // The limiters never saw anything they could not recover from.
            backToNormal(e);
            decks.restart();
            const auto out = decks.rig.renderJoined(kRecoveryBlocks * kBlock, {kBlock});
            ASSERT_TRUE(allFinite(out));

            float worst = 0.0f;
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = kSettleBlocks * kBlock; i < out.getNumSamples(); ++i)
                    worst = std::max(worst, std::abs(out.getSample(c, i) - expected.getSample(c, i)));
            EXPECT_LE(worst, 1e-5f);
        }
    }
}
