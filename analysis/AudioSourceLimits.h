#pragma once

#include "analysis/AnalysisSampleRate.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mv
{

// What a decoded or analysed audio source may claim before anything is allocated for it. A
// damaged or hostile header can report any rate or length; these bounds keep such a file from
// exhausting memory or producing nonsense time scales.
constexpr double kMinSourceSampleRate = kMinAnalysisSampleRateHz;
constexpr double kMaxSourceSampleRate = 384000.0;
constexpr double kMaxSourceLengthSeconds = 4.0 * 60.0 * 60.0;
constexpr int kMaxSourceChannels = 64;

// A decoded track (two channels of floats) may take at most this share of the machine's physical
// memory: both decks hold one, and a load in flight and the rest of the system need the remainder.
constexpr int kPhysicalMemoryPerTrack = 4;
constexpr int kDecodedBytesPerFrame = 2 * (int)sizeof(float);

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

// The most frames of one decoded track at the given rate: four hours, the buffer's 32-bit frame
// count, and the memory share above, whichever is least. Loading and analysis both stop here,
// so the analysis queue never records a track that could not be loaded. 0 for an implausible rate.
inline juce::int64 getMaxTrackFrames(
    double sampleRate,
    juce::int64 physicalMemoryBytes = (juce::int64)juce::SystemStats::getMemorySizeInMegabytes() * 1024 *
                                      1024) noexcept
{
    if (!isPlausibleSampleRate(sampleRate))
        return 0;

    const auto byDuration = (juce::int64)std::floor(kMaxSourceLengthSeconds * sampleRate);
    const auto byFrameCount = (juce::int64)std::numeric_limits<int>::max();
    const auto byMemory = physicalMemoryBytes / kPhysicalMemoryPerTrack / kDecodedBytesPerFrame;

    return std::max((juce::int64)0, std::min({byDuration, byFrameCount, byMemory}));
}

// Sample formats the framework's WAV and AIFF readers really convert. For any other depth they
// report success and leave the destination unwritten.
inline bool isConvertiblePcmDepth(unsigned int bitsPerSample, bool floatingPoint) noexcept
{
    if (floatingPoint)
        return bitsPerSample == 32;

    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

// A reader of WAV or AIFF (the framework's formats or the checked ones built on them): a fixed
// number of bytes per frame, and the framework's conversion of the sample format.
inline bool isUncompressedPcm(const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    return format == "WAV file" || format == "AIFF file";
}

// The frames a reader can really deliver. Uncompressed formats (WAV, AIFF) store a fixed number
// of bytes per frame, so a header that claims more frames than the whole file could hold is cut
// down to what the file holds; the framework would otherwise deliver the rest as silence, and a
// few hundred bytes could claim hours. A depth below one byte would make the frame size 0, so it
// is rounded up to whole bytes. Compressed formats report their own length.
inline juce::int64 getReadableLength(const juce::AudioFormatReader& reader)
{
    const auto claimed = reader.lengthInSamples;

    if (reader.input == nullptr || !isUncompressedPcm(reader))
        return claimed;

    const auto streamBytes = reader.input->getTotalLength();
    const auto bytesPerFrame =
        (juce::int64)reader.numChannels * (((juce::int64)reader.bitsPerSample + 7) / 8);

    if (streamBytes < 0)
        return claimed;

    if (bytesPerFrame <= 0)
        return 0;

    return std::min(claimed, streamBytes / bytesPerFrame);
}

} // namespace mv
