// One paint of a 1264 x 81 waveform display (the size each deck gets in a 1320 x 940 window)
// into an image, for a 7-minute and a 60-minute track, at zooms of 2, 16 and 240 s and the
// whole track, at pixel scales 1 and 2. The window repaints both displays every frame, so
// both_displays_ms is twice one paint. Also the one-off cost of handing a track to a display
// (block maxima and the overview strip).

#include "BenchSupport.h"
#include "decks/WaveformDisplay.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kDisplayWidth = 1264;
constexpr int kDisplayHeight = 81;
constexpr double kBpm = 128.0;
constexpr double kGridOffsetSeconds = 0.21;
// Audio is written only around the play head, where the raw mode reads it; the rest of an
// hour-long buffer stays untouched (and uncommitted).
constexpr double kAudioAroundPlayHeadSeconds = 40.0;
constexpr double kWholeTrack = 0.0;

double playHeadSecondsFor(double lengthSeconds)
{
    return lengthSeconds * 0.45;
}

// Overview columns shaped like a dance track: kicks on the beat, hats off the beat and a slow
// swell, so that neighbouring columns differ as they do in music.
mv::TrackBuffer::Ptr makeTrack(int minutes)
{
    const double seconds = minutes * 60.0;
    const int frames = (int)(seconds * kRate);
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, frames, kRate));
    juce::Random random(minutes);

    const auto columns = (size_t)(frames / track->samplesPerColumn + 1);
    track->peaks.resize(columns);
    for (auto& band : track->bandPeaks)
        band.resize(columns);
    for (auto& band : track->bandRms)
        band.resize(columns);

    const double columnSeconds = track->samplesPerColumn / kRate;
    const double beatSeconds = 60.0 / kBpm;

    for (size_t c = 0; c < columns; ++c)
    {
        const double t = (double)c * columnSeconds;
        const double inBeat = std::fmod(t, beatSeconds) / beatSeconds;
        const auto swell = (float)(0.6 + 0.4 * std::sin(t * 0.05));
        const auto kick = (float)std::exp(-inBeat * 8.0);
        const auto hat = (float)std::exp(-std::abs(inBeat - 0.5) * 20.0);
        const auto noise = 0.1f * random.nextFloat();

        track->bandPeaks[0][c] = swell * (0.2f + 0.7f * kick) + noise;
        track->bandPeaks[1][c] = swell * 0.35f + noise;
        track->bandPeaks[2][c] = 0.1f + 0.25f * hat + noise;
        for (size_t b = 0; b < 3; ++b)
            track->bandRms[b][c] = 0.35f * track->bandPeaks[b][c];
        track->peaks[c] = std::min(1.0f, track->bandPeaks[0][c] + 0.5f * track->bandPeaks[1][c]);
    }

    const double playHead = playHeadSecondsFor(seconds);
    const int first = (int)((playHead - kAudioAroundPlayHeadSeconds) * kRate);
    const int last = (int)((playHead + kAudioAroundPlayHeadSeconds) * kRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* samples = track->audio.getWritePointer(ch);
        for (int i = first; i < last; ++i)
        {
            const double t = i / kRate;
            const double inBeat = std::fmod(t, beatSeconds);
            samples[i] = (float)(0.8 * std::exp(-inBeat * 18.0) * std::sin(2.0 * 3.14159265 * 55.0 * inBeat) +
                                 0.2 * (random.nextFloat() - 0.5f));
        }
    }

    track->bpm = kBpm;
    track->gridOffset = kGridOffsetSeconds;
    return track;
}

const mv::TrackBuffer::Ptr& trackOf(int minutes)
{
    static std::map<int, mv::TrackBuffer::Ptr> tracks;
    auto& track = tracks[minutes];
    if (track == nullptr)
        track = makeTrack(minutes);
    return track;
}

// A playing deck with a grid, four hot cues around the play head and an engaged loop.
void fillStatus(mv::DeckStatus& status, double lengthSeconds)
{
    const double playHead = playHeadSecondsFor(lengthSeconds);
    const double beatSeconds = 60.0 / kBpm;
    status.positionSeconds = playHead;
    status.bpm = kBpm;
    status.gridOffset = kGridOffsetSeconds;
    status.playing = true;
    status.loaded = true;
    for (int k = 0; k < mv::DeckStatus::kNumHotCues; ++k)
        status.hotCueSeconds[(size_t)k] = playHead + (k - 2) * 8.0 * beatSeconds + 0.3;
    status.looping = true;
    status.loopStartSeconds = playHead - beatSeconds;
    status.loopEndSeconds = playHead + 3.0 * beatSeconds;
}

// Arguments: track minutes, zoom in seconds (0 = the whole track), pixel scale.
void WaveformPaint(benchmark::State& state)
{
    const int minutes = (int)state.range(0);
    const double zoom = (double)state.range(1);
    const int scale = (int)state.range(2);

    const auto& track = trackOf(minutes);
    mv::DeckStatus status;
    const double length = track->getNumFrames() / kRate;
    fillStatus(status, length);

    mv::WaveformDisplay display(status);
    display.stopTimer();
    display.setSize(kDisplayWidth, kDisplayHeight);
    display.setTrack(track);
    display.setZoom(zoom == kWholeTrack ? length : zoom);

    juce::Image image(juce::Image::ARGB, kDisplayWidth * scale, kDisplayHeight * scale, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale((float)scale));

    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        const double elapsed = mv::bench::secondsOf([&] { display.paint(g); });
        totalSeconds += elapsed;
        state.SetIterationTime(elapsed);
    }

    state.counters["both_displays_ms"] = 2.0 * 1000.0 * totalSeconds / (double)state.iterations();
    const auto zoomText = zoom == kWholeTrack ? juce::String("whole track") : juce::String(zoom) + " s";
    const auto label = juce::String(minutes) + " min, " + zoomText + ", scale " + juce::String(scale);
    state.SetLabel(label.toStdString());
}

// Handing a track to a display: block maxima of its overview arrays and the overview strip.
void WaveformSetTrack(benchmark::State& state)
{
    const int minutes = (int)state.range(0);
    const auto& track = trackOf(minutes);
    mv::DeckStatus status;
    mv::WaveformDisplay display(status);
    display.stopTimer();
    display.setSize(kDisplayWidth, kDisplayHeight);

    for (auto _ : state)
    {
        display.setTrack(track);
        display.setTrack(nullptr);
    }
    state.SetLabel((juce::String(minutes) + " min").toStdString());
}

void paintArguments(benchmark::internal::Benchmark* b)
{
    for (int minutes : {7, 60})
        for (int zoom : {2, 16, 240, (int)kWholeTrack})
            for (int scale : {1, 2})
                b->Args({minutes, zoom, scale});
}
// With --benchmark_repetitions, the fastest repetition is reported too: on a shared machine it
// is the one least disturbed by other work.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
} // namespace

BENCHMARK(WaveformPaint)
    ->Apply(paintArguments)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(WaveformSetTrack)->Arg(7)->Arg(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The display's timer and fonts need the framework's GUI side; nothing dispatches here.
    juce::ScopedJuceInitialiser_GUI juce;
    return mv::bench::runBenchmarks(argc, argv);
}
