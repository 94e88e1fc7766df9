/*
 * Checks that CallbackTiming tells a callback that ran longer than its block from one whose start
 * came late. It also checks that it skips input it cannot time and forgets everything on reset.
 * Each case gives start times and durations in milliseconds, turns them into high-resolution
 * ticks, and compares the summary read back.
 */
#include "engine/CallbackTiming.h"

#include <gtest/gtest.h>

namespace
{

using mv::CallbackTiming;

juce::int64 ticksOf(double ms)
{
    // The cast truncates toward zero, so less than one tick can be lost; the checks below allow
    // 0.01 ms for that.
    return (juce::int64)(ms / 1000.0 * (double)juce::Time::getHighResolutionTicksPerSecond());
}

struct Callback
{
    double startMs, tookMs;
};

struct TimingCase
{
    const char* description;
    std::vector<Callback> callbacks; // blocks of 512 frames at 48 kHz: 10.67 ms each
    juce::int64 overruns, lateStarts;
    double longestMs, longestIntervalMs;
};

TEST(CallbackTiming, TellsCallbacksThatOverranFromCallbacksThatCameLate)
{
    constexpr int kFrames = 512;
    constexpr double kRate = 48000.0;
    constexpr double kToleranceMs = 0.01;

    // With 10.67 ms blocks, 11.0 ms of work counts as an overrun, but an 11.0 ms gap between
    // starts does not count as late. A 21.3 ms gap, a whole block over, does. The longest interval
    // is the largest gap between consecutive starts: gaps of 10.7 and 11.0 give 11.0.
    for (const auto& c :
         {TimingCase{"on time and quick", {{0.0, 1.0}, {10.7, 2.0}, {21.3, 1.5}}, 0, 0, 2.0, 10.7},
          TimingCase{"one callback longer than its block",
                     {{0.0, 1.0}, {10.7, 11.0}, {21.7, 1.0}},
                     1,
                     0,
                     11.0,
                     11.0},
          TimingCase{"a start a whole block late", {{0.0, 1.0}, {10.7, 1.0}, {32.0, 1.0}}, 0, 1, 1.0, 21.3},
          TimingCase{"a first callback has no interval", {{500.0, 3.0}}, 0, 0, 3.0, 0.0}})
    {
        SCOPED_TRACE(c.description);
        CallbackTiming timing;
        for (const auto& callback : c.callbacks)
            timing.record(ticksOf(callback.startMs), ticksOf(callback.startMs + callback.tookMs), kFrames,
                          kRate);

        const auto summary = timing.read();
        EXPECT_EQ(summary.callbacks, (juce::int64)c.callbacks.size());
        EXPECT_EQ(summary.overruns, c.overruns);
        EXPECT_EQ(summary.lateStarts, c.lateStarts);
        EXPECT_NEAR(summary.longestMs, c.longestMs, kToleranceMs);
        EXPECT_NEAR(summary.longestIntervalMs, c.longestIntervalMs, kToleranceMs);
        EXPECT_NEAR(summary.blockMs, 1000.0 * kFrames / kRate, kToleranceMs);
    }
}

TEST(CallbackTiming, IgnoresBlocksItCannotTimeAndStartsAnewOnReset)
{
    CallbackTiming timing;
    // A zero frame count, a zero rate and an end before its start each leave the summary at zero
    // callbacks.
    timing.record(ticksOf(0.0), ticksOf(1.0), 0, 48000.0);
    timing.record(ticksOf(0.0), ticksOf(1.0), 512, 0.0);
    timing.record(ticksOf(5.0), ticksOf(1.0), 512, 48000.0); // the clock went backwards
    EXPECT_EQ(timing.read().callbacks, 0);

    // This 20 ms callback would be an overrun, and the reset must wipe it.
    timing.record(ticksOf(0.0), ticksOf(20.0), 512, 48000.0);
    timing.reset();
    timing.record(ticksOf(1000.0), ticksOf(1001.0), 512, 48000.0);
    const auto summary = timing.read();
    EXPECT_EQ(summary.callbacks, 1);
    EXPECT_EQ(summary.overruns, 0);
    EXPECT_EQ(summary.lateStarts, 0) << "the start before the reset counts as none";
    EXPECT_NEAR(summary.longestMs, 1.0, 0.01);
}

} // namespace
