#include "engine/KeyLockStretcher.h"

#include "KeyLockStretcherMeasures.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
namespace measures = mv::test::keylock;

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
// rate between hops, step source frames per output sample.
std::vector<float> stretch(mv::KeyLockStretcher& s, const juce::AudioBuffer<float>& src, double startFrames,
                           double rate, int outFrames, double step = kTrackRate / kDeviceRate)
{
    std::vector<float> out;
    double pos = startFrames;
    juce::AudioBuffer<float> hop(2, s.getHopSamples());
    while ((int)out.size() < outFrames)
    {
        s.process(src, pos, step);
        s.take(hop, 0, hop.getNumSamples());
        out.insert(out.end(), hop.getReadPointer(0), hop.getReadPointer(0) + hop.getNumSamples());
        pos += rate * step * hop.getNumSamples();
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

TEST(KeyLockStretcher, AlignmentPrefersTheExactContinuation)
{
    // Noise matches itself only: wherever the transport is within reach, the grain continues
    // the previous one frame for frame; so must hiss near the Nyquist frequency, which the
    // low-passed coarse pass barely sees.
    const auto noise = measures::makeBursts(1.0, kTrackRate, 3).audio;
    // The noise averaged over 16 frames (below about 2.7 kHz), then shifted up to the top of the
    // band by flipping the sign of every other frame.
    constexpr int kAverageFrames = 16;
    auto hiss = noise;
    for (int c = 0; c < 2; ++c)
    {
        const auto* x = noise.getReadPointer(c);
        auto* y = hiss.getWritePointer(c);
        for (int i = 0; i < hiss.getNumSamples(); ++i)
        {
            float sum = 0.0f;
            for (int k = std::max(0, i - kAverageFrames + 1); k <= i; ++k)
                sum += x[k];
            y[i] = (i % 2 == 0 ? 1.0f : -1.0f) * sum / kAverageFrames;
        }
    }

    for (const juce::AudioBuffer<float>* source : {&noise, &std::as_const(hiss)})
    {
        mv::KeyLockStretcher s;
        s.prepare(2);
        s.process(*source, 5000.0, 1.0);
        EXPECT_DOUBLE_EQ(s.expectedReadPos, 5512.0);
        for (double x : {5512.0, 5512.25, 5512.0 - 500.0, 5512.0 + 500.0})
            EXPECT_DOUBLE_EQ(s.findBestOffset(*source, x), 5512.0) << x;
    }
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

namespace
{
constexpr double kStep = kTrackRate / kDeviceRate;
constexpr double kSettleSeconds = 0.2; // skipped before measuring

// Stretches source (at trackRateHz) at the tempo ratio for the given output seconds, skips the
// first kSettleSeconds and returns the rest of channel 0.
std::vector<float> steadyOutput(const juce::AudioBuffer<float>& source, double rate, double seconds,
                                double trackRateHz = kTrackRate, double deviceRateHz = kDeviceRate)
{
    mv::KeyLockStretcher s;
    s.prepare(2, deviceRateHz);
    s.setSourceRate(trackRateHz);
    auto out = stretch(s, source, 0.0, rate, (int)(seconds * deviceRateHz), trackRateHz / deviceRateHz);
    out.erase(out.begin(), out.begin() + (int)(kSettleSeconds * deviceRateHz));
    return out;
}
} // namespace

TEST(KeyLockStretcher, KeepsLowPartialsInTuneAtEveryRatio)
{
    // The alignment reaches a phase-matching continuation for every period down to 40 Hz, so
    // bass keeps its pitch instead of following the tempo.
    for (double hz : {40.0, 55.0})
    {
        const auto tone = measures::makeTones({hz}, 0.5f, 3.6, kTrackRate);
        for (double rate : {0.5, 0.92, 1.08, 1.25, 2.0})
        {
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << rate);
            const auto out = steadyOutput(tone, rate, 1.6);
            const double heard = measures::partialFrequencyHz(out.data(), (int)out.size(), kDeviceRate, hz);
            EXPECT_LE(std::abs(measures::centsBetween(heard, hz)), 5.0);
        }
    }
}

TEST(KeyLockStretcher, KeepsLowPartialsInTuneAtHiResRates)
{
    // The search reaches as low at every track rate, and a hop lasts as long at every device
    // rate: 512-sample hops at 192 kHz would put 40 Hz 10 cents off.
    struct Case
    {
        double trackRateHz, deviceRateHz;
    } cases[] = {{96000.0, 96000.0}, {192000.0, 192000.0}};

    for (const auto& c : cases)
        for (double hz : {40.0, 55.0})
        {
            const auto tone = measures::makeTones({hz}, 0.5f, 1.8, c.trackRateHz);
            for (double rate : {0.92, 1.08, 1.25})
            {
                SCOPED_TRACE(testing::Message() << hz << " Hz at " << rate << ", track at " << c.trackRateHz
                                                << " Hz, device at " << c.deviceRateHz << " Hz");
                const auto out = steadyOutput(tone, rate, 1.2, c.trackRateHz, c.deviceRateHz);
                const double heard =
                    measures::partialFrequencyHz(out.data(), (int)out.size(), c.deviceRateHz, hz);
                EXPECT_LE(std::abs(measures::centsBetween(heard, hz)), 5.0);
            }
        }
}

TEST(KeyLockStretcher, KeepsAChordInTuneSteadyAndClean)
{
    const std::vector<double> chordHz{220.0, 277.183, 329.628};
    const auto chord = measures::makeTones(chordHz, 0.2f, 3.3, kTrackRate);
    for (double rate : {0.92, 1.08, 1.25})
    {
        SCOPED_TRACE(rate);
        const auto out = steadyOutput(chord, rate, 2.4);
        const int count = (int)out.size();
        for (double hz : chordHz)
        {
            SCOPED_TRACE(hz);
            const double heard = measures::partialFrequencyHz(out.data(), count, kDeviceRate, hz);
            EXPECT_LE(std::abs(measures::centsBetween(heard, hz)), 5.0);
            EXPECT_LE(measures::warbleDb(out.data(), count, kDeviceRate, hz), 4.0);
        }
        EXPECT_LE(measures::energyAwayFromPartialsDb(out.data(), count, kDeviceRate, chordHz), -20.0);
    }
}

TEST(KeyLockStretcher, NoiseBurstsKeepTheirAttackDecayAndTiming)
{
    const auto bursts = measures::makeBursts(8.0, kTrackRate, 11);
    const auto input =
        measures::measureBursts(bursts.audio.getReadPointer(0), bursts.audio.getNumSamples(), kTrackRate,
                                bursts.onsetFrames, [](int frame) { return (double)frame; });

    for (double rate : {0.92, 1.08, 1.25})
    {
        SCOPED_TRACE(rate);
        mv::KeyLockStretcher s;
        s.prepare(2);
        const auto out = stretch(s, bursts.audio, 0.0, rate, (int)(7.5 / rate * kDeviceRate));
        // Where the transport plays each onset, with no delay fitted: the heard onsets follow it.
        // Each grain plays at the track's own speed from where the transport was at its start,
        // so within a hop the sound drifts from the transport by up to (1 - 1 / rate) of a hop.
        const auto m = measures::measureBursts(out.data(), (int)out.size(), kDeviceRate, bursts.onsetFrames,
                                               [rate](int frame) { return frame / (rate * kStep); });
        ASSERT_GE(m.bursts, 20);
        EXPECT_LE(m.worstPreEchoDb, -40.0);
        EXPECT_NEAR(m.decayMs, input.decayMs, 1.0);
        EXPECT_LE(m.secondOnsetShare, 0.1);
        EXPECT_LE(std::abs(m.meanOnsetOffsetMs), 500.0 * s.getHopSamples() / kDeviceRate);
        EXPECT_LE(m.worstOnsetOffsetMs, 1000.0 * mv::KeyLockStretcher::kSearchRadiusFrames / kTrackRate);
    }
}

TEST(KeyLockStretcher, NonFiniteOrFarReadPositionsStepsAndRatesStayInsideTheSource)
{
    const auto src = sine(440.0, kTrackRate, 20000);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double position, step, sourceRateHz = kTrackRate;
    } cases[] = {{nan, 1.0},
                 {inf, 1.0},
                 {-inf, 1.0},
                 {1e300, 1.0},
                 {-1e300, 1.0},
                 {5000.0, nan},
                 {5000.0, inf},
                 {5000.0, 0.0},
                 {5000.0, -3.0},
                 {5000.0, 1e300},
                 {5000.0, 1.0, nan},
                 {5000.0, 1.0, -inf},
                 {5000.0, 1.0, 0.0},
                 {5000.0, 1.0, 1e300},
                 {1e300, 16.0, 384000.0},
                 {-1e300, 16.0, 384000.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.position << " at step " << c.step << " from a source at "
                                        << c.sourceRateHz << " Hz");
        mv::KeyLockStretcher s;
        s.prepare(2);
        s.setSourceRate(c.sourceRateHz);
        juce::AudioBuffer<float> taken(2, s.getHopSamples());
        // A first grain, then a searched one, each from the odd input.
        for (int hop = 0; hop < 2; ++hop)
        {
            s.process(src, c.position, c.step);
            for (int i = 0; i < s.getHopSamples(); ++i)
                ASSERT_TRUE(std::isfinite(s.peekOutput(0, i)));
            s.take(taken, 0, s.getHopSamples());
        }
    }
}
