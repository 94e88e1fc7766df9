/*
 * Builds stereo test tracks in memory and checks the colours of snapshot pixels for the waveform
 * tests. makeSyntheticMix writes each generated sample to both channels and then runs the track's
 * own analysis. makeFlatTrack skips analysis and fills the overview arrays directly with fixed
 * values. pixelAt and expectColourNear read and compare colours in logical coordinates.
 */
#include "WaveformFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mv::test
{

TrackBuffer::Ptr makeSyntheticMix(double seconds, double bpm, double sampleRateHz)
{
    // The frame count is truncated, so 1.5 s at 44100 Hz gives 66150 frames.
    const int frames = (int)(seconds * sampleRateHz);
    TrackBuffer::Ptr track(new TrackBuffer(2, frames, sampleRateHz));
    // A fixed seed makes the hat noise identical on every run.
    juce::Random random(7);
    const double beatSeconds = 60.0 / bpm;
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i / sampleRateHz;
        const double inBeat = std::fmod(t, beatSeconds);
        // The breakdown covers the second quarter: for an 8 s mix, t runs between 2 and 4 s.
        const bool breakdown = t > seconds * 0.25 && t < seconds * 0.5;
        const double kick =
            breakdown ? 0.0 : 0.8 * std::exp(-inBeat * 18.0) * std::sin(twoPi * 55.0 * inBeat);
        const double bass = 0.25 * std::sin(twoPi * 110.0 * t) * (breakdown ? 0.3 : 1.0);
        // Shifting by half a beat puts each hat midway between kicks: at 120 bpm, beats are 0.5 s
        // apart and hats land at 0.25 s.
        const double offBeat = std::fmod(t + beatSeconds / 2.0, beatSeconds);
        const double hat = 0.3 * std::exp(-offBeat * 60.0) * (random.nextDouble() * 2.0 - 1.0);
        const double pad = breakdown ? 0.2 * std::sin(twoPi * 440.0 * t) * std::sin(twoPi * 0.25 * t) : 0.0;
        const auto sample = (float)(kick + bass + hat + pad);
        track->audio.setSample(0, i, sample);
        track->audio.setSample(1, i, sample);
    }

    track->analyse();
    track->bpm = bpm;
    // A grid offset of 0 matches the first kick, since inBeat is 0 at t = 0.
    track->gridOffset = 0.0;
    return track;
}

TrackBuffer::Ptr makeFlatTrack(double seconds, double sampleRateHz, float low, float mid, float high,
                               float peak, float bodyRms)
{
    const int frames = (int)(seconds * sampleRateHz);
    TrackBuffer::Ptr track(new TrackBuffer(2, frames, sampleRateHz));
    track->audio.clear();

    // There is one column per samplesPerColumn frames, plus one for the remainder: 44100 frames at
    // 256 per column gives 173 columns.
    const auto columns = (size_t)(frames / track->samplesPerColumn + 1);
    track->peaks.assign(columns, peak);
    const float bands[] = {low, mid, high};
    for (size_t b = 0; b < (size_t)TrackBuffer::kNumBands; ++b)
    {
        track->bandPeaks[b].assign(columns, bands[b]);
        track->bandRms[b].assign(columns, bodyRms / 3.0f);
    }
    return track;
}

juce::Colour pixelAt(const juce::Image& image, float scale, int x, int y)
{
    // This samples the centre of the scaled pixel block: at scale 2, x = 3 reads device pixel 7.
    return image.getPixelAt((int)((float)x * scale + scale / 2.0f), (int)((float)y * scale + scale / 2.0f));
}

void expectColourNear(juce::Colour actual, juce::Colour expected, int tolerance, const std::string& where)
{
    // Alpha is checked separately, next to coloursNear.
    EXPECT_TRUE(coloursNear(actual, expected, tolerance) &&
                std::abs(actual.getAlpha() - expected.getAlpha()) <= tolerance)
        << where << ": got " << actual.toDisplayString(true) << ", expected "
        << expected.toDisplayString(true);
}

} // namespace mv::test
