#pragma once

#include "analysis/AnalysisSampleRate.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace mv
{

// What a decoded or analysed audio source may claim before anything is allocated for it. A
// damaged or hostile header can report any rate or length; these bounds keep such a file from
// exhausting memory or producing nonsense time scales.
constexpr double kMinSourceSampleRate = kMinAnalysisSampleRateHz;
constexpr double kMaxSourceSampleRate = 384000.0;
constexpr double kMaxSourceLengthSeconds = 4.0 * 60.0 * 60.0;
constexpr int kMaxSourceChannels = 64;

inline bool isPlausibleSampleRate(double sampleRate) noexcept
{
    return isAnalysableSampleRate(sampleRate) && sampleRate <= kMaxSourceSampleRate;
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

// The frames a reader can really deliver. Uncompressed formats (WAV, AIFF) store a fixed number
// of bytes per frame, so a header that claims more frames than the whole file could hold is cut
// down to what the file holds; the framework would otherwise deliver the rest as silence, and a
// few hundred bytes could claim hours. Compressed formats are taken at their word.
inline juce::int64 getReadableLength(const juce::AudioFormatReader& reader)
{
    const auto claimed = reader.lengthInSamples;
    const auto format = reader.getFormatName();

    if (reader.input == nullptr || !(format == "WAV file" || format == "AIFF file"))
        return claimed;

    const auto streamBytes = reader.input->getTotalLength();
    const auto bytesPerFrame = (juce::int64)reader.numChannels * (juce::int64)(reader.bitsPerSample / 8);

    if (streamBytes < 0 || bytesPerFrame <= 0)
        return claimed;

    return std::min(claimed, streamBytes / bytesPerFrame);
}

} // namespace mv
