#include "support/SignalAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace mv::test
{

double peakFrequencyHz(const float* samples, int count, double sampleRate)
{
    constexpr int order = 14;
    constexpr int size = 1 << order;
    jassert(count >= size);
    juce::ignoreUnused(count);

    juce::dsp::FFT fft(order);
    std::vector<float> data(2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t)i] =
            samples[i] * (float)(0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / size));
    fft.performFrequencyOnlyForwardTransform(data.data());

    int best = 1;
    for (int i = 1; i < size / 2 - 1; ++i)
        if (data[(size_t)i] > data[(size_t)best])
            best = i;

    const double a = std::log(data[(size_t)best - 1] + 1e-12);
    const double b = std::log(data[(size_t)best] + 1e-12);
    const double c = std::log(data[(size_t)best + 1] + 1e-12);
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + shift) * sampleRate / size;
}

double rmsOf(const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double)samples[i] * samples[i];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

float largestStep(const float* samples, int from, int to)
{
    float largest = 0.0f;
    for (int i = std::max(from, 1); i < to; ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    const int samples = std::min(a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < std::min(a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < samples; ++i)
            largest = std::max(largest, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return largest;
}

} // namespace mv::test
