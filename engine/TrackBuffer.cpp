#include "engine/TrackBuffer.h"

namespace mv
{

TrackBuffer::TrackBuffer(int numChannels, int numFrames, double sampleRateHz)
    : audio(numChannels, numFrames), sampleRate(sampleRateHz), lengthInSamples(numFrames)
{
}

} // namespace mv
