#include "engine/FxRack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

struct Rack
{
    mv::FxRack fx;
    Rack() { fx.prepare({kRate, (juce::uint32)kBlock, 2}); }

    // Runs input through the rack block by block with fixed amounts (echo, reverb, flanger, gate).
    std::vector<float> run(const std::vector<float>& in, std::array<float, 4> amounts, double bpm)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> block(2, kBlock);
        for (size_t start = 0; start < in.size(); start += kBlock)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const float x = start + (size_t)i < in.size() ? in[start + (size_t)i] : 0.0f;
                block.setSample(0, i, x);
                block.setSample(1, i, x);
            }
            fx.process(block, amounts.data(), bpm);
            out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + kBlock);
        }
        return out;
    }
};

std::vector<float> impulse(size_t frames)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}
} // namespace

TEST(FxRack, EchoRepeatsEveryHalfBeatWithFeedback)
{
    struct Case
    {
        double bpm;
        float amount;
        int delaySamples;
    } cases[] = {{120.0, 1.0f, 12000}, {0.0, 0.6f, 12000}, {90.0, 0.5f, 16000}, {20.0, 0.8f, 72000}};

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        Rack rack;
        const auto out = rack.run(impulse(4 * (size_t)c.delaySamples), {c.amount, 0, 0, 0}, c.bpm);
        EXPECT_FLOAT_EQ(out[0], 1.0f);
        float expected = c.amount;
        for (int tap = 1; tap <= 3; ++tap)
        {
            EXPECT_NEAR(out[(size_t)(tap * c.delaySamples)], expected, 1e-5f) << "tap " << tap;
            EXPECT_NEAR(out[(size_t)(tap * c.delaySamples) - 1], 0.0f, 1e-6f);
            expected *= 0.85f * c.amount;
        }
    }
}

TEST(FxRack, GateOpensAndClosesOnTheHalfBeat)
{
    // 120 BPM: a 0.25 s period, open for the first half, depth set by the amount.
    for (float amount : {1.0f, 0.5f})
    {
        SCOPED_TRACE(amount);
        Rack rack;
        const auto out = rack.run(std::vector<float>(48000, 1.0f), {0, 0, 0, amount}, 120.0);
        const float closed = 1.0f - amount;
        for (int period = 0; period < 4; ++period)
        {
            const size_t start = (size_t)period * 12000;
            EXPECT_NEAR(out[start + 5990], 1.0f, 1e-3f);
            EXPECT_NEAR(out[start + 11990], closed, 1e-3f);
            // Smoothed by 0.01 per sample: a quarter of the way after about 29 samples.
            EXPECT_GT(out[start + 6010], closed + 0.5f * amount);
        }
    }
}

TEST(FxRack, ReverbDryLevelIsHeardAsSet)
{
    // The first output sample of an impulse is the dry path alone.
    for (float amount : {0.002f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(amount);
        Rack rack;
        const auto out = rack.run(impulse(kBlock), {0, amount, 0, 0}, 120.0);
        EXPECT_NEAR(out[0], 1.0f - 0.5f * amount, 1e-4f);
    }

    // Switching the reverb on with a touch of the knob leaves a steady tone at its level.
    Rack rack;
    std::vector<float> tone(9600);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float)std::sin(0.05 * (double)i);
    const auto off = rack.run(tone, {0, 0, 0, 0}, 120.0);
    const auto on = rack.run(tone, {0, 0.01f, 0, 0}, 120.0);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_NEAR(on[i], off[i] * 0.995f, 0.01f);
}

TEST(FxRack, EffectsBelowThresholdLeaveTheSignalAndClearTheirState)
{
    Rack rack;
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float)std::sin(0.01 * (double)i);

    EXPECT_EQ(rack.run(tone, {0.0005f, 0.0005f, 0.0005f, 0.0005f}, 120.0), tone);

    // An echo that was running and is turned down to nothing forgets its tail.
    rack.run(impulse(kBlock), {1.0f, 0, 0, 0}, 120.0);
    rack.run(std::vector<float>(kBlock, 0.0f), {0.0f, 0, 0, 0}, 120.0);
    const auto later = rack.run(std::vector<float>(48000, 0.0f), {1.0f, 0, 0, 0}, 120.0);
    for (float v : later)
        ASSERT_EQ(v, 0.0f);

    rack.run(tone, {0, 0, 1.0f, 0}, 120.0);
    EXPECT_GT(rack.fx.flangerPhase, 0.0f);
    rack.run(tone, {0, 0, 0.0005f, 0}, 120.0);
    EXPECT_EQ(rack.fx.flangerPhase, 0.0f);
    EXPECT_FALSE(rack.fx.flangerActive);
}

TEST(FxRack, FlangerSweepsBetweenItsDelays)
{
    // Amount 1: LFO at 2.1 Hz, delay between 0.5 and 6.5 ms. An impulse train shows the echo of the
    // delay line at the sweep's current delay; over a whole LFO period it covers that range.
    Rack rack;
    std::vector<float> clicks(48000, 0.0f);
    for (size_t i = 0; i < clicks.size(); i += 960)
        clicks[i] = 1.0f;
    const auto out = rack.run(clicks, {0, 0, 1.0f, 0}, 120.0);
    double minDelayMs = 1e9, maxDelayMs = 0.0;
    for (size_t i = 0; i + 960 < out.size(); i += 960)
    {
        size_t peak = i + 1;
        for (size_t j = i + 1; j < i + 400; ++j)
            if (std::abs(out[j]) > std::abs(out[peak]))
                peak = j;
        const double ms = (double)(peak - i) / kRate * 1000.0;
        minDelayMs = std::min(minDelayMs, ms);
        maxDelayMs = std::max(maxDelayMs, ms);
    }
    EXPECT_NEAR(minDelayMs, 0.5, 0.2);
    EXPECT_NEAR(maxDelayMs, 6.5, 0.2);
}

TEST(FxRack, EchoAndFlangerTailsSettleToExactZero)
{
    // The rack alone, without a render that flushes denormals: half a second of noise, then
    // silence. The feedback tails must die away to exact zero, never through denormal numbers
    // (which cost many times the normal CPU). 600 BPM gives the echo a 50 ms repeat.
    constexpr size_t kNoise = 24000, kSilence = 8 * 48000;
    std::vector<float> in(kNoise + kSilence, 0.0f);
    juce::Random random(3);
    for (size_t i = 0; i < kNoise; ++i)
        in[i] = random.nextFloat() - 0.5f;

    const struct
    {
        const char* name;
        std::array<float, 4> amounts;
    } effects[] = {{"echo", {1.0f, 0, 0, 0}}, {"flanger", {0, 0, 1.0f, 0}}};

    for (const auto& effect : effects)
    {
        SCOPED_TRACE(effect.name);
        Rack rack;
        const auto out = rack.run(in, effect.amounts, 600.0);
        const auto denormals =
            std::count_if(out.begin(), out.end(), [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
        EXPECT_EQ(denormals, 0);
        EXPECT_TRUE(std::all_of(out.end() - 48000, out.end(), [](float x) { return x == 0.0f; }));
        EXPECT_GT(std::abs(out[kNoise + 100]), 0.0f) << "a tail at all";
    }
}
