/*
 * The audio thread records each callback into relaxed atomics, keeping counts and maxima in clock
 * ticks; any thread reads them as a Summary in milliseconds, and describe turns that into a log
 * line. Each field is loaded on its own, so a summary may combine values from different callbacks.
 * reset restores the zeros and sets lastStartTicks back to -1, meaning no start seen yet.
 */
#include "engine/CallbackTiming.h"

namespace mv
{

namespace
{
double ticksToMs(juce::int64 ticks) noexcept
{
    return 1000.0 * (double)ticks / (double)juce::Time::getHighResolutionTicksPerSecond();
}

// Only the audio thread writes: a plain load and store keep the largest value.
void keepLargest(std::atomic<juce::int64>& largest, juce::int64 value) noexcept
{
    if (value > largest.load(std::memory_order_relaxed))
        largest.store(value, std::memory_order_relaxed);
}

void add(std::atomic<juce::int64>& count, juce::int64 amount) noexcept
{
    // A load followed by a store, not fetch_add: this holds only because the audio thread is the
    // sole writer.
    count.store(count.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}
} // namespace

void CallbackTiming::record(juce::int64 startTicks, juce::int64 endTicks, int numSamples,
                            double sampleRate) noexcept
{
    // Empty blocks, unusable rates and a clock that ran backwards are not counted at all.
    if (numSamples <= 0 || !(sampleRate > 0.0) || endTicks < startTicks)
        return;

    // The block's length in ticks. For example, 512 samples at 48000 Hz with 1,000,000 ticks per
    // second gives 10666 ticks, about 10.67 ms.
    const auto block = (juce::int64)((double)numSamples / sampleRate *
                                     (double)juce::Time::getHighResolutionTicksPerSecond());
    const auto took = endTicks - startTicks;

    add(callbacks, 1);
    blockTicks.store(block, std::memory_order_relaxed);
    keepLargest(longestTicks, took);
    if (took > block)
        add(overruns, 1);

    const auto previousStart = lastStartTicks.load(std::memory_order_relaxed);
    // The first callback after a reset sees -1 and measures no interval; a start earlier than the
    // previous one is also skipped.
    if (previousStart >= 0 && startTicks >= previousStart)
    {
        const auto interval = startTicks - previousStart;
        keepLargest(longestIntervalTicks, interval);
        // With the 10666-tick block, an interval longer than 15999 ticks counts as a late start.
        if ((double)interval > kLateStartBlocks * (double)block)
            add(lateStarts, 1);
    }
    lastStartTicks.store(startTicks, std::memory_order_relaxed);
}

void CallbackTiming::reset() noexcept
{
    for (auto* value :
         {&callbacks, &overruns, &lateStarts, &longestTicks, &blockTicks, &longestIntervalTicks})
        value->store(0);
    // -1 keeps the first callback after the reset from measuring an interval across it.
    lastStartTicks.store(-1);
}

CallbackTiming::Summary CallbackTiming::read() const noexcept
{
    Summary summary;
    summary.callbacks = callbacks.load(std::memory_order_relaxed);
    summary.overruns = overruns.load(std::memory_order_relaxed);
    summary.lateStarts = lateStarts.load(std::memory_order_relaxed);
    summary.longestMs = ticksToMs(longestTicks.load(std::memory_order_relaxed));
    summary.blockMs = ticksToMs(blockTicks.load(std::memory_order_relaxed));
    summary.longestIntervalMs = ticksToMs(longestIntervalTicks.load(std::memory_order_relaxed));
    return summary;
}

juce::String CallbackTiming::describe(const Summary& summary)
{
    juce::String text;
    text << summary.callbacks << " audio callbacks of " << juce::String(summary.blockMs, 2)
         << " ms blocks: the longest took " << juce::String(summary.longestMs, 3) << " ms, "
         << summary.overruns << " overran their block; the longest interval between starts was "
         << juce::String(summary.longestIntervalMs, 2) << " ms, " << summary.lateStarts << " began late";
    return text;
}

} // namespace mv
