#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace mv::test
{

// Frequency of the strongest component of samples[0 ... 16383], by a Hann-windowed FFT with
// parabolic refinement of the peak bin.
double peakFrequencyHz(const float* samples, int count, double sampleRate);

// Root mean square of count samples.
double rmsOf(const float* samples, int count);

// The largest sample-to-sample difference in samples[from ... to).
float largestStep(const float* samples, int from, int to);

// The largest difference between two buffers over the channels and samples both have.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

} // namespace mv::test
