// Analysis speed per minute of stereo audio, single thread: a decoded buffer and a WAV file
// streamed through a reader, and the share of the tempo, key and loudness detectors. What is
// left of the whole pass is the overview (three band filters, peaks and sums) and the
// per-sample loop itself. Last, the tempo estimate at the end of a one- and a two-hour mix, with
// the longest stretch in which it gave no sign of progress (target: well under the 2 s after
// which the loader and the analysis queue count a job as stuck).

#include "BenchSupport.h"
#include "analysis/KeyDetector.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/TempoDetector.h"
#include "analysis/TrackAnalyser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace
{

constexpr double kSampleRate = 44100.0;
constexpr double kSeconds = 60.0; // one iteration is one minute of audio

// Kick-like bursts at 126 BPM over a chord pad and a little noise: enough structure for every
// detector to do its full work.
const juce::AudioBuffer<float>& minuteOfMusic()
{
    static const juce::AudioBuffer<float> audio = []
    {
        const int n = (int)(kSeconds * kSampleRate);
        juce::AudioBuffer<float> buffer(2, n);
        juce::Random random(42);
        const double period = 60.0 / 126.0;
        const double chord[] = {196.0, 246.94, 293.66, 98.0};

        for (int i = 0; i < n; ++i)
        {
            const double t = i / kSampleRate;
            const double sinceBeat = std::fmod(t, period);
            double value = 0.5 * std::exp(-sinceBeat / 0.03) *
                           std::sin(juce::MathConstants<double>::twoPi * 60.0 * sinceBeat);
            for (const double f : chord)
                value += 0.05 * std::sin(juce::MathConstants<double>::twoPi * f * t);
            buffer.setSample(0, i, (float)(value + 0.01 * (random.nextFloat() - 0.5f)));
            buffer.setSample(1, i, (float)(value + 0.01 * (random.nextFloat() - 0.5f)));
        }
        return buffer;
    }();
    return audio;
}

const juce::File& wavFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("marvolt_bench_track_analyser", ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(f.createOutputStream().release(), kSampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer(minuteOfMusic(), 0, minuteOfMusic().getNumSamples());
        return f;
    }();
    return file;
}

void analyseDecoded()
{
    const auto& audio = minuteOfMusic();
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, audio.getNumSamples(), kSampleRate));
    track->audio.makeCopyOf(audio, true);
    // Copying the samples is part of what the loader does anyway; it is small next to analysis.
    track->analyse();
    benchmark::DoNotOptimize(track->bpm);
}

void analyseStreamed()
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(wavFile()), true));
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, reader->sampleRate));
    mv::TrackAnalyser::analyseReader(*reader, *track);
    benchmark::DoNotOptimize(track->bpm);
}

void tempoOnly()
{
    const auto& audio = minuteOfMusic();
    mv::TempoDetector detector(kSampleRate, {80.0, 185.0, 256});
    const float* l = audio.getReadPointer(0);
    const float* r = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        detector.processSample((l[i] + r[i]) * 0.5f);
    benchmark::DoNotOptimize(detector.estimate());
}

void keyOnly()
{
    const auto& audio = minuteOfMusic();
    mv::KeyDetector detector(kSampleRate);
    const float* l = audio.getReadPointer(0);
    const float* r = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        detector.pushSample((l[i] + r[i]) * 0.5f);
    benchmark::DoNotOptimize(detector.detect());
}

void loudnessOnly()
{
    const auto& audio = minuteOfMusic();
    mv::LoudnessMeter meter(kSampleRate);
    const float* l = audio.getReadPointer(0);
    const float* r = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        meter.processSample(l[i], r[i]);
    benchmark::DoNotOptimize(meter.getIntegratedLoudness());
}

void runEach(benchmark::State& state, void (*work)())
{
    minuteOfMusic();
    wavFile();
    for (auto _ : state)
        work();
    state.counters["audio_minutes_per_second"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AnalyseDecodedBuffer(benchmark::State& state)
{
    runEach(state, analyseDecoded);
}
void BM_AnalyseStreamedWav(benchmark::State& state)
{
    runEach(state, analyseStreamed);
}
void BM_TempoDetectorOnly(benchmark::State& state)
{
    runEach(state, tempoOnly);
}
void BM_KeyDetectorOnly(benchmark::State& state)
{
    runEach(state, keyOnly);
}
void BM_LoudnessMeterOnly(benchmark::State& state)
{
    runEach(state, loudnessOnly);
}

// The detector after a mix of the given minutes: the minute of music over and over.
const mv::TempoDetector& detectorAfterMix(int minutes)
{
    static std::map<int, std::unique_ptr<mv::TempoDetector>> detectors;
    auto& detector = detectors[minutes];
    if (detector == nullptr)
    {
        detector =
            std::make_unique<mv::TempoDetector>(kSampleRate, mv::TempoDetector::Settings{80.0, 185.0, 256});
        const auto& audio = minuteOfMusic();
        const float* l = audio.getReadPointer(0);
        const float* r = audio.getReadPointer(1);
        for (int m = 0; m < minutes; ++m)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                detector->processSample((l[i] + r[i]) * 0.5f);
    }
    return *detector;
}

void BM_TempoEstimateOfALongMix(benchmark::State& state)
{
    const auto& detector = detectorAfterMix((int)state.range(0));
    double longestSilenceMs = 0.0;
    int reports = 0;

    for (auto _ : state)
    {
        auto last = std::chrono::steady_clock::now();
        const auto sinceLast = [&last]
        {
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::duration<double, std::milli> gap = now - last;
            last = now;
            return gap.count();
        };

        const auto result = detector.estimate(
            [&]
            {
                longestSilenceMs = std::max(longestSilenceMs, sinceLast());
                ++reports;
                return false;
            });
        longestSilenceMs = std::max(longestSilenceMs, sinceLast());
        benchmark::DoNotOptimize(result.bpm);
    }

    state.counters["minutes"] = (double)state.range(0);
    state.counters["longest_silence_ms"] = longestSilenceMs;
    state.counters["reports"] = reports / (double)state.iterations();
}

BENCHMARK(BM_AnalyseDecodedBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseStreamedWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoDetectorOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDetectorOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoudnessMeterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoEstimateOfALongMix)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(2);

double bestMilliseconds(void (*work)())
{
    double best = 1e300;
    for (int i = 0; i < 5; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

void printShares()
{
    const double whole = bestMilliseconds(analyseDecoded);
    const double streamed = bestMilliseconds(analyseStreamed);
    const double tempo = bestMilliseconds(tempoOnly);
    const double key = bestMilliseconds(keyOnly);
    const double loudness = bestMilliseconds(loudnessOnly);
    const double rest = std::max(0.0, whole - tempo - key - loudness);

    std::printf("\nPer minute of 44.1 kHz stereo audio (best of 5):\n");
    std::printf("  decoded buffer   %8.1f ms\n", whole);
    std::printf("  streamed WAV     %8.1f ms\n", streamed);
    std::printf("  share of the decoded pass:\n");
    std::printf("    tempo          %8.1f ms  %5.1f %%\n", tempo, 100.0 * tempo / whole);
    std::printf("    key            %8.1f ms  %5.1f %%\n", key, 100.0 * key / whole);
    std::printf("    loudness       %8.1f ms  %5.1f %%\n", loudness, 100.0 * loudness / whole);
    std::printf("    overview, rest %8.1f ms  %5.1f %%\n", rest, 100.0 * rest / whole);
}

} // namespace

int main(int argc, char** argv)
{
    const int result = mv::bench::runBenchmarks(argc, argv);
    printShares();
    wavFile().deleteFile();
    return result;
}
