/*
 * Decides once, in the constructor, whether and how far a reader may be read, then serves blocks
 * either from a StreamingAudioReader's own decoder or through the framework's positioned read(),
 * with framesRead as the next start. Any early return in the constructor leaves usable false, so
 * read() then yields 0.
 */
#include "analysis/SequentialReader.h"

#include "analysis/AudioSourceLimits.h"
#include "analysis/StreamingAudioReader.h"

#include <cstring>

namespace mv
{

SequentialReader::SequentialReader(juce::AudioFormatReader& readerToUse)
    : reader(readerToUse), streaming(dynamic_cast<StreamingAudioReader*>(&readerToUse))
{
    const auto channels = (int)reader.numChannels;
    maxFrames = getMaxTrackFrames(reader.sampleRate);

    if (channels < 1 || channels > kMaxSourceChannels || maxFrames < 1)
        return;

    if (streaming != nullptr)
    {
        // The reader already dropped a claim the file's size does not make believable.
        capacityHint = juce::jlimit((juce::int64)0, maxFrames, reader.lengthInSamples);
        usable = true;
        return;
    }

    // At such depths a read reports success without writing anything, so the source is refused.
    if (isUncompressedPcm(reader) &&
        !isConvertiblePcmDepth(reader.bitsPerSample, reader.usesFloatingPointData))
        return;

    pcmLength = getReadableLength(reader);
    capacityHint = pcmLength;
    // capacityHint keeps the length even when the source is refused for being empty or too long.
    usable = pcmLength >= 1 && pcmLength <= maxFrames;
}

int SequentialReader::read(float* left, float* right, int maxFramesToRead)
{
    if (!usable || maxFramesToRead <= 0)
        return 0;

    int got = 0;

    if (streaming != nullptr)
    {
        float* const destinations[] = {left, right};
        // There are only two destinations, so a source with more channels delivers its first two.
        got = streaming->readNext(destinations, reader.numChannels > 1 ? 2 : 1, maxFramesToRead);
    }
    else
    {
        // Stops at pcmLength: once framesRead reaches it, 0 is returned without asking the reader.
        got = (int)std::min((juce::int64)maxFramesToRead, pcmLength - framesRead);
        if (got <= 0)
            return 0;

        std::memset(left, 0, (size_t)got * sizeof(float));
        std::memset(right, 0, (size_t)got * sizeof(float));

        float* const destinations[] = {left, right};
        // A failed read leaves framesRead where it was.
        if (!reader.read(destinations, reader.numChannels > 1 ? 2 : 1, framesRead, got))
            return -1;
    }

    // For a mono source the read writes only the left block.
    if (reader.numChannels == 1)
        std::memcpy(right, left, (size_t)got * sizeof(float));

    framesRead += got;
    return got;
}

} // namespace mv
