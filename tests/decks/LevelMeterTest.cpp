/*
 * Checks the level meter against a shared deck status that it reads once per timer tick. The shown
 * level jumps up to a higher input at once and otherwise falls by a factor of 0.85 per tick. The
 * peak holds for 30 ticks and then falls by 0.94 per tick, and a non-finite input counts as
 * silence. A parameterised snapshot test checks the bar's colour bands and peak line at display
 * scales 1 and 2.
 */
#include "decks/LevelMeter.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using mv::test::expectColourNear;

// One expected step: the status level fed in, then the meter level and peak expected after that
// tick.
struct Tick
{
    float input;
    float level;
    float peak;
};

// Feeds each input in turn and checks both outputs after its tick; n labels a failure with the
// tick's index.
void runTicks(mv::DeckStatus& status, mv::LevelMeter& meter, std::initializer_list<Tick> ticks)
{
    int n = 0;
    for (const auto& t : ticks)
    {
        status.level = t.input;
        meter.timerCallback();
        EXPECT_FLOAT_EQ(meter.getLevel(), t.level) << "tick " << n;
        EXPECT_FLOAT_EQ(meter.getPeak(), t.peak) << "tick " << n;
        ++n;
    }
}

TEST(LevelMeter, RisesAtOnceAndFallsByAFactorPerTick)
{
    mv::DeckStatus status;
    mv::LevelMeter meter(status);
    // The falling level is 0.5 x 0.85 = 0.425, then 0.425 x 0.85 = 0.36125; an input of 0.4 is
    // above that, so it replaces it at once while the peak stays at 0.5.
    runTicks(status, meter,
             {{0.0f, 0.0f, 0.0f},
              {0.5f, 0.5f, 0.5f},
              {0.0f, 0.425f, 0.5f},
              {0.0f, 0.36125f, 0.5f},
              {0.4f, 0.4f, 0.5f},
              {0.9f, 0.9f, 0.9f}});
}

TEST(LevelMeter, PeakHoldsThirtyTicksThenFallsAndAnEqualInputRestartsTheHold)
{
    mv::DeckStatus status;
    mv::LevelMeter meter(status);

    status.level = 0.8f;
    meter.timerCallback();
    status.level = 0.0f;
    // Ticks 1 to 29 after the 0.8 input keep the peak; the 30th lets it fall.
    for (int tick = 1; tick <= 29; ++tick)
    {
        meter.timerCallback();
        ASSERT_FLOAT_EQ(meter.getPeak(), 0.8f) << "tick " << tick;
    }
    meter.timerCallback();
    // 0.8 x 0.94 = 0.752, then 0.752 x 0.94 = 0.70688.
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.752f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.70688f);

    // Equal to the held peak: held again for the full time.
    status.level = meter.getPeak();
    meter.timerCallback();
    EXPECT_EQ(meter.getHoldTicks(), 30);
    status.level = 0.0f;
    for (int tick = 1; tick <= 29; ++tick)
        meter.timerCallback();
    // Twenty-nine silent ticks after the restart still show the restarted peak.
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.70688f);
}

TEST(LevelMeter, ABrokenLevelCountsAsSilence)
{
    mv::DeckStatus status;
    mv::LevelMeter meter(status);
    status.level = 0.5f;
    meter.timerCallback();

    for (const float broken : {std::nanf(""), std::numeric_limits<float>::infinity()})
    {
        status.level = broken;
        meter.timerCallback();
        EXPECT_TRUE(std::isfinite(meter.getLevel()) && std::isfinite(meter.getPeak()));
    }
    // Both broken ticks decayed the level as silence would, 0.5 x 0.85 x 0.85, and the peak stayed
    // held.
    EXPECT_FLOAT_EQ(meter.getLevel(), 0.5f * 0.85f * 0.85f);
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.5f);
}

// A 12 x 102 meter: bar 10 wide from x 1, 100 high with its bottom at y 101.
class LevelMeterSnapshot : public ::testing::TestWithParam<float>
{
protected:
    // Sets the level, ticks once so the meter takes it, then renders at the parameter's scale.
    void show(float level)
    {
        status.level = level;
        meter.timerCallback();
        image = mv::test::snapshot(meter, GetParam());
    }

    // Samples column 6, the middle of the bar, at logical y in the snapshot taken at the
    // parameter's scale.
    juce::Colour at(int y) const { return mv::test::pixelAt(image, GetParam(), 6, y); }

    mv::DeckStatus status;
    mv::LevelMeter meter{status};
    juce::Image image;
};

const juce::Colour kGreen{0xff32cd32}, kGold{0xffffd700}, kRed{0xffff0000}, kWhite{0xffffffff};
const juce::Colour kEmpty = juce::Colours::black.withAlpha((juce::uint8)0x8c);

TEST_P(LevelMeterSnapshot, BarSegmentsAndPeakLineInTheirColours)
{
    meter.setSize(12, 102);

    // The bar's top sits at 101 - 100 x level, so 0.8 reaches y 21 and 0.95 reaches y 6.
    show(0.8f); // green to y 21, gold 21 ... 31, white peak line 20 ... 22
    expectColourNear(at(10), kEmpty, 1, "y 10");
    expectColourNear(at(20), kWhite, 1, "y 20");
    expectColourNear(at(25), kGold, 1, "y 25");
    expectColourNear(at(60), kGreen, 1, "y 60");

    show(0.95f); // red 6 ... 11, peak line 5 ... 7 turns red
    expectColourNear(at(3), kEmpty, 1, "y 3");
    expectColourNear(at(5), kRed, 1, "y 5");
    expectColourNear(at(9), kRed, 1, "y 9");
    expectColourNear(at(15), kGold, 1, "y 15");
    expectColourNear(at(60), kGreen, 1, "y 60");

    show(1.2f); // past full scale: red and gold run off the top, the peak line stops at 1
    expectColourNear(at(0), kRed, 1, "y 0");
    expectColourNear(at(5), kRed, 1, "y 5");
    expectColourNear(at(15), kGold, 1, "y 15");
    expectColourNear(at(60), kGreen, 1, "y 60");
}

// Runs each snapshot test at scale 1 and scale 2.
INSTANTIATE_TEST_SUITE_P(Scales, LevelMeterSnapshot, ::testing::Values(1.0f, 2.0f));

} // namespace
