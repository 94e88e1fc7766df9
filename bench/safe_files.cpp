// What a file written the safe way costs (base/SafeFiles): a temporary file of its own, flushed to
// the disk with its folder and renamed over the old one, beside the framework's plain rewrite of
// the same bytes, which flushes nothing. Sizes: midimap.xml (2 KB), the analysis cache of a
// 40-minute track (1 MB) and library.xml at 50,000 records (13 MB). No target of its own: the
// disk decides, and library.xml's save has its target in the library benchmark (under 1 s).

#include "BenchSupport.h"
#include "base/SafeFiles.h"

#include <benchmark/benchmark.h>

namespace
{
juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-bench-safe-files", "", false);
    return folder;
}

juce::MemoryBlock contentOf(int64_t bytes)
{
    juce::MemoryBlock content((size_t)bytes);
    for (size_t i = 0; i < content.getSize(); ++i)
        content[i] = (char)('a' + i % 26);
    return content;
}

void BM_ReplaceFileAtomically(benchmark::State& state)
{
    const auto content = contentOf(state.range(0));
    const auto target = workFolder().getChildFile("safe.xml");

    for (auto _ : state)
        if (!mv::replaceFileAtomically(target, content.getData(), content.getSize()).ok)
            state.SkipWithError("the write failed");

    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_PlainRewrite(benchmark::State& state)
{
    const auto content = contentOf(state.range(0));
    const auto target = workFolder().getChildFile("plain.xml");

    for (auto _ : state)
        if (!target.replaceWithData(content.getData(), content.getSize()))
            state.SkipWithError("the write failed");

    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

BENCHMARK(BM_ReplaceFileAtomically)
    ->Arg(2 << 10)
    ->Arg(1 << 20)
    ->Arg(13 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainRewrite)
    ->Arg(2 << 10)
    ->Arg(1 << 20)
    ->Arg(13 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    workFolder().createDirectory();
    const int result = mv::bench::runBenchmarks(argc, argv);
    workFolder().deleteRecursively();
    return result;
}
