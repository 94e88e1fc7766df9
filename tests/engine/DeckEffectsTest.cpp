/*
 * Checks that the deck's effect rack drops its echo tail when switched back on or when a new track
 * arrives, and that the echo delay follows the playing tempo. Each test sets controls, loads a
 * track, renders one block, sends play, then renders joined 480-sample blocks.
 */
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0;

// A deck playing a click every beat at 120 BPM with a full echo (a repeat every 0.25 s).
struct EchoDeck
{
    mv::test::DeckRig rig{kRate, 480};

    EchoDeck()
    {
        // Unquantised, so play starts in the next block rather than waiting for a boundary.
        rig.controls.quantise = false;
        rig.controls.fxAmount[0] = 1.0f;
        rig.controls.fxEnabled = true;
        rig.load(mv::test::makeClickTrack(kRate, 10.0, 120.0));
        rig.render(480);
        rig.send(mv::DeckCommand::play);
        rig.renderJoined(48000, {480});
    }
};
} // namespace

TEST(DeckEffects, RackSwitchedBackOnStartsWithoutOldEcho)
{
    EchoDeck d;
    d.rig.send(mv::DeckCommand::pause);
    d.rig.controls.fxEnabled = false;
    d.rig.renderJoined(4800, {480});
    d.rig.controls.fxEnabled = true;
    const auto out = d.rig.renderJoined(48000, {480});
    // The deck is paused, so any sound here could only be echo left from before the rack was
    // switched off; exactly zero means none survived.
    EXPECT_EQ(out.getMagnitude(0, 0, out.getNumSamples()), 0.0f);
}

TEST(DeckEffects, NewTrackStartsWithoutOldEcho)
{
    EchoDeck d;
    d.rig.load(mv::test::makeConstantTrack(kRate, 1.0, 0.0f));
    const auto out = d.rig.renderJoined(48000, {480});
    EXPECT_EQ(out.getMagnitude(0, 0, out.getNumSamples()), 0.0f);
}

TEST(DeckEffects, EchoFollowsThePlayingTempo)
{
    // 120 BPM at tempo 1.25 plays at 150 BPM: a half beat is 0.2 s.
    mv::test::DeckRig rig(kRate, 480);
    rig.controls.quantise = false;
    rig.controls.tempo = 1.25;
    // Prepared after the tempo is set, so the first block already plays at 1.25.
    rig.deck.prepare({kRate, 480, 2});
    rig.controls.fxAmount[0] = 0.5f;
    rig.controls.fxEnabled = true;
    rig.load(mv::test::makeTrack(kRate, 96000, 120.0, 0.0, [](int i) { return i == 0 ? 1.0f : 0.0f; }));
    rig.render(480);
    rig.send(mv::DeckCommand::play);
    const auto out = rig.renderJoined(24000, {480});
    // The click sits at frame 0; at 48 kHz a 0.2 s half beat puts the first echo above 0.25 at 0.2
    // × 48000 = 9600 samples.
    EXPECT_EQ(mv::test::firstSampleAbove(out, 0, 0.25f, 1), 9600);
}
