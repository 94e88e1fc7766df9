#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace mv::bench
{

// Points the program's data folder (which follows XDG_CONFIG_HOME) and the framework's own
// folder lookups (which follow HOME) at a scratch folder, so a benchmark never reads or writes
// the user's library or analysis cache.
inline void isolateDataFolder(const juce::File& folder)
{
    folder.createDirectory();
    ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
}

// Runs the benchmarks registered in this program; returns the process exit code.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Wall-clock seconds that work() takes.
template <typename Work> double secondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The nearest-rank q-quantile (0 <= q <= 1) of a sorted, non-empty vector.
inline double quantile(const std::vector<double>& sorted, double q)
{
    return sorted[std::min(sorted.size() - 1, (size_t)(q * (double)sorted.size()))];
}

} // namespace mv::bench
