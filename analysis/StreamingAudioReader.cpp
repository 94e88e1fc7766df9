/*
 * Turns a decoder that yields chunks of varying size into a reader of frames: decodeChunk() fills
 * `decoded`, refill() makes that the pending chunk, and readNext() copies from pendingStart across
 * as many chunks as a request needs, with nextFrame as the stream position. readSamples() serves
 * the framework's positioned reads from the same stream: it skips forward inside the pending
 * chunk, or seeks the decoder and discards frames up to the target, then reads on. Once a decode
 * yields nothing, ended stays set until a seek resets it.
 */
#include "analysis/StreamingAudioReader.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace mv
{

StreamingAudioReader::StreamingAudioReader(juce::InputStream* sourceStream, const juce::String& formatName)
    : juce::AudioFormatReader(sourceStream, formatName)
{
    // readSamples writes floats into the framework's int destinations, so the reader declares
    // 32-bit float data.
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

void StreamingAudioReader::setClaimedLength(juce::int64 claimedFrames)
{
    const auto streamBytes = input != nullptr ? input->getTotalLength() : -1;

    // A 10,000-byte stream allows up to 640,000 frames, so a claim of a million becomes 0; an
    // unknown stream length (-1) lets any non-negative claim stand.
    if (claimedFrames < 0 ||
        (streamBytes >= 0 && (double)claimedFrames > (double)streamBytes * kMaxLikelyFramesPerByte))
        claimedFrames = 0;

    lengthInSamples = claimedFrames;
}

void StreamingAudioReader::openWithFirstChunk()
{
    const int probed = decodeChunk();
    // With no frames, opened stays false and openReader refuses the reader.
    if (probed <= 0)
        return;

    keepDecodedChunk(probed);
}

int StreamingAudioReader::readStream(juce::InputStream& stream, void* buffer, size_t bytes)
{
    // InputStream::read takes an int, so larger requests are cut to the int maximum; a negative
    // result counts as 0.
    const auto wanted = (int)std::min<size_t>(bytes, (size_t)std::numeric_limits<int>::max());
    return std::max(0, stream.read(buffer, wanted));
}

juce::int64 StreamingAudioReader::seekStream(juce::InputStream& stream, juce::int64 offset, int whence)
{
    if (whence == SEEK_CUR)
        offset += stream.getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = stream.getTotalLength();
        // Without a known total length, SEEK_END cannot be resolved.
        if (total < 0)
            return -1;
        offset += total;
    }

    if (offset < 0 || !stream.setPosition(offset))
        return -1;

    // Returns where the stream reports it now is, not the requested offset.
    return stream.getPosition();
}

bool StreamingAudioReader::refill()
{
    if (ended)
        return false;

    const int got = decodeChunk();

    if (got <= 0)
    {
        // A failed or empty decode ends the stream; later calls return false at once without
        // decoding.
        ended = true;
        pendingFrames = 0;
        return false;
    }

    pendingStart = 0;
    pendingFrames = got;
    return true;
}

int StreamingAudioReader::readNext(float* const* destinations, int numDestinations, int maxFrames)
{
    int written = 0;

    while (written < maxFrames)
    {
        if (pendingFrames <= 0 && !refill())
            break;

        const int count = std::min(pendingFrames, maxFrames - written);
        const int sourceChannels = decoded.getNumChannels();

        // Destinations beyond the decoded channels, and null ones, are not written.
        for (int c = 0; c < numDestinations; ++c)
            if (destinations[c] != nullptr && c < sourceChannels)
                std::memcpy(destinations[c] + written, decoded.getReadPointer(c, pendingStart),
                            (size_t)count * sizeof(float));

        pendingStart += count;
        pendingFrames -= count;
        written += count;
    }

    // Frames skipped through null destinations count too, so nextFrame stays the decoder's
    // position.
    nextFrame += written;
    return written;
}

bool StreamingAudioReader::readSamples(int* const* destSamples, int numDestChannels,
                                       int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                       int numSamples)
{
    if (startSampleInFile != nextFrame)
    {
        // A target inside the pending chunk is reached by dropping frames from its front:
        // nextFrame 1000 with 500 pending and target 1300 skips 300 and leaves 200.
        const bool aheadInChunk =
            startSampleInFile > nextFrame && startSampleInFile - nextFrame <= (juce::int64)pendingFrames;

        if (aheadInChunk)
        {
            const auto skip = (int)(startSampleInFile - nextFrame);
            pendingStart += skip;
            pendingFrames -= skip;
            nextFrame = startSampleInFile;
        }
        else
        {
            // A decoder may hand over the first chunk while it seeks (keepDecodedChunk).
            pendingFrames = 0;
            // The decoder may land before the target; the loop below decodes and discards the gap
            // in blocks of at most 65,536 frames.
            const auto chunkStart = seekDecoder(startSampleInFile);
            // A failed seek ends the stream, and the read below yields only silence.
            ended = chunkStart < 0;
            nextFrame = std::max((juce::int64)0, chunkStart);

            float* const none[] = {nullptr};
            while (!ended && nextFrame < startSampleInFile)
                if (readNext(none, 1, (int)std::min<juce::int64>(startSampleInFile - nextFrame, 1 << 16)) ==
                    0)
                    break;
        }
    }

    std::vector<float*> destinations((size_t)numDestChannels);
    for (int c = 0; c < numDestChannels; ++c)
        destinations[(size_t)c] = destSamples[c] != nullptr
                                      ? reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer
                                      : nullptr;

    // If the discarding stopped short of the target because the stream ended, nothing is read.
    const int got =
        nextFrame == startSampleInFile ? readNext(destinations.data(), numDestChannels, numSamples) : 0;

    if (got == numSamples)
        return true;

    // Every frame not delivered is zeroed, so a short read never leaves old samples behind.
    for (auto* d : destinations)
        if (d != nullptr)
            std::memset(d + got, 0, (size_t)(numSamples - got) * sizeof(float));

    return false;
}

} // namespace mv
