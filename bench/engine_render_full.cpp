// The whole engine block with everything on: both decks in key lock with EQ, filter and all four
// effects, looping, and the recorder writing. Reports the median, 99.9th percentile and maximum
// time per block against the real-time budget of the block.
//
// Two cases per block size: the decks playing through the effects, and the effects' tails
// decaying after both decks stopped. The tails are timed where the echo (repeating at 0.85 per
// half beat) has decayed through the smallest normal floats, two minutes after the stop: there
// unflushed denormal numbers would cost many times the normal CPU. The tails must cost no more
// than the playing.

#include "BenchSupport.h"
#include "engine/AudioEngine.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kDeviceRate = 48000.0;
constexpr int kTimerPeriodSamples = (int)(0.033 * kDeviceRate);
constexpr double kLeadInSeconds = 2.0;     // playing before the timing starts
constexpr double kTailSkipSeconds = 120.0; // after the stop, before the tails are timed
constexpr double kTimedSeconds = 40.0;     // of audio timed in each case
constexpr float kEffectAmount = 1.0f;      // the longest tails

enum Case
{
    effectsPlaying = 0,
    tailsDecaying = 1
};

mv::TrackBuffer::Ptr makeTrack(double rate, double seconds, double bpm, double rootHz)
{
    const int frames = (int)(seconds * rate);
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, frames, rate));
    juce::Random random(1);
    const double beatFrames = 60.0 / bpm * rate;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double inBeat = std::fmod(i, beatFrames) / rate;
        const double v =
            0.2 * std::sin(juce::MathConstants<double>::twoPi * rootHz * t) +
            0.1 * std::sin(juce::MathConstants<double>::twoPi * rootHz * 1.5 * t) +
            0.5 * std::exp(-inBeat * 30.0) * std::sin(juce::MathConstants<double>::twoPi * 60.0 * inBeat) +
            0.05 * (random.nextDouble() * 2.0 - 1.0);
        track->audio.setSample(0, i, (float)v);
        track->audio.setSample(1, i, (float)(0.95 * v));
    }
    track->bpm = bpm;
    return track;
}

void fullEngineBlock(benchmark::State& state)
{
    const int blockSize = (int)state.range(0);
    const bool tails = state.range(1) == tailsDecaying;
    state.SetLabel(tails ? "tails decaying" : "effects playing");
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("marvolt-bench", "", false);
    folder.createDirectory();

    {
        mv::AudioEngine engine;
        engine.prepare(blockSize, kDeviceRate);
        engine.getDeck(mv::AudioEngine::deckA).trackQueue.push(makeTrack(44100.0, 120.0, 124.0, 110.0));
        engine.getDeck(mv::AudioEngine::deckB).trackQueue.push(makeTrack(48000.0, 120.0, 128.0, 146.8));

        for (int d = 0; d < 2; ++d)
        {
            auto& c = engine.controls[(size_t)d];
            c.quantise = false;
            c.keyLock = true;
            c.tempo = d == 0 ? 1.06 : 0.97;
            c.eqLowDb = -12.0f;
            c.eqMidDb = 3.0f;
            c.eqHighDb = -6.0f;
            c.filter = d == 0 ? -0.4f : 0.3f;
            c.fxEnabled = true;
            for (auto& amount : c.fxAmount)
                amount = kEffectAmount;
        }
        engine.timerCallback();

        juce::AudioBuffer<float> out(4, blockSize);
        auto render = [&] { engine.renderBlock(juce::AudioSourceChannelInfo(&out, 0, blockSize)); };
        render();
        engine.play(mv::AudioEngine::deckA);
        engine.play(mv::AudioEngine::deckB);
        render();
        engine.setBeatLoop(mv::AudioEngine::deckA, 16.0);
        engine.setBeatLoop(mv::AudioEngine::deckB, 16.0);
        engine.recorder.start(folder.getChildFile("bench.wav"));

        int sinceTimer = 0;
        // The message thread's share (EQ design, release queue, sync) is not the audio thread's.
        auto runTimer = [&]
        {
            if ((sinceTimer += blockSize) >= kTimerPeriodSamples)
            {
                sinceTimer = 0;
                engine.timerCallback();
            }
        };

        for (int done = 0; done < (int)(kLeadInSeconds * kDeviceRate); done += blockSize)
        {
            render();
            runTimer();
        }

        if (tails)
        {
            engine.pause(mv::AudioEngine::deckA);
            engine.pause(mv::AudioEngine::deckB);

            for (int done = 0; done < (int)(kTailSkipSeconds * kDeviceRate); done += blockSize)
            {
                render();
                runTimer();
            }
        }

        std::vector<double> micros;
        micros.reserve((size_t)state.max_iterations);

        for (auto _ : state)
        {
            const double seconds = mv::bench::secondsOf(render);
            state.SetIterationTime(seconds);
            micros.push_back(seconds * 1e6);
            runTimer();
        }

        engine.recorder.stop();
        std::sort(micros.begin(), micros.end());
        const double budget = blockSize / kDeviceRate * 1e6;
        state.counters["budget_us"] = budget;
        state.counters["median_us"] = mv::bench::quantile(micros, 0.5);
        state.counters["p999_us"] = mv::bench::quantile(micros, 0.999);
        state.counters["max_us"] = micros.back();
        state.counters["max_load_pct"] = 100.0 * micros.back() / budget;
        state.counters["dropped_rec_frames"] = (double)engine.recorder.getSamplesDropped();
    }
    folder.deleteRecursively();
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the engine's timer needs a message manager

    // A fixed stretch of audio per block size and case.
    for (const int blockSize : {64, 256, 512, 1024})
        benchmark::RegisterBenchmark("fullEngineBlock", fullEngineBlock)
            ->Args({blockSize, effectsPlaying})
            ->Args({blockSize, tailsDecaying})
            ->Iterations((benchmark::IterationCount)(kTimedSeconds * kDeviceRate / blockSize))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);

    const int result = mv::bench::runBenchmarks(argc, argv);
    return result;
}
