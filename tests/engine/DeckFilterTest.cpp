/*
 * Checks the deck's filter knob: below zero it is a low-pass and from zero up a high-pass, with
 * cutoffs at the sweep ends that depend on the device rate, and white noise through either end
 * stays finite and within ±4. Prepared sets the knob before prepare, so the first rendered block
 * already uses it.
 */
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Prepared
{
    mv::test::DeckRig rig;

    Prepared(double rate, float knob) : rig(rate, 512)
    {
        rig.controls.filter = knob;
        rig.deck.prepare({rate, 512, 2}); // the knob is in place before the first block
    }
};
} // namespace

TEST(DeckFilter, KnobEndsGiveThePlannedCutoffs)
{
    // Each case names a device rate and knob position: -1 is the low-pass bottom, -1e-7 just below
    // zero its top, 0 the high-pass bottom and 1 its top. The expected tops are 0.45 × rate, e.g.
    // 19845 Hz at 44.1 kHz and 7200 Hz at 16 kHz, held at 20 kHz and 12 kHz at most.
    struct Case
    {
        double rate;
        float knob;
        bool highPass;
        float cutoffHz;
    } cases[] = {
        {44100.0, -1.0f, false, 30.0f},     {44100.0, -1e-7f, false, 19845.0f},
        {44100.0, 0.0f, true, 20.0f},       {44100.0, 1.0f, true, 12000.0f},
        {96000.0, -1e-7f, false, 20000.0f}, {96000.0, 1.0f, true, 12000.0f},
        {16000.0, -1e-7f, false, 7200.0f},  {16000.0, 1.0f, true, 7200.0f}, // never above the top
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, knob " << c.knob);
        Prepared p(c.rate, c.knob);
        p.rig.render(512);
        EXPECT_EQ(p.rig.deck.isFilterHighPass(), c.highPass);
        // Tolerance is relative: 1e-4 of the expected cutoff, about 2 Hz at 19845 Hz.
        EXPECT_NEAR(p.rig.deck.getFilterCutoffHz(), c.cutoffHz, c.cutoffHz * 1e-4f);
    }
}

TEST(DeckFilter, BothEndsStayFiniteAtEveryDeviceRate)
{
    for (double rate : {16000.0, 44100.0, 96000.0})
        for (float knob : {-1.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, knob " << knob);
            Prepared p(rate, knob);
            p.rig.controls.quantise = false;
            // Seeded, so every rate and knob pair hears the same noise on every run.
            juce::Random random(3);
            p.rig.load(mv::test::makeTrack(rate, (int)rate * 2, 120.0, 0.0,
                                           [&random](int) { return random.nextFloat() * 2.0f - 1.0f; }));
            p.rig.render(512);
            p.rig.send(mv::DeckCommand::play);
            const auto out = p.rig.renderJoined((int)rate, {512});
            // Every sample of both channels must be a finite number below 4 in magnitude; one NaN
            // or runaway sample stops the case at its index.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_TRUE(std::isfinite(out.getSample(c, i)) && std::abs(out.getSample(c, i)) < 4.0f)
                        << i;
        }
}
