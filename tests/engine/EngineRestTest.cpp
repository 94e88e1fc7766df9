// The engine at rest: with nothing to play and every tail died away it skips the decks' signal
// steps, the mix and the limiters and writes exact silence, and what it plays afterwards is what
// it would have played without resting.

#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using mv::AudioEngine;
using mv::test::OfflineEngine;

namespace
{
constexpr AudioEngine::DeckId A = AudioEngine::deckA;
constexpr AudioEngine::DeckId B = AudioEngine::deckB;
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

int blocksFor(double seconds)
{
    return (int)std::ceil(seconds * kRate / kBlock);
}

// Loud enough, with the trim up, to push both limiters into gain reduction.
mv::TrackBuffer::Ptr makeLoudMusic(double bpm, double hz)
{
    const double framesPerBeat = 60.0 / bpm * kRate;
    return mv::test::makeTrack(kRate, (int)(30.0 * kRate), bpm, 0.0,
                               [=](int i)
                               {
                                   const float click = std::fmod(i, framesPerBeat) < 300.0 ? 0.7f : 0.0f;
                                   return click + 0.6f * (float)std::sin(juce::MathConstants<double>::twoPi *
                                                                         hz * i / kRate);
                               });
}

struct Run
{
    juce::AudioBuffer<float> output{4, 0};
    std::vector<bool> resting; // per block
    int restingBlocks() const { return (int)std::count(resting.begin(), resting.end(), true); }
};

// Renders `blocks` blocks, calling `at` before each with the block's index, and joins them.
Run renderBlocks(OfflineEngine& rig, int blocks, const std::function<void(int)>& at)
{
    Run run;
    run.output.setSize(4, blocks * kBlock);

    for (int b = 0; b < blocks; ++b)
    {
        at(b);
        const auto out = rig.render(kBlock);

        for (int k = 0; k < 4; ++k)
            run.output.copyFrom(k, b * kBlock, out, k, 0, kBlock);

        run.resting.push_back(rig.engine.resting.load());
    }

    return run;
}

// Both decks play loud with EQ, filter, key lock and an echo, stop and ring out. EQ and filter
// move in the first block of rest, the gains once the engine rests again, and both decks play
// again as soon as the gains' ramps are over: any
// state that rest left short of where processing silence would have taken it is heard then.
// The run with rest finds its blocks (schedule members < 0) and the run without it repeats them.
struct Schedule
{
    int firstPlay = 2;
    int stop = 2 + blocksFor(2.0);
    int knobs = -1, gainKnobs = -1, secondPlay = -1, end = -1;
};

Run renderPlayStopPlay(bool restAllowed, Schedule& at)
{
    OfflineEngine rig(kBlock, kRate, 4);
    auto& e = rig.engine;
    e.restAllowed.store(restAllowed);

    rig.load(A, makeLoudMusic(124.0, 110.0));
    rig.load(B, makeLoudMusic(124.0, 330.0));
    e.masterVolume.store(1.25f);
    e.controls[B].pfl.store(true);
    e.cueMix.store(0.5f);

    auto& a = e.controls[A];
    a.gain.store(1.5f);
    a.eqLowDb.store(6.0f);
    a.filter.store(-0.3f);
    a.fxEnabled.store(true);
    a.fxAmount[mv::FxRack::echoEffect].store(0.5f);

    auto& deckB = e.controls[B];
    deckB.keyLock.store(true);
    deckB.tempo.store(1.03);
    deckB.filter.store(0.4f);
    deckB.eqHighDb.store(-12.0f);
    e.timerCallback();

    const int longest = at.stop + blocksFor(AudioEngine::kRestSettleSeconds + 10.0);
    Run run;
    run.output.setSize(4, longest * kBlock);

    for (int b = 0; at.end < 0 || b < at.end; ++b)
    {
        if (b >= longest)
        {
            ADD_FAILURE() << "no rest after the stop";
            break;
        }

        if (b == at.firstPlay || b == at.secondPlay)
        {
            e.play(A);
            e.play(B);
        }
        else if (b == at.stop)
        {
            e.pause(A);
            e.pause(B);
            e.controls[A].fxAmount[mv::FxRack::echoEffect].store(0.0f);
        }
        else if (at.knobs < 0 && b > at.stop && run.resting.back())
        {
            at.knobs = b;
            at.gainKnobs = b + blocksFor(0.1);
            at.secondPlay = at.gainKnobs + blocksFor(0.1);
            at.end = at.secondPlay + blocksFor(1.0);
        }

        if (b == at.knobs)
        {
            e.controls[A].eqMidDb.store(-20.0f);
            e.controls[A].filter.store(0.1f);
            e.timerCallback();
        }
        else if (b == at.gainKnobs)
        {
            e.controls[A].gain.store(1.2f);
            e.controls[B].gain.store(1.2f);
        }

        const auto out = rig.render(kBlock);

        for (int k = 0; k < 4; ++k)
            run.output.copyFrom(k, b * kBlock, out, k, 0, kBlock);

        run.resting.push_back(e.resting.load());
    }

    run.output.setSize(4, (int)run.resting.size() * kBlock, true);
    return run;
}

TEST(EngineRest, PlayingAfterRestSoundsExactlyAsWithoutIt)
{
    Schedule schedule;
    const auto rested = renderPlayStopPlay(true, schedule);
    ASSERT_GT(schedule.end, 0);
    const auto reference = renderPlayStopPlay(false, schedule);
    ASSERT_EQ(rested.resting.size(), reference.resting.size());

    // Rested after the stop, again once the knobs' ramps were over, and woke to play.
    const auto restedAt = [&](int b) { return (bool)rested.resting[(size_t)b]; };
    EXPECT_FALSE(restedAt(schedule.stop));
    EXPECT_TRUE(restedAt(schedule.knobs - 1));
    EXPECT_FALSE(restedAt(schedule.knobs));
    EXPECT_TRUE(restedAt(schedule.gainKnobs - 1));
    EXPECT_FALSE(restedAt(schedule.gainKnobs));
    EXPECT_TRUE(restedAt(schedule.secondPlay - 1));
    EXPECT_FALSE(restedAt(schedule.secondPlay));
    EXPECT_EQ(reference.restingBlocks(), 0);
    // Loud again at once, so that the limiters work from their first sample on.
    ASSERT_GT(reference.output.getMagnitude(0, schedule.secondPlay * kBlock, kBlock / 8), 0.6f);

    int differing = 0, first = -1;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < reference.output.getNumSamples(); ++j)
            if (rested.output.getSample(k, j) != reference.output.getSample(k, j))
            {
                ++differing;
                if (first < 0 || j < first)
                    first = j;
            }

    EXPECT_EQ(differing, 0) << "first at sample " << first << " (block " << first / kBlock << ")";
}

// Deck A plays a track `level` times as loud as makeLoudMusic and stops; deck B starts in the
// first block of rest. The run without rest repeats the run with it (at.firstRest found there).
struct StopThenPlay
{
    int stop = blocksFor(1.0);
    int firstRest = -1, end = -1;
};

Run renderStopThenPlay(bool restAllowed, float level, StopThenPlay& at)
{
    OfflineEngine rig(kBlock, kRate, 4);
    auto& e = rig.engine;
    e.restAllowed.store(restAllowed);

    const auto music = makeLoudMusic(124.0, 110.0);
    rig.load(A, mv::test::makeTrack(kRate, music->getNumFrames(), 124.0, 0.0,
                                    [&](int i) { return level * music->audio.getSample(0, i); }));
    rig.load(B, makeLoudMusic(124.0, 330.0));
    e.masterVolume.store(1.25f);
    e.cueMix.store(0.5f);

    for (auto deck : {A, B})
    {
        auto& c = e.controls[deck];
        c.pfl.store(true);
        // Trim and auto gain at their tops.
        c.gain.store(1.5f);
        c.autoGain.store(4.0f);
        c.autoGainEnabled.store(true);
        // A low-pass at the top of the sweep: the deck's own filters have forgotten the stop within
        // milliseconds, so rest comes as early as the settling time allows.
        c.filter.store(-0.01f);
    }

    Run run;
    run.output.setSize(4, (at.stop + blocksFor(AudioEngine::kRestSettleSeconds + 5.0)) * kBlock);

    for (int b = 0; at.end < 0 || b < at.end; ++b)
    {
        if ((b + 1) * kBlock > run.output.getNumSamples())
        {
            ADD_FAILURE() << "no rest after the stop";
            break;
        }

        if (b == 0)
            e.play(A);
        else if (b == at.stop)
            e.pause(A);
        else if (at.firstRest < 0 && b > at.stop && run.resting.back())
        {
            at.firstRest = b;
            at.end = b + blocksFor(0.5);
        }

        if (b == at.firstRest)
            e.play(B);

        const auto out = rig.render(kBlock);
        for (int k = 0; k < 4; ++k)
            run.output.copyFrom(k, b * kBlock, out, k, 0, kBlock);
        run.resting.push_back(e.resting.load());
    }

    run.output.setSize(4, (int)run.resting.size() * kBlock, true);
    return run;
}

// What the settling time is for. Silence does not clear the limiters' envelopes: they fall from
// the loudest moment before a stop only while the limiters run, at their release, and rest
// freezes them. Music that starts at the end of a rest that came too early is pressed down by what
// was frozen; after the settling time nothing of it is left that the music could show, from an
// ordinary loud stop (which needs 0.6 s) or from one at 7e36 (3.2 s), about the loudest a deck
// plays without overflowing.
TEST(EngineRest, MusicRightAfterRestFindsTheLimitersAsIfTheyHadRunOn)
{
    for (const float level : {1.0f, 1.0e36f})
    {
        SCOPED_TRACE(level);
        StopThenPlay schedule;
        const auto rested = renderStopThenPlay(true, level, schedule);
        ASSERT_GT(schedule.firstRest, 0);
        const auto reference = renderStopThenPlay(false, level, schedule);
        ASSERT_EQ(rested.resting.size(), reference.resting.size());

        const int play = schedule.firstRest * kBlock;
        ASSERT_GT(reference.output.getMagnitude(0, play, kBlock), 0.6f)
            << "rest came while the limiters still pressed the output down";

        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < reference.output.getNumSamples(); ++j)
                ASSERT_EQ(rested.output.getSample(k, j), reference.output.getSample(k, j))
                    << "output " << k << ", " << (j - play) << " samples after deck B started";
    }
}

TEST(EngineRest, ComesOnceTheOutputHasBeenSilentForTheSettlingTime)
{
    OfflineEngine rig(kBlock, kRate, 4);
    auto& e = rig.engine;
    const int stop = blocksFor(1.0);
    const int settleBlocks = blocksFor(AudioEngine::kRestSettleSeconds);
    const int blocks = stop + settleBlocks + blocksFor(1.0);

    const auto run = renderBlocks(rig, blocks,
                                  [&](int b)
                                  {
                                      if (b == 0)
                                          rig.load(A, makeLoudMusic(124.0, 110.0));
                                      else if (b == 1)
                                      {
                                          e.controls[A].gain.store(1.5f);
                                          e.controls[A].filter.store(0.6f);
                                          e.play(A);
                                      }
                                      else if (b == stop)
                                          e.pause(A);
                                  });

    int lastSoundingBlock = -1;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < run.output.getNumSamples(); ++j)
            if (run.output.getSample(k, j) != 0.0f)
                lastSoundingBlock = std::max(lastSoundingBlock, j / kBlock);

    // The pause stops the read at once; the filters and the limiters ring on a little.
    ASSERT_GE(lastSoundingBlock, stop);
    const int restBegins = lastSoundingBlock + 1 + settleBlocks;
    ASSERT_LT(restBegins, blocks);

    // A track loaded on a deck that has not sounded yet leaves nothing to wait for.
    EXPECT_TRUE(run.resting[0]);

    for (int b = 1; b < blocks; ++b)
        ASSERT_EQ(run.resting[(size_t)b], b >= restBegins) << "block " << b << ", rest due at " << restBegins;

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(run.output.getMagnitude(k, restBegins * kBlock, (blocks - restBegins) * kBlock), 0.0f);

    // At rest the deck still answers and tells the displays where it is.
    e.seek(A, 3.0);
    rig.render(kBlock);
    EXPECT_TRUE(e.resting.load());
    EXPECT_DOUBLE_EQ(e.getStatus(A).positionSeconds.load(), 3.0);
    EXPECT_EQ(e.getStatus(A).level.load(), 0.0f);
}

TEST(EngineRest, APlayThatReachesTheTrackEndWithinOneBlockIsHeard)
{
    const auto render = [](bool restAllowed)
    {
        OfflineEngine rig(kBlock, kRate, 4);
        rig.engine.restAllowed.store(restAllowed);
        return renderBlocks(rig, 4,
                            [&](int b)
                            {
                                if (b == 0)
                                    rig.load(A, makeLoudMusic(124.0, 110.0));
                                else if (b == 2)
                                {
                                    rig.engine.seek(A, 30.0 - 200.0 / kRate);
                                    rig.engine.play(A);
                                }
                            });
    };

    const auto rested = render(true);
    const auto reference = render(false);
    EXPECT_TRUE(rested.resting[1]);
    ASSERT_GT(reference.output.getMagnitude(0, 2 * kBlock, kBlock), 0.1f);

    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < reference.output.getNumSamples(); ++j)
            ASSERT_EQ(rested.output.getSample(k, j), reference.output.getSample(k, j))
                << "output " << k << ", sample " << j;
}

TEST(EngineRest, NeverWhileSomethingCanStillSound)
{
    struct Case
    {
        const char* name;
        std::function<void(OfflineEngine&)> setUp;
    };

    mv::test::TempFolder temp;
    const std::vector<Case> cases{
        {"a deck playing with its fader down",
         [](OfflineEngine& r)
         {
             r.load(A, makeLoudMusic(124.0, 110.0));
             r.engine.controls[A].volume.store(0.0f);
             r.engine.play(A);
         }},
        {"an effect turned up on a stopped deck",
         [](OfflineEngine& r)
         {
             r.engine.controls[B].fxEnabled.store(true);
             r.engine.controls[B].fxAmount[mv::FxRack::gateEffect].store(0.5f);
         }},
        {"a recording running",
         [&temp](OfflineEngine& r) { ASSERT_TRUE(r.engine.recorder.start(temp.getChildFile("take.wav"))); }},
    };

    for (const auto& c : cases)
    {
        OfflineEngine rig(kBlock, kRate, 4);
        const auto run = renderBlocks(rig, blocksFor(AudioEngine::kRestSettleSeconds + 1.0),
                                      [&](int b)
                                      {
                                          if (b == 0)
                                              c.setUp(rig);
                                      });
        EXPECT_EQ(run.restingBlocks(), 0) << c.name;
        rig.engine.recorder.stop();
    }
}

} // namespace
