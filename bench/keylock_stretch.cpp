// Key-lock stretcher cost per second of output, side by side with SoundTouch and Rubber Band's
// real-time "faster" engine doing the same stretch of the same 60 s of generated stereo music.
// The counter x_realtime is seconds of output per second of processing; its inverse is the cost
// per second of output.

#include "engine/KeyLockStretcher.h"

#include <benchmark/benchmark.h>

#if MARVOLT_HAVE_SOUNDTOUCH
#include <SoundTouch.h>
#endif
#if MARVOLT_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kSourceSeconds = 60;
constexpr int kOutputSecondsPerRun = 10;
constexpr int kBlock = 512;

// Chords, bass, a kick on every beat and hi-hat noise at 124 BPM: broadband and rhythmic, like
// the material a DJ stretches.
const juce::AudioBuffer<float>& music()
{
    static const juce::AudioBuffer<float> audio = []
    {
        const int frames = kSourceSeconds * (int)kRate;
        juce::AudioBuffer<float> b(2, frames);
        juce::Random random(42);
        const double beatFrames = 60.0 / 124.0 * kRate;
        const double chords[4][3] = {
            {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / kRate;
            const int bar = (int)(i / (4.0 * beatFrames)) % 4;
            const double inBeat = std::fmod(i, beatFrames) / kRate;
            double pad = 0.0;
            for (double hz : chords[bar])
                pad += 0.08 * std::sin(juce::MathConstants<double>::twoPi * hz * t) +
                       0.03 * std::sin(juce::MathConstants<double>::twoPi * 2.0 * hz * t);
            const double bass =
                0.2 * std::sin(juce::MathConstants<double>::twoPi * chords[bar][0] * 0.25 * t);
            const double kick = 0.6 * std::exp(-inBeat * 30.0) *
                                std::sin(juce::MathConstants<double>::twoPi *
                                         (50.0 + 100.0 * std::exp(-inBeat * 40.0)) * inBeat);
            const double offBeat = std::fmod(i + 0.5 * beatFrames, beatFrames) / kRate;
            const double hat = 0.1 * std::exp(-offBeat * 80.0) * (random.nextDouble() * 2.0 - 1.0);
            b.setSample(0, i, (float)(pad + bass + kick + hat));
            b.setSample(1, i, (float)(0.9 * pad + bass + kick - hat));
        }
        return b;
    }();
    return audio;
}

void report(benchmark::State& state, double outputFrames)
{
    state.counters["x_realtime"] = benchmark::Counter(outputFrames / kRate, benchmark::Counter::kIsRate);
}

void marvoltKeyLock(benchmark::State& state)
{
    const double rate = state.range(0) / 100.0;
    const auto& source = music();
    mv::KeyLockStretcher stretcher;
    stretcher.prepare(2);
    juce::AudioBuffer<float> hop(2, mv::KeyLockStretcher::kHopSamples);
    double outputFrames = 0.0;

    for (auto _ : state)
    {
        double position = 0.0;
        stretcher.restart(mv::KeyLockStretcher::Lead::silence);
        for (int produced = 0; produced < kOutputSecondsPerRun * (int)kRate;
             produced += mv::KeyLockStretcher::kHopSamples)
        {
            stretcher.process(source, position, 1.0);
            stretcher.take(hop, 0, mv::KeyLockStretcher::kHopSamples);
            position += rate * mv::KeyLockStretcher::kHopSamples;
            if (position >= source.getNumSamples() - 4096)
                position = 0.0;
        }
        benchmark::DoNotOptimize(hop.getReadPointer(0));
        outputFrames += kOutputSecondsPerRun * kRate;
    }
    report(state, outputFrames);
}
BENCHMARK(marvoltKeyLock)->Arg(92)->Arg(108)->Arg(150)->Unit(benchmark::kMillisecond);

#if MARVOLT_HAVE_SOUNDTOUCH
void soundTouch(benchmark::State& state)
{
    const double rate = state.range(0) / 100.0;
    const auto& source = music();
    std::vector<float> interleaved((size_t)source.getNumSamples() * 2);
    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t)(2 * i + c)] = source.getSample(c, i);
    std::vector<float> out(2 * 8192);
    double outputFrames = 0.0;

    for (auto _ : state)
    {
        soundtouch::SoundTouch st;
        st.setSampleRate((unsigned)kRate);
        st.setChannels(2);
        st.setTempo(rate);
        int produced = 0, read = 0;
        while (produced < kOutputSecondsPerRun * (int)kRate)
        {
            if (read + kBlock > source.getNumSamples())
                read = 0;
            st.putSamples(interleaved.data() + 2 * read, kBlock);
            read += kBlock;
            while (const unsigned got = st.receiveSamples(out.data(), 8192))
                produced += (int)got;
        }
        benchmark::DoNotOptimize(out.data());
        outputFrames += produced;
    }
    report(state, outputFrames);
}
BENCHMARK(soundTouch)->Arg(92)->Arg(108)->Arg(150)->Unit(benchmark::kMillisecond);
#endif

#if MARVOLT_HAVE_RUBBERBAND
void rubberBandFaster(benchmark::State& state)
{
    const double rate = state.range(0) / 100.0;
    const auto& source = music();
    juce::AudioBuffer<float> out(2, 8192);
    double outputFrames = 0.0;

    for (auto _ : state)
    {
        RubberBand::RubberBandStretcher rb((size_t)kRate, 2,
                                           RubberBand::RubberBandStretcher::OptionProcessRealTime |
                                               RubberBand::RubberBandStretcher::OptionEngineFaster,
                                           1.0 / rate, 1.0);
        int produced = 0, read = 0;
        while (produced < kOutputSecondsPerRun * (int)kRate)
        {
            const int need = (int)juce::jmax<size_t>(1, juce::jmin<size_t>(rb.getSamplesRequired(), 4096));
            if (read + need > source.getNumSamples())
                read = 0;
            const float* in[2] = {source.getReadPointer(0, read), source.getReadPointer(1, read)};
            rb.process(in, (size_t)need, false);
            read += need;
            while (rb.available() > 0)
            {
                float* dest[2] = {out.getWritePointer(0), out.getWritePointer(1)};
                produced += (int)rb.retrieve(dest, (size_t)juce::jmin(rb.available(), 8192));
            }
        }
        benchmark::DoNotOptimize(out.getReadPointer(0));
        outputFrames += produced;
    }
    report(state, outputFrames);
}
BENCHMARK(rubberBandFaster)->Arg(92)->Arg(108)->Arg(150)->Unit(benchmark::kMillisecond);
#endif
} // namespace

BENCHMARK_MAIN();
