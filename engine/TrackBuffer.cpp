/*
 * Gives a track its samples, either allocated by the buffer or adopted from a decoder.
 */
#include "engine/TrackBuffer.h"

namespace mv
{

TrackBuffer::TrackBuffer(int numChannels, int numFrames, double sampleRateHz)
    : audio(numChannels, numFrames), sampleRate(sampleRateHz), lengthInSamples(numFrames)
{
}

void TrackBuffer::adoptAudio(std::vector<OwnedSamples> channels, int numFrames)
{
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.get());

    audio.setDataToReferTo(pointers.data(), (int)pointers.size(), numFrames);
    // Any earlier adopted blocks are freed here, once audio no longer refers to them; moving keeps
    // the new blocks' addresses.
    adoptedChannels = std::move(channels);
    lengthInSamples = numFrames;
}

} // namespace mv
