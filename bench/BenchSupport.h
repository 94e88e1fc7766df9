#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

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

} // namespace mv::bench
