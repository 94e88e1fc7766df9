#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace mv
{

// What a decoded or analysed audio source may claim before anything is allocated for it. A
// damaged or hostile header can report any rate or length; these bounds keep such a file from
// exhausting memory or producing nonsense time scales.
constexpr double kMinSourceSampleRate = 8000.0;
constexpr double kMaxSourceSampleRate = 384000.0;
constexpr double kMaxSourceLengthSeconds = 4.0 * 60.0 * 60.0;
constexpr int kMaxSourceChannels = 64;

inline bool isPlausibleSampleRate(double sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate >= kMinSourceSampleRate &&
           sampleRate <= kMaxSourceSampleRate;
}

// A length of at least one frame and at most kMaxSourceLengthSeconds at a plausible rate.
inline bool isPlausibleSourceLength(juce::int64 lengthInSamples, double sampleRate) noexcept
{
    return isPlausibleSampleRate(sampleRate) && lengthInSamples >= 1 &&
           (double)lengthInSamples <= kMaxSourceLengthSeconds * sampleRate;
}

inline bool isPlausibleSource(double sampleRate, juce::int64 lengthInSamples, int numChannels) noexcept
{
    return numChannels >= 1 && numChannels <= kMaxSourceChannels &&
           isPlausibleSourceLength(lengthInSamples, sampleRate);
}

} // namespace mv
