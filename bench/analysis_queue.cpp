// Analysis queue throughput over 20 files of one minute, with one thread and with the default
// pool (processors - 1, at most 8). The data folder and the library live in a temporary folder.

#include "BenchSupport.h"
#include "analysis/AnalysisQueue.h"
#include "library/TrackLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

namespace
{
// Twenty files of one minute each, at 44.1 kHz: 20 × 2,646,000 stereo frames to analyse per
// iteration.
constexpr int kNumFiles = 20;
constexpr double kSeconds = 60.0;
constexpr double kRate = 44100.0;

// A folder name that does not exist yet, chosen once and kept for the whole run. main passes it to
// isolateDataFolder, which creates it before any file is written into it, and deletes it with
// everything in it at the end.
juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-queue-bench", "", false);
    return folder;
}

const juce::Array<juce::File>& sourceFiles()
{
    static juce::Array<juce::File> files;
    // The files are written on the first call only, so both benchmark arguments analyse the same
    // files and the writing is never timed.
    if (!files.isEmpty())
        return files;

    juce::FlacAudioFormat flac;
    juce::AudioBuffer<float> block(2, 8192);

    for (int f = 0; f < kNumFiles; ++f)
    {
        const auto file = workFolder().getChildFile("track" + juce::String(f) + ".flac");
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
        // Once the writer is made it owns the stream, so the unique_ptr must let go of it.
        stream.release();

        // A different tempo per file: file 0 beats every 0.6 s (100 BPM), file 19 every 60 / 157 ≈
        // 0.382 s (157 BPM).
        const double beat = 60.0 / (100.0 + 3.0 * f);
        const auto total = (juce::int64)(kSeconds * kRate);
        for (juce::int64 start = 0; start < total; start += 8192)
        {
            // The last block is short: 322 full blocks cover 2,637,824 frames, which leaves 8,176.
            const int n = (int)std::min<juce::int64>(8192, total - start);
            for (int i = 0; i < n; ++i)
            {
                const double t = (double)(start + i) / kRate;
                const double since = std::fmod(t, beat);
                // A 60 Hz thump on each beat that dies away with exp(-30 s), over a steady 330 Hz
                // tone at a sixth of its level.
                const auto v = (float)(0.6 * std::exp(-since * 30.0) *
                                           std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * since) +
                                       0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * t));
                block.setSample(0, i, v);
                block.setSample(1, i, v);
            }
            writer->writeFromAudioSampleBuffer(block, 0, n);
        }
        files.add(file);
    }
    return files;
}

void BM_QueueThroughput(benchmark::State& state)
{
    const auto& files = sourceFiles();
    mv::TrackLibrary library(workFolder().getChildFile("library.xml"));
    // An argument of 0 stands for the queue's default thread count.
    const int threads = state.range(0) > 0 ? (int)state.range(0) : mv::AnalysisQueue::getDefaultNumThreads();
    mv::AnalysisQueue queue(library, threads);

    for (auto _ : state)
    {
        // The files are checked in the background and handed over on the message thread.
        queue.enqueue(files, true);
        // The loop runs the message loop in 2 ms slices, because the handover happens on the
        // message thread. It ends only when preparing is over and no analysis is busy.
        while (queue.isPreparing() || queue.getProgress().busy)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }

    state.counters["threads"] = threads;
    state.counters["files/s"] =
        benchmark::Counter((double)kNumFiles * (double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_QueueThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    mv::bench::isolateDataFolder(workFolder());
    // Created before any benchmark runs, so the queue has a message thread to hand work to, and
    // deleted only after they have all run.
    juce::MessageManager::getInstance();

    const int result = mv::bench::runBenchmarks(argc, argv);

    juce::MessageManager::deleteInstance();
    workFolder().deleteRecursively();
    return result;
}
