/*
 * Checks tempo and phase sync between two decks. The cases cover how the follower's tempo is
 * derived from the two BPMs, the phase-correction curve, and locking over 40 s of rendering. They
 * also cover the alignment seek when sync is switched on, clearing sync, master changes, automatic
 * master choice, and a master with no tempo. `TwoDecks` loads two constant tracks and starts both
 * playing. It measures the follower's beat phase against the master's in master beats.
 */
#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>

using mv::AudioEngine;
using mv::DeckCommand;
using mv::test::OfflineEngine;

namespace
{
constexpr double kRate = 44100.0;

double fraction(double x)
{
    // Fractional part in [0, 1), also for negatives: fraction(-0.25) is 0.75.
    return x - std::floor(x);
}

// Two playing decks at the given tempos, deck A the master, both seen by one rendered block.
struct TwoDecks
{
    TwoDecks(double masterBpm, double followerBpm, double followerStartSeconds = 0.0)
    {
        auto& e = rig.engine;
        // With automatic master off, the timer ticks in `run` leave deck A as the master.
        e.autoMaster.store(false);

        for (auto& c : e.controls)
            c.quantise.store(false);

        rig.load(AudioEngine::deckA, mv::test::makeConstantTrack(kRate, 120.0, 0.1f, masterBpm));
        rig.load(AudioEngine::deckB, mv::test::makeConstantTrack(kRate, 120.0, 0.1f, followerBpm));
        e.play(AudioEngine::deckA);
        e.play(AudioEngine::deckB);
        // The seek comes after play, so `followerStartSeconds` puts deck B off the master's phase.
        e.seek(AudioEngine::deckB, followerStartSeconds);
        rig.render(512);
    }

    // The follower's beat-phase error against the master, in master beats.
    double phaseError()
    {
        const auto& m = rig.engine.getStatus(AudioEngine::deckA);
        const auto& f = rig.engine.getStatus(AudioEngine::deckB);
        double scale = 1.0;
        // `syncRatio` supplies the scale that turns the follower's beats into master beats, so a
        // double-time follower can be compared.
        AudioEngine::syncRatio(m.effectiveBpm.load(), f.bpm.load(), &scale);
        // Beat phase is the fractional part of (position - gridOffset) * bpm / 60. At 128 bpm, 1.0
        // s and zero offset, that is 2.1333 beats, giving phase 0.1333.
        double h = fraction((m.positionSeconds.load() - m.gridOffset.load()) * m.bpm.load() / 60.0) -
                   fraction((f.positionSeconds.load() - f.gridOffset.load()) * f.bpm.load() / 60.0 / scale);
        // Wraps the difference into [-0.5, 0.5], so 0.9 reads as -0.1: the nearest beat, ahead or
        // behind.
        return h > 0.5 ? h - 1.0 : (h < -0.5 ? h + 1.0 : h);
    }

    // Renders `seconds` of audio with a timer tick every 33 ms; returns the largest phase error
    // seen at the ticks.
    double run(double seconds)
    {
        double worst = 0.0;
        // 20 s at 0.033 s per tick gives 606 ticks once truncated.
        const int ticks = (int)(seconds / 0.033);

        for (int t = 0; t < ticks; ++t)
        {
            // 1455 frames is 33 ms at 44.1 kHz, rendered as three blocks of 485.
            rig.renderJoined(1455, {485}); // 33 ms at 44.1 kHz
            rig.engine.timerCallback();
            worst = std::max(worst, std::abs(phaseError()));
        }

        return worst;
    }

    OfflineEngine rig;
};
} // namespace

TEST(Sync, RateLawFoldsTheTempoRatioByOctaves)
{
    struct Case
    {
        double masterBpm, followerBpm, expectedTempo;
    };

    // The follower's tempo is the BPM ratio folded by factors of two. 128/100 stays 1.28. 60/128 =
    // 0.46875 doubles to 0.9375. 200/100 and 174/87, both 2, fold to 1.0.
    for (const auto& c : {Case{128.0, 100.0, 1.28}, Case{60.0, 128.0, 0.9375}, Case{200.0, 100.0, 1.0},
                          Case{174.0, 87.0, 1.0}})
    {
        TwoDecks decks(c.masterBpm, c.followerBpm);
        decks.rig.engine.setSync(AudioEngine::deckB, AudioEngine::deckA, true);
        decks.rig.engine.updateSyncRates();

        EXPECT_DOUBLE_EQ(decks.rig.engine.controls[AudioEngine::deckB].tempo.load(), c.expectedTempo)
            << c.masterBpm << " / " << c.followerBpm;
        EXPECT_EQ(decks.rig.engine.controls[AudioEngine::deckA].tempo.load(), 1.0)
            << "the master is not touched";
    }
}

TEST(Sync, PhaseCorrectionHasADeadbandAndALimit)
{
    struct Case
    {
        double errorBeats, expected;
    };

    // Errors of 0.001 and -0.002 beats fall in the deadband and give 1.0; 0.01 gives 1.0035.
    // Errors of ±0.3 hit the limit at 1.006 and 0.994.
    for (const auto& c :
         {Case{0.001, 1.0}, Case{-0.002, 1.0}, Case{0.01, 1.0035}, Case{0.3, 1.006}, Case{-0.3, 0.994}})
        EXPECT_NEAR(AudioEngine::phaseCorrectionFor(c.errorBeats), c.expected, 1e-12) << c.errorBeats;
}

TEST(Sync, FollowerLocksToTheMastersBeatAndStaysLocked)
{
    struct Case
    {
        double masterBpm, followerBpm;
    };

    for (const auto& c : {Case{128.0, 126.0}, Case{174.0, 87.0}})
    {
        // A 0.37 s start puts the follower off the beat, so the lock has something to correct.
        TwoDecks decks(c.masterBpm, c.followerBpm, 0.37); // starts off the master's phase
        decks.rig.engine.setSync(AudioEngine::deckB, AudioEngine::deckA, true);

        decks.run(20.0);
        // The first run must end within the deadband. The second run checks that the worst error
        // over another 20 s also stays there.
        EXPECT_LE(std::abs(decks.phaseError()), AudioEngine::kPhaseDeadbandBeats)
            << c.masterBpm << " / " << c.followerBpm;
        EXPECT_LE(decks.run(20.0), AudioEngine::kPhaseDeadbandBeats) << c.masterBpm << " / " << c.followerBpm;
        // For 128/126 the follower plays at 128. For 174/87 it stays at double time and plays at
        // 87, half the master.
        EXPECT_NEAR(decks.rig.engine.getStatus(AudioEngine::deckB).effectiveBpm.load(),
                    c.masterBpm * (c.followerBpm * 2.0 == c.masterBpm ? 0.5 : 1.0), 1e-9);
    }
}

TEST(Sync, SwitchingSyncOnAlignsAPlayingDeckToTheMastersBar)
{
    struct Case
    {
        double masterBpm, followerBpm, followerBarSeconds;
    };

    // A double-time follower's bar is measured in the master's bars: half of its own.
    for (const auto& c : {Case{120.0, 120.0, 2.0}, Case{174.0, 87.0, 4 * 60.0 / 174.0}})
    {
        TwoDecks decks(c.masterBpm, c.followerBpm, 10.3);
        auto& e = decks.rig.engine;
        decks.rig.renderJoined(20 * 512, {512});

        const auto& m = e.getStatus(AudioEngine::deckA);
        const auto& f = e.getStatus(AudioEngine::deckB);
        // The master's position within a 4-beat bar counted from time zero, taken before sync is
        // switched on.
        const double masterPhase = fraction(m.positionSeconds.load() / (4 * 60.0 / c.masterBpm));
        const double followerPosition = f.positionSeconds.load();

        e.setSync(AudioEngine::deckB, AudioEngine::deckA, true);

        DeckCommand command;
        // On a playing deck, switching sync on queues an `alignSeek` whose value is a position in
        // seconds. Its bar phase matches the master's, and it lies within half a bar of where the
        // follower was.
        ASSERT_TRUE(e.controls[AudioEngine::deckB].uiCommands.pop(command));
        EXPECT_EQ(command.kind, DeckCommand::alignSeek);
        EXPECT_NEAR(fraction(command.value / c.followerBarSeconds), masterPhase, 1e-9);
        EXPECT_LE(std::abs(command.value - followerPosition), c.followerBarSeconds / 2.0 + 1e-9)
            << "the nearest such point";
    }
}

TEST(Sync, SwitchingSyncOnLeavesAStoppedDeckOnItsCue)
{
    TwoDecks decks(128.0, 126.0, 3.3);
    auto& e = decks.rig.engine;
    e.pause(AudioEngine::deckB);
    decks.rig.render(512);

    e.setSync(AudioEngine::deckB, AudioEngine::deckA, true);

    DeckCommand command;
    // A paused deck gets no alignment command, but it still records the master as its target.
    EXPECT_FALSE(e.controls[AudioEngine::deckB].uiCommands.pop(command));
    EXPECT_EQ(e.syncTarget[AudioEngine::deckB].load(), AudioEngine::deckA);
}

TEST(Sync, SyncOffRestoresThePhaseCorrection)
{
    TwoDecks decks(128.0, 126.0, 0.2);
    auto& e = decks.rig.engine;
    e.setSync(AudioEngine::deckB, AudioEngine::deckA, true);
    // A correction away from 1.0 makes the reset by sync-off observable.
    e.controls[AudioEngine::deckB].phaseCorrection.store(1.004);

    e.setSync(AudioEngine::deckB, AudioEngine::deckA, false);
    EXPECT_EQ(e.syncTarget[AudioEngine::deckB].load(), -1);
    EXPECT_EQ(e.controls[AudioEngine::deckB].phaseCorrection.load(), 1.0);
}

TEST(Sync, NewMasterTakesOverTheOldMastersFollowers)
{
    mv::test::OfflineEngine rig;
    auto& e = rig.engine;
    // Storing the target directly makes B a follower of A without the alignment `setSync` would
    // queue.
    e.syncTarget[AudioEngine::deckB].store(AudioEngine::deckA);
    e.controls[AudioEngine::deckB].phaseCorrection.store(1.003);

    e.setMaster(AudioEngine::deckA);
    EXPECT_EQ(e.controls[AudioEngine::deckB].phaseCorrection.load(), 1.003)
        << "the same master changes nothing";

    // Once B is master it can no longer follow A, so its target is cleared and its correction
    // reset to 1.0.
    e.setMaster(AudioEngine::deckB);
    EXPECT_EQ(e.masterDeck.load(), AudioEngine::deckB);
    EXPECT_EQ(e.syncTarget[AudioEngine::deckB].load(), -1);
    EXPECT_EQ(e.controls[AudioEngine::deckB].phaseCorrection.load(), 1.0);

    // The reverse case: A follows B, and making A the master clears A's own target.
    e.syncTarget[AudioEngine::deckA].store(AudioEngine::deckB);
    e.setMaster(AudioEngine::deckA);
    EXPECT_EQ(e.syncTarget[AudioEngine::deckA].load(), -1);
}

TEST(Sync, AutomaticMasterMovesToThePlayingDeck)
{
    for (bool autoMaster : {true, false})
    {
        TwoDecks decks(128.0, 126.0);
        auto& e = decks.rig.engine;
        e.autoMaster.store(autoMaster);
        e.syncTarget[AudioEngine::deckB].store(AudioEngine::deckA);
        // With master A paused, automatic master moves the master to the playing deck B and drops
        // B's sync to A. Without it, nothing changes.
        e.pause(AudioEngine::deckA);
        decks.rig.render(512);

        e.timerCallback();
        EXPECT_EQ(e.masterDeck.load(), autoMaster ? AudioEngine::deckB : AudioEngine::deckA);
        EXPECT_EQ(e.syncTarget[AudioEngine::deckB].load(), autoMaster ? -1 : (int)AudioEngine::deckA);
    }
}

TEST(Sync, MasterWithoutATempoIsFollowedButMovesNothing)
{
    // A master BPM of 0 leaves the follower's target set, queues no alignment jump, and leaves its
    // 1.02 tempo as it was.
    TwoDecks decks(0.0, 126.0, 1.1);
    auto& e = decks.rig.engine;
    e.controls[AudioEngine::deckB].tempo.store(1.02);

    e.setSync(AudioEngine::deckB, AudioEngine::deckA, true);
    e.updateSyncRates();

    DeckCommand command;
    EXPECT_FALSE(e.controls[AudioEngine::deckB].uiCommands.pop(command)) << "no alignment jump";
    EXPECT_EQ(e.syncTarget[AudioEngine::deckB].load(), AudioEngine::deckA);
    EXPECT_EQ(e.controls[AudioEngine::deckB].tempo.load(), 1.02);
}
