// Decode time per minute of audio for each format (all encoded from one generated source), the
// cold (decode and analysis) and warm (decode and cache read) load of a 5-minute track, the
// ratios of those loads to their parts, and the peak heap of loading a long, highly compressed
// file beside the size of the track it keeps.
// Everything lives in a temporary folder, which is also the data folder for this run.

#include "BenchSupport.h"
#include "analysis/AnalysisCache.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackLoader.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MV_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MV_SANITIZED_BUILD 1
#endif

// Every heap block of the process is counted by its usable size, so that the peak of one load can
// be read: the C library's allocator is interposed with entry points that count and then call its
// own (glibc exports them as __libc_*). A sanitizer brings an allocator of its own; then the peak
// is not measured.
#if defined(__GLIBC__) && !defined(MV_SANITIZED_BUILD)
#define MV_COUNT_HEAP 1
#include <malloc.h>
#include <unistd.h>

extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);
}

namespace
{
std::atomic<long long> heapBytes{0};
std::atomic<long long> heapPeakBytes{0};

void countAllocated(void* block) noexcept
{
    if (block == nullptr)
        return;

    const auto now = heapBytes += (long long)malloc_usable_size(block);
    auto peak = heapPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !heapPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}

void countFreed(void* block) noexcept
{
    if (block != nullptr)
        heapBytes -= (long long)malloc_usable_size(block);
}
} // namespace

extern "C"
{
    void* malloc(size_t size) noexcept
    {
        auto* block = __libc_malloc(size);
        countAllocated(block);
        return block;
    }

    void* calloc(size_t count, size_t size) noexcept
    {
        auto* block = __libc_calloc(count, size);
        countAllocated(block);
        return block;
    }

    void* realloc(void* block, size_t size) noexcept
    {
        const auto before = block != nullptr ? (long long)malloc_usable_size(block) : 0;
        auto* moved = __libc_realloc(block, size);

        // A failed growth leaves the block as it was; a size of 0 frees it.
        if (moved != nullptr || size == 0)
        {
            heapBytes -= before;
            countAllocated(moved);
        }
        return moved;
    }

    void free(void* block) noexcept
    {
        countFreed(block);
        __libc_free(block);
    }

    void* memalign(size_t alignment, size_t size) noexcept
    {
        auto* block = __libc_memalign(alignment, size);
        countAllocated(block);
        return block;
    }

    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        return memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size) noexcept
    {
        auto* block = memalign(alignment, size);
        if (block == nullptr)
            return ENOMEM;
        *result = block;
        return 0;
    }

    void* valloc(size_t size) noexcept
    {
        return memalign((size_t)sysconf(_SC_PAGESIZE), size);
    }
}
#endif

namespace
{
constexpr double kRate = 44100.0;

juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-bench", "", false);
    return folder;
}

float sourceSample(int channel, juce::int64 frame)
{
    const double t = (double)frame / kRate;
    const double sinceBeat = std::fmod(t, 0.5);
    const double kick =
        std::exp(-sinceBeat * 30.0) * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * sinceBeat);
    const double pad = 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * channel) * t);
    return (float)(0.6 * kick + pad);
}

bool writeWith(juce::AudioFormat& format, const juce::File& file, double seconds, int quality)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), kRate, 2, 16, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();

    juce::AudioBuffer<float> block(2, 8192);
    const auto total = (juce::int64)(seconds * kRate);
    for (juce::int64 start = 0; start < total; start += 8192)
    {
        const int n = (int)std::min<juce::int64>(8192, total - start);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample(c, i, sourceSample(c, start + i));
        writer->writeFromAudioSampleBuffer(block, 0, n);
    }
    return true;
}

// One file per format and length, made on first use.
juce::File sourceFile(const juce::String& extension, double seconds)
{
    static std::map<juce::String, juce::File> made;
    const auto key = extension + juce::String(seconds);
    if (auto it = made.find(key); it != made.end())
        return it->second;

    auto file = workFolder().getChildFile("source-" + juce::String((int)seconds) + extension);
    bool ok = false;

    if (extension == ".wav" || extension == ".mp3")
    {
        juce::WavAudioFormat wav;
        const auto wavFile = extension == ".wav" ? file : file.withFileExtension("src.wav");
        ok = writeWith(wav, wavFile, seconds, 0);

        if (ok && extension == ".mp3")
        {
            juce::ChildProcess lame;
            ok = lame.start(juce::StringArray{"lame", "--quiet", "-b", "192", wavFile.getFullPathName(),
                                              file.getFullPathName()}) &&
                 lame.waitForProcessToFinish(600000) && lame.getExitCode() == 0;
            wavFile.deleteFile();
        }
    }
    else if (extension == ".aiff")
    {
        juce::AiffAudioFormat aiff;
        ok = writeWith(aiff, file, seconds, 0);
    }
    else if (extension == ".flac")
    {
        juce::FlacAudioFormat flac;
        ok = writeWith(flac, file, seconds, 0);
    }
    else if (extension == ".ogg")
    {
        juce::OggVorbisAudioFormat ogg;
        ok = writeWith(ogg, file, seconds, 4);
    }

    made[key] = ok ? file : juce::File();
    return made[key];
}

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        mv::registerTrackFormats(manager);
    return manager;
}

// Seconds of decoding per minute of audio, reported as the iteration time.
void BM_DecodePerMinute(benchmark::State& state, const char* extension)
{
    const auto file = sourceFile(extension, 60.0);
    if (file == juce::File())
    {
        state.SkipWithError("could not generate the source (lame missing for MP3?)");
        return;
    }

    for (auto _ : state)
    {
        auto track = mv::TrackLoader::decodeFile(formats(), file);
        benchmark::DoNotOptimize(track.get());
    }
    state.SetLabel("per minute of 44.1 kHz stereo");
}

BENCHMARK_CAPTURE(BM_DecodePerMinute, wav, ".wav")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecodePerMinute, aiff, ".aiff")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecodePerMinute, flac, ".flac")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecodePerMinute, ogg, ".ogg")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DecodePerMinute, mp3, ".mp3")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Decode and analysis: the first load of a track.
void BM_ColdLoadFiveMinutes(benchmark::State& state)
{
    const auto file = sourceFile(".flac", 300.0);
    for (auto _ : state)
    {
        state.PauseTiming();
        mv::AnalysisCache::getFileFor(file).deleteFile();
        state.ResumeTiming();

        auto track = mv::TrackLoader::prepareTrack(formats(), file);
        benchmark::DoNotOptimize(track.get());
    }
}

// Decode and cache read: every later load.
void BM_WarmLoadFiveMinutes(benchmark::State& state)
{
    const auto file = sourceFile(".flac", 300.0);
    mv::TrackLoader::prepareTrack(formats(), file); // fills the cache

    for (auto _ : state)
    {
        auto track = mv::TrackLoader::prepareTrack(formats(), file);
        benchmark::DoNotOptimize(track.get());
    }
}

BENCHMARK(BM_ColdLoadFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WarmLoadFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

using mv::bench::secondsOf;

// The loads against their parts, each the best of its rounds so that a busy machine distorts
// the ratios as little as possible: a warm load should cost at most 1.3 times the decode, a cold
// one at most 1.2 times the decode plus the analysis.
void BM_LoadRatiosFiveMinutes(benchmark::State& state)
{
    const auto file = sourceFile(".flac", 300.0);
    const auto cacheFile = mv::AnalysisCache::getFileFor(file);
    double decode = 1e9, analysis = 1e9, cold = 1e9, warm = 1e9;

    for (auto _ : state)
    {
        mv::TrackBuffer::Ptr track;
        decode = std::min(decode, secondsOf([&] { track = mv::TrackLoader::decodeFile(formats(), file); }));
        analysis = std::min(analysis, secondsOf([&] { track->analyse(); }));

        cacheFile.deleteFile();
        cold = std::min(cold, secondsOf([&] { track = mv::TrackLoader::prepareTrack(formats(), file); }));
        warm = std::min(warm, secondsOf([&] { track = mv::TrackLoader::prepareTrack(formats(), file); }));
    }

    state.counters["decode_ms"] = decode * 1000.0;
    state.counters["analysis_ms"] = analysis * 1000.0;
    state.counters["cold_ms"] = cold * 1000.0;
    state.counters["warm_ms"] = warm * 1000.0;
    state.counters["warm_per_decode"] = warm / decode;
    state.counters["cold_per_decode_and_analysis"] = cold / (decode + analysis);
}

BENCHMARK(BM_LoadRatiosFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// An hour of 8 kHz mono silence in FLAC: a few dozen kilobytes whose header's length the loader
// cannot believe, so the track buffer grows while it is decoded.
juce::File longSilentFlac()
{
    static const juce::File file = []
    {
        auto f = workFolder().getChildFile("hour-of-silence.flac");
        auto stream = std::make_unique<juce::FileOutputStream>(f);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), 8000.0, 1, 16, {}, 5));
        if (writer == nullptr)
            return juce::File();
        stream.release();

        juce::AudioBuffer<float> silence(1, 1 << 16);
        silence.clear();
        for (juce::int64 written = 0; written < 3600 * 8000; written += silence.getNumSamples())
            writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
        return f;
    }();
    return file;
}

// The most heap a load of that file takes at once against the size of the track it keeps; the
// goal is at most 1.2.
void BM_PeakHeapOfALongCompressedLoad(benchmark::State& state)
{
#if MV_COUNT_HEAP
    const auto file = longSilentFlac();
    if (file == juce::File())
    {
        state.SkipWithError("could not write the FLAC file");
        return;
    }

    double peakMegabytes = 0.0, finalMegabytes = 0.0;

    for (auto _ : state)
    {
        const auto before = heapBytes.load();
        heapPeakBytes = before;

        auto track = mv::TrackLoader::decodeFile(formats(), file);
        if (track == nullptr)
        {
            state.SkipWithError("the file did not load");
            return;
        }

        constexpr double kMegabyte = 1024.0 * 1024.0;
        peakMegabytes = (double)(heapPeakBytes.load() - before) / kMegabyte;
        finalMegabytes =
            (double)track->getNumFrames() * track->audio.getNumChannels() * sizeof(float) / kMegabyte;
    }

    state.counters["file_kB"] = (double)file.getSize() / 1024.0;
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["final_MB"] = finalMegabytes;
    state.counters["peak_per_final"] = peakMegabytes / finalMegabytes;
    std::cout << "peak heap of the load: " << peakMegabytes << " MB, final track: " << finalMegabytes
              << " MB, ratio " << peakMegabytes / finalMegabytes << "\n";
#else
    state.SkipWithError("the heap is counted only with glibc's allocator and no sanitizer");
#endif
}

BENCHMARK(BM_PeakHeapOfALongCompressedLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    // The data folder (and so the cache) follows HOME: keep it away from the user's own.
    mv::bench::isolateDataFolder(workFolder());

    const int result = mv::bench::runBenchmarks(argc, argv);

    workFolder().deleteRecursively();
    return result;
}
