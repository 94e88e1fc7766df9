#include "engine/KeyLockStretcher.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kTrackRate = 44100.0;
constexpr double kDeviceRate = 48000.0;

juce::AudioBuffer<float> sine(double hz, double rate, int frames, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = amplitude * (float)std::sin(juce::MathConstants<double>::twoPi * hz * i / rate);
        b.setSample(0, i, v);
        b.setSample(1, i, v);
    }
    return b;
}

// Drives the stretcher the way the deck does: one hop at a time, the read position moving by the
// rate between hops.
std::vector<float> stretch(mv::KeyLockStretcher& s, const juce::AudioBuffer<float>& src, double startFrames,
                           double rate, int outFrames)
{
    const double step = kTrackRate / kDeviceRate;
    std::vector<float> out;
    double pos = startFrames;
    juce::AudioBuffer<float> hop(2, mv::KeyLockStretcher::kHopSamples);
    while ((int)out.size() < outFrames)
    {
        s.process(src, pos, step);
        s.take(hop, 0, mv::KeyLockStretcher::kHopSamples);
        out.insert(out.end(), hop.getReadPointer(0), hop.getReadPointer(0) + hop.getNumSamples());
        pos += rate * step * mv::KeyLockStretcher::kHopSamples;
    }
    return out;
}

} // namespace

TEST(KeyLockStretcher, KeepsThePitchAtEveryTempo)
{
    const auto src = sine(440.0, kTrackRate, (int)kTrackRate * 4);
    for (double rate : {0.92, 1.08, 1.5})
    {
        SCOPED_TRACE(rate);
        mv::KeyLockStretcher s;
        s.prepare(2);
        const auto out = stretch(s, src, 0.0, rate, 20000);
        EXPECT_NEAR(mv::test::peakFrequencyHz(out.data() + 2048, 16384, kDeviceRate), 440.0, 1.0);
    }
}

TEST(KeyLockStretcher, AlignmentKeepsTheExpectedPositionAtUnitRate)
{
    const auto src = sine(440.0, kTrackRate, 20000);
    mv::KeyLockStretcher s;
    s.prepare(2);
    s.process(src, 1000.0, 1.0);
    EXPECT_DOUBLE_EQ(s.expectedReadPos, 1512.0);
    EXPECT_DOUBLE_EQ(s.findBestOffset(src, 1512.25), 1512.25);
}

TEST(KeyLockStretcher, SilenceAndShortSourcesAreNotShifted)
{
    juce::AudioBuffer<float> silence(2, 20000);
    silence.clear();
    const auto shortSource = sine(440.0, kTrackRate, 2047);
    const auto music = sine(440.0, kTrackRate, 20000);

    struct Case
    {
        const juce::AudioBuffer<float>* source;
        double expected, x;
    } cases[] = {{&silence, 7000.0, 9000.5}, {&shortSource, 0.0, 700.0}};

    for (auto& c : cases)
    {
        mv::KeyLockStretcher s;
        s.prepare(2);
        s.process(*c.source, c.expected - 512.0, 1.0);
        EXPECT_DOUBLE_EQ(s.findBestOffset(*c.source, c.x), c.x);
    }

    // With a signal the search does move the grain: a half-period offset is found again.
    mv::KeyLockStretcher s;
    s.prepare(2);
    s.process(music, 4488.0, 1.0); // expects 5000
    const double periodFrames = kTrackRate / 440.0;
    const double aligned = s.findBestOffset(music, 5000.0 + 0.5 * periodFrames);
    const double phaseFrames = std::fmod(aligned - 5000.0 + 10.0 * periodFrames, periodFrames);
    EXPECT_LE(juce::jmin(phaseFrames, periodFrames - phaseFrames), 2.0);
}

TEST(KeyLockStretcher, RestartCrossfadesFromWhatWasHeard)
{
    const auto src = sine(440.0, kTrackRate, (int)kTrackRate * 2);
    const float signalSlope = 0.5f * (float)(juce::MathConstants<double>::twoPi * 440.0 / kDeviceRate);

    for (int unread : {0, 300, 512})
    {
        SCOPED_TRACE(unread);
        mv::KeyLockStretcher s;
        s.prepare(2);
        std::vector<float> heard = stretch(s, src, 0.0, 1.08, 4096);
        juce::AudioBuffer<float> hop(2, 512);
        s.process(src, 10000.0, kTrackRate / kDeviceRate);
        s.take(hop, 0, 512 - unread);
        heard.insert(heard.end(), hop.getReadPointer(0), hop.getReadPointer(0) + 512 - unread);

        const size_t jumpAt = heard.size();
        s.restart(mv::KeyLockStretcher::Lead::ownOutput);
        for (double pos : {30000.3, 30470.0, 30940.0})
        {
            s.process(src, pos, kTrackRate / kDeviceRate);
            s.take(hop, 0, 512);
            heard.insert(heard.end(), hop.getReadPointer(0), hop.getReadPointer(0) + 512);
        }
        EXPECT_LE(mv::test::largestStep(heard.data(), (int)jumpAt - 100, (int)jumpAt + 1024),
                  signalSlope * 1.1f);
    }
}

TEST(KeyLockStretcher, RestartFromSilenceFadesIn)
{
    const auto src = sine(440.0, kTrackRate, 20000);
    mv::KeyLockStretcher s;
    s.prepare(2);
    s.process(src, 0.0, 1.0);
    s.restart(mv::KeyLockStretcher::Lead::silence);
    s.process(src, 5000.0, 1.0);
    EXPECT_EQ(s.peekOutput(0, 0), 0.0f);
    EXPECT_NEAR(std::abs(s.peekOutput(0, 511)), std::abs(src.getSample(0, 5511)), 0.01f);
}
