#pragma once

// Quality measures of a time stretcher on synthetic signals: pitch of a partial, envelope warble
// and spectral spread of a chord, and how noise bursts come through. The key-lock tests assert
// them and the key-lock benchmark reports them for every stretcher it compares, so both measure
// the same thing. Header only: the benchmark does not link the test support library.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace mv::test::keylock
{

constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

// ---- signals ---------------------------------------------------------------------------------

// Equal-level sines on both channels, each at the given peak amplitude.
inline juce::AudioBuffer<float> makeTones(const std::vector<double>& frequenciesHz, float amplitude,
                                          double seconds, double sampleRateHz)
{
    const int frames = (int)(seconds * sampleRateHz);
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (double hz : frequenciesHz)
            v += amplitude * std::sin(kTwoPi * hz * i / sampleRateHz);
        audio.setSample(0, i, (float)v);
        audio.setSample(1, i, (float)v);
    }
    return audio;
}

struct Bursts
{
    juce::AudioBuffer<float> audio;
    std::vector<int> onsetFrames;
};

constexpr double kBurstDecay20DbSeconds = 0.03;

// White-noise bursts that start at full level and decay by 20 dB in 30 ms, with silence between
// them and uneven spacing, so that the onsets fall at every phase of a stretcher's hops.
inline Bursts makeBursts(double seconds, double sampleRateHz, juce::int64 seed)
{
    const int frames = (int)(seconds * sampleRateHz);
    Bursts b{juce::AudioBuffer<float>(2, frames), {}};
    b.audio.clear();
    juce::Random random(seed);
    const double decayPerFrame = std::pow(0.1, 1.0 / (kBurstDecay20DbSeconds * sampleRateHz));
    const int burstFrames = (int)(3.0 * kBurstDecay20DbSeconds * sampleRateHz); // down to -60 dB
    int onset = (int)(0.1 * sampleRateHz);
    while (onset + burstFrames < frames)
    {
        b.onsetFrames.push_back(onset);
        double gain = 0.5;
        for (int i = 0; i < burstFrames; ++i, gain *= decayPerFrame)
        {
            const float v = (float)(gain * (random.nextDouble() * 2.0 - 1.0));
            b.audio.setSample(0, onset + i, v);
            b.audio.setSample(1, onset + i, v);
        }
        onset += (int)((0.18 + 0.14 * random.nextDouble()) * sampleRateHz);
    }
    return b;
}

// ---- pitch -----------------------------------------------------------------------------------

// The complex amplitude of frequency hz around sample centre, through a Blackman window of
// windowSamples (narrow enough to separate partials 50 Hz apart at 100 ms).
inline std::complex<double> phasorAt(const float* samples, int centre, int windowSamples, double hz,
                                     double sampleRateHz)
{
    std::complex<double> sum;
    const int start = centre - windowSamples / 2;
    for (int i = 0; i < windowSamples; ++i)
    {
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * i / windowSamples) +
                         0.08 * std::cos(2.0 * kTwoPi * i / windowSamples);
        const double phase = -kTwoPi * hz * (start + i) / sampleRateHz;
        sum += w * samples[start + i] * std::complex<double>(std::cos(phase), std::sin(phase));
    }
    return sum;
}

// The mean frequency of the partial nearest nearHz over samples[0 ... count): the strongest
// bin within 10 % of nearHz, refined by the phase advance between the first and last 100 ms.
inline double partialFrequencyHz(const float* samples, int count, double sampleRateHz, double nearHz)
{
    int order = 10;
    while ((2 << order) <= count && order < 17)
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> data(2 * (size_t)size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t)i] = samples[i] * (float)(0.5 - 0.5 * std::cos(kTwoPi * i / size));
    fft.performFrequencyOnlyForwardTransform(data.data());

    const double binHz = sampleRateHz / size;
    const int lo = std::max(2, (int)(0.9 * nearHz / binHz));
    const int hi = std::min(size / 2 - 2, (int)(1.1 * nearHz / binHz) + 1);
    int best = lo;
    for (int i = lo; i <= hi; ++i)
        if (data[(size_t)i] > data[(size_t)best])
            best = i;
    const double a = std::log(data[(size_t)best - 1] + 1e-12);
    const double b = std::log(data[(size_t)best] + 1e-12);
    const double c = std::log(data[(size_t)best + 1] + 1e-12);
    const double coarseHz = (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * binHz;

    const int window = (int)(0.1 * sampleRateHz);
    const int first = window / 2, last = count - window / 2 - 1;
    const double span = (double)(last - first) / sampleRateHz;
    const double turn = std::arg(phasorAt(samples, last, window, coarseHz, sampleRateHz) *
                                 std::conj(phasorAt(samples, first, window, coarseHz, sampleRateHz)));
    return coarseHz + turn / (kTwoPi * span);
}

inline double centsBetween(double hz, double referenceHz)
{
    return 1200.0 * std::log2(hz / referenceHz);
}

// ---- chord -----------------------------------------------------------------------------------

constexpr double kWarbleAverageSeconds = 0.02;

// Peak to peak, in dB, of the envelope of the partial at hz: the signal shifted down to 0 Hz and
// averaged twice over 20 ms (which keeps neighbours 50 Hz away out of it), over
// samples[0 ... count) less the averaging's edges.
inline double warbleDb(const float* samples, int count, double sampleRateHz, double hz)
{
    const int length = (int)(kWarbleAverageSeconds * sampleRateHz);
    std::vector<std::complex<double>> base((size_t)count), once((size_t)count);
    for (int i = 0; i < count; ++i)
    {
        const double phase = -kTwoPi * hz * i / sampleRateHz;
        base[(size_t)i] = (double)samples[i] * std::complex<double>(std::cos(phase), std::sin(phase));
    }
    auto average = [&](const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out)
    {
        std::complex<double> sum;
        for (int i = 0; i < count; ++i)
        {
            sum += in[(size_t)i];
            if (i >= length)
                sum -= in[(size_t)(i - length)];
            out[(size_t)i] = sum / (double)length;
        }
    };
    average(base, once);
    average(once, base);

    double lowest = std::numeric_limits<double>::max(), highest = 0.0;
    for (int i = 2 * length; i < count; ++i)
    {
        const double level = std::abs(base[(size_t)i]);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    return 20.0 * std::log10(highest / std::max(lowest, 1e-12));
}

// The share of the energy of samples[0 ... count) that lies more than widthHz away from every
// partial, in dB, from a Blackman-Harris windowed spectrum.
inline double energyAwayFromPartialsDb(const float* samples, int count, double sampleRateHz,
                                       const std::vector<double>& partialsHz, double widthHz = 6.0)
{
    int order = 10;
    while ((2 << order) <= count && order < 17)
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> data(2 * (size_t)size, 0.0f);
    for (int i = 0; i < size; ++i)
    {
        const double x = kTwoPi * i / size;
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        data[(size_t)i] = samples[i] * (float)w;
    }
    fft.performFrequencyOnlyForwardTransform(data.data());

    double total = 0.0, near = 0.0;
    for (int i = 1; i < size / 2; ++i)
    {
        const double power = (double)data[(size_t)i] * data[(size_t)i];
        const double hz = i * sampleRateHz / size;
        total += power;
        for (double p : partialsHz)
            if (std::abs(hz - p) <= widthHz)
            {
                near += power;
                break;
            }
    }
    return 10.0 * std::log10(std::max(total - near, 1e-30) / std::max(total, 1e-30));
}

// ---- bursts ----------------------------------------------------------------------------------

struct BurstMeasures
{
    double worstPreEchoDb = -200.0;  // loudest level more than 1 ms before an onset, re the burst's peak
    double decayMs = 0.0;            // median time to decay by 20 dB
    double secondOnsetShare = 0.0;   // bursts with a second onset 5 to 30 ms after the first
    double onsetJitterMs = 0.0;      // spread of the onsets around where they belong
    double meanOnsetOffsetMs = 0.0;  // mean onset time less where it belongs (negative: early)
    double worstOnsetOffsetMs = 0.0; // largest such difference in magnitude
    int bursts = 0;
};

constexpr double kOnsetThresholdDb = -20.0;
constexpr double kPreEchoGapSeconds = 0.001;
constexpr double kSecondOnsetFromSeconds = 0.005;
constexpr double kSecondOnsetToSeconds = 0.03;
constexpr double kSecondOnsetRiseDb = 6.0;
constexpr double kSearchSeconds = 0.03; // an onset may land this far from where it belongs

// Burst measures of out, where source frame f is expected at output sample expectedAt(f).
// A second onset is a 1 ms frame that rises 6 dB above the quietest frame since the onset and
// lies within 20 dB of the peak.
template <typename ExpectedAt>
BurstMeasures measureBursts(const float* out, int count, double sampleRateHz,
                            const std::vector<int>& onsetFrames, ExpectedAt expectedAt)
{
    // Level over +-5 samples, from running sums of squares.
    std::vector<double> energy((size_t)count + 1, 0.0);
    for (int i = 0; i < count; ++i)
        energy[(size_t)i + 1] = energy[(size_t)i] + (double)out[i] * out[i];
    auto levelAt = [&](int i, int halfWidth)
    {
        const int a = juce::jlimit(0, count, i - halfWidth), b = juce::jlimit(0, count, i + halfWidth + 1);
        return b > a ? std::sqrt((energy[(size_t)b] - energy[(size_t)a]) / (b - a)) : 0.0;
    };
    auto db = [](double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); };

    const int search = (int)(kSearchSeconds * sampleRateHz);
    const int frameSamples = (int)(0.001 * sampleRateHz);
    BurstMeasures m;
    std::vector<double> decays, offsetsMs;
    int withSecondOnset = 0;

    for (int frame : onsetFrames)
    {
        const int expected = (int)std::lround(expectedAt(frame));
        if (expected - 2 * search < 0 || expected + 4 * search >= count)
            continue;
        double peak = 0.0;
        for (int i = expected - search; i < expected + search; ++i)
            peak = std::max(peak, levelAt(i, 5));
        if (peak <= 0.0)
            continue;
        int onset = expected - search;
        while (db(levelAt(onset, 5) / peak) < kOnsetThresholdDb)
            ++onset;

        ++m.bursts;
        offsetsMs.push_back(1000.0 * (onset - expected) / sampleRateHz);
        for (int i = expected - 2 * search; i < onset - (int)(kPreEchoGapSeconds * sampleRateHz) - 5; ++i)
            m.worstPreEchoDb = std::max(m.worstPreEchoDb, db(levelAt(i, 5) / peak));

        // 1 ms frames from the onset: the decay by regression of their levels down to -30 dB,
        // and the second onset.
        std::vector<double> levels;
        for (int f = 0; f < 60; ++f)
            levels.push_back(
                db(levelAt(onset + f * frameSamples + frameSamples / 2, frameSamples / 2) / peak));
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        for (int f = 0; f < (int)levels.size() && levels[(size_t)f] > -30.0; ++f, ++n)
        {
            sx += f;
            sy += levels[(size_t)f];
            sxx += (double)f * f;
            sxy += f * levels[(size_t)f];
        }
        if (n >= 3)
        {
            const double slopeDbPerMs = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            if (slopeDbPerMs < 0.0)
                decays.push_back(-20.0 / slopeDbPerMs);
        }
        bool second = false;
        double quietest = levels[1];
        for (int f = 2; f < (int)(kSecondOnsetToSeconds * 1000.0); ++f)
        {
            if (f >= (int)(kSecondOnsetFromSeconds * 1000.0) &&
                levels[(size_t)f] >= quietest + kSecondOnsetRiseDb && levels[(size_t)f] >= kOnsetThresholdDb)
                second = true;
            quietest = std::min(quietest, levels[(size_t)f]);
        }
        withSecondOnset += second ? 1 : 0;
    }

    if (m.bursts == 0)
        return m;
    std::sort(decays.begin(), decays.end());
    m.decayMs = decays.empty() ? 0.0 : decays[decays.size() / 2];
    m.secondOnsetShare = (double)withSecondOnset / m.bursts;
    double mean = 0.0, square = 0.0;
    for (double o : offsetsMs)
    {
        mean += o / (double)offsetsMs.size();
        m.worstOnsetOffsetMs = std::max(m.worstOnsetOffsetMs, std::abs(o));
    }
    m.meanOnsetOffsetMs = mean;
    for (double o : offsetsMs)
        square += (o - mean) * (o - mean) / (double)offsetsMs.size();
    m.onsetJitterMs = std::sqrt(square);
    return m;
}

// The constant delay (output samples, within +-maxLag) that best lines the bursts' onsets up with
// where they belong: the largest summed rise of level across the expected onsets.
template <typename ExpectedAt>
int burstDelaySamples(const float* out, int count, double sampleRateHz, const std::vector<int>& onsetFrames,
                      ExpectedAt expectedAt, int maxLag)
{
    const int window = (int)(0.001 * sampleRateHz);
    std::vector<double> energy((size_t)count + 1, 0.0);
    for (int i = 0; i < count; ++i)
        energy[(size_t)i + 1] = energy[(size_t)i] + (double)out[i] * out[i];
    auto sumOver = [&](int a, int b)
    {
        a = juce::jlimit(0, count, a);
        b = juce::jlimit(0, count, b);
        return energy[(size_t)b] - energy[(size_t)a];
    };
    int bestLag = 0;
    double bestRise = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double rise = 0.0;
        for (int frame : onsetFrames)
        {
            const int at = (int)std::lround(expectedAt(frame)) + lag;
            rise += std::sqrt(sumOver(at, at + window)) - std::sqrt(sumOver(at - window, at));
        }
        if (rise > bestRise)
        {
            bestRise = rise;
            bestLag = lag;
        }
    }
    return bestLag;
}

} // namespace mv::test::keylock
