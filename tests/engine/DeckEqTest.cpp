#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;

// Level in dB of a steady tone through the deck with the given EQ, relative to a flat deck.
double toneGainDb(double hz, float lowDb, float midDb, float highDb)
{
    auto levelWith = [hz](float low, float mid, float high)
    {
        mv::test::DeckRig rig(kRate, 480);
        rig.controls.quantise = false;
        rig.controls.eqLowDb = low;
        rig.controls.eqMidDb = mid;
        rig.controls.eqHighDb = high;
        rig.deck.updateEqCoefficients();
        rig.load(mv::test::makeSineTrack(kRate, 3.0, hz, 0.5f));
        rig.render(480);
        rig.send(mv::DeckCommand::play);
        const auto out = rig.renderJoined(96000, {480});
        // Skip the first second: the filters and the shelf at 40 Hz settle.
        return mv::test::rmsOf(out.getReadPointer(0, 48000), 48000);
    };
    return 20.0 * std::log10(levelWith(lowDb, midDb, highDb) / levelWith(0.0f, 0.0f, 0.0f));
}
} // namespace

TEST(DeckEq, BandsCutWhereTheyShould)
{
    struct Case
    {
        double hz;
        float low, mid, high;
        double expectedDb, toleranceDb;
    } cases[] = {
        {40.0, -30.0f, 0.0f, 0.0f, -28.6, 0.3},  // low shelf at 120 Hz, gain 10^-1.5
        {1000.0, -30.0f, 0.0f, 0.0f, 0.0, 0.15}, // ... leaves the mids
        {1000.0, 0.0f, -30.0f, 0.0f, -30.0, 0.1}, {1000.0, 0.0f, 0.0f, 6.0f, 0.0, 0.2},
        {1000.0, 0.0f, 0.0f, 0.0f, 0.0, 0.01},  // flat at 0 dB
        {40.0, -80.0f, 0.0f, 0.0f, -28.6, 0.3}, // clamped to -30
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, " << c.low << "/" << c.mid << "/" << c.high);
        EXPECT_NEAR(toneGainDb(c.hz, c.low, c.mid, c.high), c.expectedDb, c.toleranceDb);
    }
}

TEST(DeckEq, OnlyRealChangesAreDesigned)
{
    mv::test::DeckRig rig(kRate, 480);
    const int before = rig.deck.eqQueues[0].getNumReady();
    rig.controls.eqLowDb = -30.0f;
    rig.deck.updateEqCoefficients();
    EXPECT_EQ(rig.deck.eqQueues[0].getNumReady(), before + 1);
    rig.controls.eqLowDb = -30.0005f;
    rig.deck.updateEqCoefficients();
    EXPECT_EQ(rig.deck.eqQueues[0].getNumReady(), before + 1);
    EXPECT_EQ(rig.deck.eqQueues[1].getNumReady(), 0);
    EXPECT_EQ(rig.deck.eqQueues[2].getNumReady(), 0);

    // The hand-off copies the values into the live object that the filters share.
    const auto* live = &rig.deck.getLiveEqCoefficients(mv::DeckPlayer::eqLowBand);
    rig.render(480);
    EXPECT_EQ(&rig.deck.getLiveEqCoefficients(mv::DeckPlayer::eqLowBand), live);
    const auto expected =
        mv::DeckPlayer::EqCoefficients::makeLowShelf(kRate, 120.0f, 0.707f, std::pow(10.0f, -1.5f));
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(live->coefficients[i], expected->coefficients[i]);
    EXPECT_EQ(rig.releaseQueue.getNumReady(), 1); // the used set goes back to the message thread
}

TEST(DeckEq, DesignsQueuedBeforeTheDeviceStartedDoNotWin)
{
    mv::DeckControls controls;
    mv::DeckPlayer::ReleaseQueue releaseQueue;
    mv::DeckPlayer deck(controls, releaseQueue);

    // The engine's timer runs before the device opens: these are designed for the default rate.
    for (float db : {-30.0f, -20.0f, -10.0f})
    {
        controls.eqLowDb = db;
        deck.updateEqCoefficients();
    }
    controls.eqLowDb = -10.0f;

    deck.prepare({96000.0, 512, 2});
    juce::AudioBuffer<float> block(2, 512);
    for (int i = 0; i < 4; ++i)
        deck.render(block);

    const auto expected =
        mv::DeckPlayer::EqCoefficients::makeLowShelf(96000.0, 120.0f, 0.707f, std::pow(10.0f, -0.5f));
    const auto& live = deck.getLiveEqCoefficients(mv::DeckPlayer::eqLowBand);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(live.coefficients[i], expected->coefficients[i]);
}
