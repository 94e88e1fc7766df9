// One deck playing by varispeed in 512-frame blocks, against juce::CatmullRomInterpolator doing
// the same resampling of the same buffer. Both report the time per output frame.

#include "BenchSupport.h"
#include "engine/DeckPlayer.h"

#include <benchmark/benchmark.h>

#include <array>

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr double kTrackSeconds = 60.0;

mv::TrackBuffer::Ptr makeNoiseTrack()
{
    // 60 s × 44,100 = 2,646,000 frames per channel.
    const int frames = (int)(kTrackSeconds * kRate);
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, frames, kRate));
    // A fixed seed, so every run resamples the same noise.
    juce::Random random(42);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            track->audio.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);

    track->bpm = 120.0;
    return track;
}

const mv::TrackBuffer::Ptr& sharedTrack()
{
    // Built once and shared by both benchmarks, so making the track is never timed and both
    // resample the same buffer.
    static const auto track = makeNoiseTrack();
    return track;
}

double rateFor(const benchmark::State& state)
{
    // Arg(92) gives 0.92.
    return (double)state.range(0) / 100.0;
}

void setFrameCounter(benchmark::State& state)
{
    state.SetItemsProcessed((int64_t)state.iterations() * kBlock);
    // kIsIterationInvariantRate multiplies 512 by the iteration count and divides by the time.
    // kInvert turns that into seconds per output frame.
    state.counters["time_per_frame"] = benchmark::Counter(
        (double)kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DeckPlayerVarispeed(benchmark::State& state)
{
    mv::DeckControls controls;
    mv::DeckPlayer::ReleaseQueue releaseQueue;
    mv::DeckPlayer deck(controls, releaseQueue);
    controls.quantise.store(false);
    controls.tempo.store(rateFor(state));
    deck.prepare({kRate, (juce::uint32)kBlock, 2});
    deck.trackQueue.push(sharedTrack());

    // A long loop keeps the deck playing however many blocks the benchmark asks for.
    const auto send = [&controls](mv::DeckCommand::Kind kind, double value)
    {
        mv::DeckCommand command;
        command.kind = (std::uint8_t)kind;
        command.value = value;
        controls.uiCommands.push(command);
    };
    send(mv::DeckCommand::beatLoop, 100.0);
    send(mv::DeckCommand::play, 0.0);

    juce::AudioBuffer<float> out(2, kBlock);

    for (auto _ : state)
    {
        deck.render(out);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }

    setFrameCounter(state);
}

void JuceCatmullRom(benchmark::State& state)
{
    const auto& source = sharedTrack()->audio;
    const double rate = rateFor(state);
    std::array<juce::CatmullRomInterpolator, 2> interpolators;
    juce::AudioBuffer<float> out(2, kBlock);
    // Input frames one block may read, with a margin: at 1.08, ceil(552.96) + 8 = 561.
    const int needed = (int)std::ceil(kBlock * rate) + 8;
    int readFrame = 0;

    for (auto _ : state)
    {
        // Starts reading from the beginning again when the next block could run past the end of
        // the buffer.
        if (readFrame + needed >= source.getNumSamples())
            readFrame = 0;

        int used = 0;

        // Both channels consume the same number of input frames at the same rate, so the count
        // from the last channel moves readFrame on for both.
        for (int c = 0; c < 2; ++c)
            used = interpolators[(size_t)c].process(rate, source.getReadPointer(c, readFrame),
                                                    out.getWritePointer(c), kBlock);

        readFrame += used;
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }

    setFrameCounter(state);
}
} // namespace

// Rates are given in percent: 0.92, 1.0 and 1.08.
BENCHMARK(DeckPlayerVarispeed)->Arg(92)->Arg(100)->Arg(108);
BENCHMARK(JuceCatmullRom)->Arg(92)->Arg(100)->Arg(108);

int main(int argc, char** argv)
{
    const int result = mv::bench::runBenchmarks(argc, argv);
    return result;
}
