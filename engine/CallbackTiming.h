#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace mv
{

// How long the audio callbacks take against the time their blocks last, and how evenly the device
// calls them: tells a gap in what the device plays that is the program's (a callback that overran
// its block) from one that is the device's (a callback that came late, or never). The audio thread
// records each callback with plain atomic stores, without a lock, an allocation or a system call
// beyond the two clock readings around it; any thread reads the counts.
class CallbackTiming
{
public:
    // A callback that begins more than this many of its blocks after the one before it came late.
    static constexpr double kLateStartBlocks = 1.5;

    struct Summary
    {
        juce::int64 callbacks = 0;
        juce::int64 overruns = 0;       // callbacks that took longer than their block lasts
        juce::int64 lateStarts = 0;     // callbacks that began late (kLateStartBlocks)
        double longestMs = 0.0;         // the longest callback
        double blockMs = 0.0;           // how long the last block lasted
        double longestIntervalMs = 0.0; // the longest time from one callback's start to the next's
    };

    // Audio thread: one callback of numSamples at sampleRate, between two readings of the
    // framework's high-resolution clock (juce::Time::getHighResolutionTicks).
    void record(juce::int64 startTicks, juce::int64 endTicks, int numSamples, double sampleRate) noexcept;

    // While no callback runs (the device starting): counts anew.
    void reset() noexcept;

    Summary read() const noexcept;

    // One line for the log: the counts, the longest callback against its block and the longest
    // interval between starts.
    static juce::String describe(const Summary& summary);

private:
    std::atomic<juce::int64> callbacks{0}, overruns{0}, lateStarts{0};
    std::atomic<juce::int64> longestTicks{0}, blockTicks{0}, longestIntervalTicks{0};
    std::atomic<juce::int64> lastStartTicks{-1}; // none yet
};

} // namespace mv
