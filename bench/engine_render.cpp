// The whole AudioEngine::renderBlock with both decks playing by varispeed: median, 99.9th
// percentile and worst time per device block, and the share of the block's real-time budget they
// use. The effects' tails are timed in engine_render_full, which runs them.

#include "BenchSupport.h"
#include "engine/AudioEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr double kDeviceRate = 48000.0;
constexpr double kTrackRate = 44100.0;

mv::TrackBuffer::Ptr makeTrack(double bpm, int seed)
{
    const int frames = (int)(120.0 * kTrackRate);
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, frames, kTrackRate));
    juce::Random random(seed);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            track->audio.setSample(c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    track->bpm = bpm;
    return track;
}

void EngineRenderBlock(benchmark::State& state)
{
    const int blockSize = (int)state.range(0);
    mv::AudioEngine engine;
    engine.prepare(blockSize, kDeviceRate);
    engine.controls[mv::AudioEngine::deckA].pfl.store(true);
    engine.cueMix.store(0.5f);

    const double tempos[] = {1.02, 0.97};

    for (int d = 0; d < mv::AudioEngine::kNumDecks; ++d)
    {
        const auto deck = (mv::AudioEngine::DeckId)d;
        engine.controls[(size_t)d].quantise.store(false);
        engine.controls[(size_t)d].tempo.store(tempos[d]);
        engine.getDeck(deck).trackQueue.push(makeTrack(124.0 + d, d + 1));
        engine.setBeatLoop(deck, 200.0); // keeps both decks playing for any run length
        engine.play(deck);
    }

    juce::AudioBuffer<float> device(4, blockSize);
    const juce::AudioSourceChannelInfo info(&device, 0, blockSize);
    // Past the block that adopts the tracks and starts the decks.
    for (int i = 0; i < 64; ++i)
        engine.renderBlock(info);

    std::vector<double> seconds;
    seconds.reserve(1 << 20);

    for (auto _ : state)
    {
        const double elapsed = mv::bench::secondsOf([&] { engine.renderBlock(info); });
        state.SetIterationTime(elapsed);

        if (seconds.size() < seconds.capacity())
            seconds.push_back(elapsed);
    }

    if (seconds.empty())
        return;

    std::sort(seconds.begin(), seconds.end());
    const double median = mv::bench::quantile(seconds, 0.5);
    const double p999 = mv::bench::quantile(seconds, 0.999);
    const double worst = seconds.back();
    const double budget = blockSize / kDeviceRate;

    state.counters["median_us"] = median * 1e6;
    state.counters["p999_us"] = p999 * 1e6;
    state.counters["max_us"] = worst * 1e6;
    state.counters["median_budget_pct"] = 100.0 * median / budget;
    state.counters["p999_budget_pct"] = 100.0 * p999 / budget;
    state.counters["max_budget_pct"] = 100.0 * worst / budget;
}
} // namespace

BENCHMARK(EngineRenderBlock)->Arg(64)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime();

int main(int argc, char** argv)
{
    // The engine's timer needs the framework's message manager; nothing dispatches it here.
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = mv::bench::runBenchmarks(argc, argv);
    return result;
}
