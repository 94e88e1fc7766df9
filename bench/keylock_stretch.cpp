// Key lock side by side with SoundTouch and Rubber Band's real-time "faster" engine: the quality
// measures of tests/engine/KeyLockStretcherMeasures.h on synthetic signals (pitch of sines from
// 40 Hz to 2 kHz, pitch, warble and spectral spread of a three-note chord, noise bursts) and the
// cost per second of output on 60 s of generated stereo music. Each runs at 44.1 kHz and at 96 kHz
// (the device at the source's rate) with the same tempo ratios; the quality benchmarks run once
// and report their measures as counters.

#include "BenchSupport.h"
#include "engine/KeyLockStretcher.h"
#include "tests/engine/KeyLockStretcherMeasures.h"

#include <benchmark/benchmark.h>

#if MARVOLT_HAVE_SOUNDTOUCH
#include <SoundTouch.h>
#endif
#if MARVOLT_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace
{
namespace measures = mv::test::keylock;

// Ten seconds of output per cost run at ratios up to 1.25 read at most 12.5 s of source, so the 60
// s source is looped over only by the wrap-around code of each stretcher, never needed in a normal
// run.
constexpr int kSourceSeconds = 60;
constexpr int kOutputSecondsPerRun = 10;
constexpr int kBlock = 512;

// Chords, bass, a kick on every beat and hi-hat noise at 124 BPM: broadband and rhythmic, like
// the material a DJ stretches.
const juce::AudioBuffer<float>& music(int rateHz)
{
    // One buffer per rate, built on the first request for that rate and kept for the process; an
    // empty buffer marks a rate not built yet, so every cost benchmark at a rate shares the same
    // music.
    static std::map<int, juce::AudioBuffer<float>> byRate;
    auto& audio = byRate[rateHz];
    if (audio.getNumSamples() == 0)
    {
        const double rate = rateHz;
        const int frames = kSourceSeconds * rateHz;
        juce::AudioBuffer<float> b(2, frames);
        juce::Random random(42);
        // At 124 BPM a beat is 60 / 124 s: about 21338.7 frames at 44.1 kHz, 46451.6 at 96 kHz.
        const double beatFrames = 60.0 / 124.0 * rate;
        const double chords[4][3] = {
            {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            // The chord changes every four beats and cycles through the four rows: frame 100000 at
            // 44.1 kHz is 100000 / 85354.8 = 1.17 bars in, so row 1.
            const int bar = (int)(i / (4.0 * beatFrames)) % 4;
            // Seconds since the last beat, which drive the kick's decay of exp(-30 t).
            const double inBeat = std::fmod(i, beatFrames) / rate;
            double pad = 0.0;
            for (double hz : chords[bar])
                pad += 0.08 * std::sin(juce::MathConstants<double>::twoPi * hz * t) +
                       0.03 * std::sin(juce::MathConstants<double>::twoPi * 2.0 * hz * t);
            const double bass =
                0.2 * std::sin(juce::MathConstants<double>::twoPi * chords[bar][0] * 0.25 * t);
            // The frequency term starts at 150 Hz on the beat and falls toward 50 Hz as exp(-40 t)
            // dies away.
            const double kick = 0.6 * std::exp(-inBeat * 30.0) *
                                std::sin(juce::MathConstants<double>::twoPi *
                                         (50.0 + 100.0 * std::exp(-inBeat * 40.0)) * inBeat);
            // Time since the half-beat point, so the hi-hat lands between the kicks.
            const double offBeat = std::fmod(i + 0.5 * beatFrames, beatFrames) / rate;
            const double hat = 0.1 * std::exp(-offBeat * 80.0) * (random.nextDouble() * 2.0 - 1.0);
            b.setSample(0, i, (float)(pad + bass + kick + hat));
            // The right channel takes a quieter pad and the hi-hat inverted, so the two channels
            // differ.
            b.setSample(1, i, (float)(0.9 * pad + bass + kick - hat));
        }
        audio = std::move(b);
    }
    return audio;
}

// A stretcher under test: outFrames of source (at rateHz) stretched at the tempo ratio (source
// frames per output sample), looping over the source if it runs out.
using Stretch = juce::AudioBuffer<float> (*)(const juce::AudioBuffer<float>& source, double rateHz,
                                             double ratio, int outFrames);

// Driven the way the deck drives it: one hop at a time, the read position moving by the tempo.
juce::AudioBuffer<float> marvoltStretch(const juce::AudioBuffer<float>& source, double rateHz, double ratio,
                                        int outFrames)
{
    mv::KeyLockStretcher stretcher;
    stretcher.prepare(2, rateHz); // the device at the source's rate
    stretcher.setSourceRate(rateHz);
    // One hop of output comes from each process call; the last take may start just short of
    // outFrames and write a whole hop, hence the extra hop of room in `out`.
    const int hop = stretcher.getHopSamples();
    juce::AudioBuffer<float> out(2, outFrames + hop);
    stretcher.restart(mv::KeyLockStretcher::Lead::silence);
    double position = 0.0;
    for (int produced = 0; produced < outFrames; produced += hop)
    {
        // The read position is kept 8192 frames short of the source's end; past that it wraps to
        // the start and the stretcher restarts with Lead::ownOutput.
        if (position >= source.getNumSamples() - 8192)
        {
            position = 0.0;
            stretcher.restart(mv::KeyLockStretcher::Lead::ownOutput);
        }
        stretcher.process(source, position, 1.0);
        stretcher.take(out, produced, hop);
        // The source moves by the tempo ratio for each hop produced: a hop of 512 at ratio 1.25
        // moves 640 source frames.
        position += ratio * hop;
    }
    // Trims to outFrames while keeping the content and without reallocating.
    out.setSize(2, outFrames, true, false, true); // in place: the cost measured is the stretcher's
    return out;
}

#if MARVOLT_HAVE_SOUNDTOUCH
juce::AudioBuffer<float> soundTouchStretch(const juce::AudioBuffer<float>& source, double rateHz,
                                           double ratio, int outFrames)
{
    // SoundTouch takes interleaved frames, so the source is interleaved once before the
    // stretcher's timing loop.
    std::vector<float> interleaved((size_t)source.getNumSamples() * 2);
    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t)(2 * i + c)] = source.getSample(c, i);

    soundtouch::SoundTouch st;
    st.setSampleRate((unsigned)rateHz);
    st.setChannels(2);
    st.setTempo(ratio);
    juce::AudioBuffer<float> out(2, outFrames);
    std::vector<float> chunk(2 * 8192);
    int produced = 0, read = 0;
    while (produced < outFrames)
    {
        // Wraps when the next 512-frame block would pass the end; the few frames left over at the
        // end are skipped.
        if (read + kBlock > source.getNumSamples())
            read = 0;
        st.putSamples(interleaved.data() + 2 * read, kBlock);
        read += kBlock;
        // Drains everything available after each block; frames past outFrames are received but not
        // copied.
        while (const unsigned got = st.receiveSamples(chunk.data(), 8192))
            for (unsigned i = 0; i < got && produced < outFrames; ++i, ++produced)
                for (int c = 0; c < 2; ++c)
                    out.setSample(c, produced, chunk[2 * i + (unsigned)c]);
    }
    return out;
}
#endif

#if MARVOLT_HAVE_RUBBERBAND
juce::AudioBuffer<float> rubberBandStretch(const juce::AudioBuffer<float>& source, double rateHz,
                                           double ratio, int outFrames)
{
    // Rubber Band's time ratio is output length over input length, the inverse of this file's
    // ratio; the pitch scale stays 1.0.
    RubberBand::RubberBandStretcher rb((size_t)rateHz, 2,
                                       RubberBand::RubberBandStretcher::OptionProcessRealTime |
                                           RubberBand::RubberBandStretcher::OptionEngineFaster,
                                       1.0 / ratio, 1.0);
    juce::AudioBuffer<float> out(2, outFrames), chunk(2, 8192);
    int produced = 0, read = 0;
    while (produced < outFrames)
    {
        // The request is kept between 1 and 4096 frames, so each pass feeds at least one frame
        // even when the stretcher asks for none.
        const int need = (int)juce::jmax<size_t>(1, juce::jmin<size_t>(rb.getSamplesRequired(), 4096));
        if (read + need > source.getNumSamples())
            read = 0;
        const float* in[2] = {source.getReadPointer(0, read), source.getReadPointer(1, read)};
        rb.process(in, (size_t)need, false);
        read += need;
        while (rb.available() > 0)
        {
            float* dest[2] = {chunk.getWritePointer(0), chunk.getWritePointer(1)};
            // At most the 8192 frames that `chunk` holds per retrieve.
            const int got = (int)rb.retrieve(dest, (size_t)juce::jmin(rb.available(), 8192));
            // Frames beyond outFrames are retrieved and dropped.
            const int keep = juce::jmin(got, outFrames - produced);
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, produced, chunk, c, 0, keep);
            produced += keep;
        }
    }
    return out;
}
#endif

// ---- quality -----------------------------------------------------------------------------------

constexpr double kToneSeconds = 8.0;
constexpr double kSettleSeconds = 0.5; // skipped at the start of every output before measuring
constexpr double kMeasureSeconds = 3.0;
constexpr double kBurstSeconds = 20.0;
const std::vector<double> kSineSweepHz{40.0, 55.0, 110.0, 440.0, 1000.0, 2000.0};
const std::vector<double> kChordHz{220.0, 277.183, 329.628};

void quality(benchmark::State& state, Stretch stretch)
{
    // Ratios arrive as percent: 108 becomes 1.08 source frames per output sample.
    const double ratio = state.range(0) / 100.0;
    const double rateHz = (double)state.range(1);
    const int settle = (int)(kSettleSeconds * rateHz);
    const int measured = (int)(kMeasureSeconds * rateHz);
    // Settle, measured span and 0.2 s of margin: at 44.1 kHz, 22050 + 132300 + 8820 = 163170
    // frames.
    const int toneOut = settle + measured + (int)(0.2 * rateHz);

    for (auto _ : state)
    {
        double worstSineCents = 0.0;
        for (double hz : kSineSweepHz)
        {
            const auto out =
                stretch(measures::makeTones({hz}, 0.5f, kToneSeconds, rateHz), rateHz, ratio, toneOut);
            const double cents = std::abs(measures::centsBetween(
                measures::partialFrequencyHz(out.getReadPointer(0, settle), measured, rateHz, hz), hz));
            worstSineCents = std::max(worstSineCents, cents);
            // The 55 Hz case is also reported on its own.
            if (hz == 55.0)
                state.counters["pitch55_cents"] = cents;
        }
        state.counters["sines_worst_cents"] = worstSineCents;

        const auto chord =
            stretch(measures::makeTones(kChordHz, 0.2f, kToneSeconds, rateHz), rateHz, ratio, toneOut);
        // The chord measures all read the same span after the settle.
        const float* steady = chord.getReadPointer(0, settle);
        double chordCents = 0.0, warble = 0.0;
        for (double hz : kChordHz)
        {
            chordCents =
                std::max(chordCents, std::abs(measures::centsBetween(
                                         measures::partialFrequencyHz(steady, measured, rateHz, hz), hz)));
            warble = std::max(warble, measures::warbleDb(steady, measured, rateHz, hz));
        }
        state.counters["chord_cents"] = chordCents;
        state.counters["warble_db"] = warble;
        state.counters["away_db"] = measures::energyAwayFromPartialsDb(steady, measured, rateHz, kChordHz);

        const auto bursts = measures::makeBursts(kBurstSeconds, rateHz, 7);
        // Output long enough to read 19 of the 20 s of bursts at any ratio: 38 s of output at
        // ratio 0.5, 9.5 s at 2.0.
        const int burstOut = (int)((kBurstSeconds - 1.0) / ratio * rateHz);
        const auto out = stretch(bursts.audio, rateHz, ratio, burstOut);
        // Maps a source onset to where it sounds in the output: at ratio 1.25, frame 50000 is
        // heard at 40000.
        const auto heardAt = [ratio](int frame) { return frame / ratio; };
        // The stretcher's delay, searched within 0.1 s, is added to every expected onset before
        // the bursts are measured.
        const int delay = measures::burstDelaySamples(out.getReadPointer(0), burstOut, rateHz,
                                                      bursts.onsetFrames, heardAt, (int)(0.1 * rateHz));
        const auto m = measures::measureBursts(out.getReadPointer(0), burstOut, rateHz, bursts.onsetFrames,
                                               [&](int frame) { return heardAt(frame) + delay; });
        // The unstretched bursts, measured the same way, give decay_in_ms as the reference for
        // decay_ms.
        const auto in =
            measures::measureBursts(bursts.audio.getReadPointer(0), bursts.audio.getNumSamples(), rateHz,
                                    bursts.onsetFrames, [](int frame) { return (double)frame; });
        state.counters["preecho_db"] = m.worstPreEchoDb;
        state.counters["decay_ms"] = m.decayMs;
        state.counters["decay_in_ms"] = in.decayMs;
        state.counters["second_onset_pct"] = 100.0 * m.secondOnsetShare;
        state.counters["jitter_ms"] = m.onsetJitterMs;
    }
}

// ---- cost --------------------------------------------------------------------------------------

void cost(benchmark::State& state, Stretch stretch)
{
    const double ratio = state.range(0) / 100.0;
    const int rateHz = (int)state.range(1);
    const auto& source = music(rateHz);
    double outputSeconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        // std::clock counts processor time of the whole process, not the wall clock.
        const auto start = std::clock();
        const auto out = stretch(source, rateHz, ratio, kOutputSecondsPerRun * rateHz);
        cpuSeconds += (double)(std::clock() - start) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(out.getReadPointer(0));
        // Each run adds ten seconds of output: 200 ms of processor time over 10 s reports 20
        // ms_per_s.
        outputSeconds += kOutputSecondsPerRun;
    }
    // Milliseconds of processor time per second of output.
    state.counters["ms_per_s"] = 1000.0 * cpuSeconds / outputSeconds;
}

constexpr int kRatesHz[] = {44100, 96000};

void registerAll(const char* name, Stretch stretch)
{
    const std::string prefix(name);
    // The extra argument is handed to quality and cost as their stretcher.
    auto* q = benchmark::RegisterBenchmark((prefix + "/quality").c_str(), quality, stretch);
    auto* c = benchmark::RegisterBenchmark((prefix + "/cost").c_str(), cost, stretch);
    for (int rateHz : kRatesHz)
    {
        // Ten quality cases per stretcher, five ratios at each rate; cost runs six, the three
        // middle ratios at each rate.
        for (int ratioPercent : {50, 92, 108, 125, 200})
            q->Args({ratioPercent, rateHz});
        for (int ratioPercent : {92, 108, 125})
            c->Args({ratioPercent, rateHz});
    }
    // Each quality case runs once; its counters are measures, not times.
    q->Iterations(1)->Unit(benchmark::kMillisecond);
    c->Unit(benchmark::kMillisecond);
}
} // namespace

int main(int argc, char** argv)
{
    // This stretcher is always registered; the other two are registered only when their library is
    // built in.
    registerAll("marvolt", marvoltStretch);
#if MARVOLT_HAVE_SOUNDTOUCH
    registerAll("soundTouch", soundTouchStretch);
#endif
#if MARVOLT_HAVE_RUBBERBAND
    registerAll("rubberBandFaster", rubberBandStretch);
#endif
    return mv::bench::runBenchmarks(argc, argv);
}
