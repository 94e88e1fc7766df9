// Analysing a whole 50,000-track view, as the browser's analyse command and a large folder scan
// do: what the request costs the message thread (the view's files and the grid locks taken, the
// request queued; target: a few milliseconds, so the window keeps painting), the queue's check of
// which files are eligible and need analysis on its own thread, until the list is handed over
// (every file exists, none is grid-locked, every one has a valid cache, so nothing is queued;
// target: well under a second), a whole view queued for analysis with the longest single turn of
// the message loop it takes (target: a few milliseconds), and the library taking 50,000 results
// on the message thread the way the queue delivers them (target: well under a second). All grow
// linearly with the view.

#include "BenchSupport.h"
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisQueue.h"
#include "engine/TrackBuffer.h"
#include "library/TrackLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its message loop: dispatches what is pending, or returns false at
// once when nothing is (runDispatchLoopUntil would sleep, and the sleep would be measured).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int kNumTracks = 50'000;
constexpr int kTracksPerFolder = 500;
constexpr double kSampleRateHz = 44100.0;

juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-bench-library-analysis", "", false);
    return folder;
}

// One small file per track, each with a valid analysis cache, made once.
const juce::Array<juce::File>& trackFiles()
{
    static juce::Array<juce::File> files;
    if (!files.isEmpty())
        return files;

    mv::TrackBuffer analysis(1, 0, kSampleRateHz);
    analysis.lengthInSamples = 64;
    analysis.samplesPerColumn = 64;
    analysis.bpm = 124.0;
    analysis.peaks.assign(1, 0.5f);
    for (auto& band : analysis.bandPeaks)
        band.assign(1, 0.25f);
    for (auto& band : analysis.bandRms)
        band.assign(1, 0.125f);

    const auto music = workFolder().getChildFile("Music");
    files.ensureStorageAllocated(kNumTracks);

    for (int i = 0; i < kNumTracks; ++i)
    {
        const auto folder = music.getChildFile("Artist " + juce::String(i / kTracksPerFolder));
        if (i % kTracksPerFolder == 0)
            folder.createDirectory();

        const auto file = folder.getChildFile(juce::String(i) + " Artist - Title.mp3");
        file.replaceWithText("x");

        // The cache image is written straight to its place: 50,000 writes flushed to the disk one
        // by one, as the analysis does them, would make the set-up take minutes.
        juce::FileOutputStream cache(mv::AnalysisCache::getFileFor(file));
        mv::AnalysisCache::writeTo(cache, analysis, mv::AnalysisCache::getStamp(file));
        files.add(file);
    }

    return files;
}

// Ten minutes of a mono tone: a track whose analysis keeps one pool thread busy for a while.
const juce::File& longTrack()
{
    static const juce::File file = []
    {
        constexpr double rate = 22050.0;
        constexpr int seconds = 600;
        const auto target = workFolder().getChildFile("long.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(target), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> second(1, (int)rate);
        for (int i = 0; i < second.getNumSamples(); ++i)
            second.setSample(
                0, i,
                0.3f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * (float)i / (float)rate));
        for (int s = 0; s < seconds; ++s)
            writer->writeFromAudioSampleBuffer(second, 0, second.getNumSamples());
        return target;
    }();
    return file;
}

// A library holding a record for every track, all of them in the view.
std::unique_ptr<mv::TrackLibrary> makeLibrary()
{
    auto library = std::make_unique<mv::TrackLibrary>(juce::File{});

    for (const auto& file : trackFiles())
    {
        mv::TrackLibrary::Track track;
        track.file = file;
        track.title = file.getFileNameWithoutExtension();
        library->addTrack(std::move(track));
    }

    library->refresh();
    return library;
}

void runPostedCalls()
{
    // Everything posted so far, and nothing that arrives later.
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    while (!reached)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

void waitUntilHandedOver(const mv::AnalysisQueue& queue)
{
    while (queue.isPreparing())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
}

void BM_AnalyseRequestOnTheMessageThread(benchmark::State& state)
{
    auto library = makeLibrary();
    mv::AnalysisQueue queue(*library, 1);

    for (auto _ : state)
    {
        queue.enqueueMissing(library->getVisibleFiles());
        state.PauseTiming();
        waitUntilHandedOver(queue);
        state.ResumeTiming();
    }

    state.counters["files"] = library->getView().size();
    state.counters["queued"] = queue.getProgress().total;
}
BENCHMARK(BM_AnalyseRequestOnTheMessageThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EligibilityOfAWholeViewUntilHandedOver(benchmark::State& state)
{
    auto library = makeLibrary();
    mv::AnalysisQueue queue(*library, 1);
    const auto view = library->getVisibleFiles();

    for (auto _ : state)
    {
        queue.enqueueMissing(view);
        waitUntilHandedOver(queue);
        benchmark::DoNotOptimize(queue.getProgress().total);
    }

    runPostedCalls();
    state.counters["files"] = view.size();
    state.counters["queued"] = queue.getProgress().total;
}
BENCHMARK(BM_EligibilityOfAWholeViewUntilHandedOver)->Unit(benchmark::kMillisecond)->Iterations(1);

// A whole view handed to the analysis at once (forced, so every file is queued): the batch
// counts all of them at once, and the jobs reach the pool a slice at a time. Measured: the time
// from the request until every job is in the pool, and the longest the message thread was held
// by one turn of its loop meanwhile (target: a few milliseconds).
void BM_WholeViewToTheAnalysis(benchmark::State& state)
{
    auto library = makeLibrary();
    mv::AnalysisQueue queue(*library, 1);
    double longestMs = 0.0;

    for (auto _ : state)
    {
        // The pool's one thread is busy with a real track meanwhile, as it is during a batch, so
        // that the files queued behind it (which fail at once) do not flood the message loop.
        state.PauseTiming();
        queue.enqueue({longTrack()}, true);
        while (queue.getProgress().currentFile.isEmpty())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();

        queue.enqueue(library->getVisibleFiles(), true);

        while (queue.isPreparing())
        {
            bool dispatched = false;
            const auto turnMs =
                1000.0 * mv::bench::secondsOf([&dispatched]
                                              { dispatched = juce::dispatchNextMessageOnSystemQueue(true); });

            if (dispatched)
                longestMs = std::max(longestMs, turnMs);
            else
                juce::Thread::sleep(1);
        }

        state.PauseTiming();
        queue.cancel();
        state.ResumeTiming();
    }

    runPostedCalls();
    state.counters["longest_turn_ms"] = longestMs;
}
BENCHMARK(BM_WholeViewToTheAnalysis)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each result is a posted call that updates one record without rebuilding the view.
void BM_ApplyResultsOfAWholeView(benchmark::State& state)
{
    auto library = makeLibrary();
    const auto view = library->getVisibleFiles();
    int keyPitch = 0;

    for (auto _ : state)
    {
        for (const auto& file : view)
        {
            const mv::MusicalKey key{keyPitch++ % 12, false};
            juce::MessageManager::callAsync([&library, file, key]
                                            { library->updateTrack(file, 128.0, 300.0, key, false); });
        }
        runPostedCalls();
    }

    state.counters["results"] = view.size();
    state.counters["records"] = library->getTracks().size();
}
BENCHMARK(BM_ApplyResultsOfAWholeView)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    mv::bench::isolateDataFolder(workFolder());
    juce::MessageManager::getInstance();

    const int result = mv::bench::runBenchmarks(argc, argv);

    juce::MessageManager::deleteInstance();
    workFolder().deleteRecursively();
    return result;
}
