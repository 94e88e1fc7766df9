/*
 * Grows each channel's block with realloc, one channel after another, and keeps capacityFrames at
 * a size that every channel holds; moveInto gives the blocks to the track and leaves this object
 * empty with no capacity.
 */
#include "analysis/GrowingTrackAudio.h"

#include <algorithm>
#include <cstdlib>

namespace mv
{

GrowingTrackAudio::GrowingTrackAudio(int numChannels) : channels((size_t)numChannels) {}

bool GrowingTrackAudio::setCapacity(int frames)
{
    if (frames < 1)
        return false;

    for (auto& channel : channels)
    {
        // realloc frees or reuses the old block itself, so on success the owner releases it before
        // taking the new pointer.
        auto* grown = std::realloc(channel.get(), (size_t)frames * sizeof(float));

        // The channels done so far have the new size, the others the old one.
        if (grown == nullptr)
        {
            capacityFrames = std::min(capacityFrames, frames);
            return false;
        }

        (void)channel.release();
        channel.reset(static_cast<float*>(grown));
    }

    capacityFrames = frames;
    return true;
}

void GrowingTrackAudio::moveInto(TrackBuffer& track, int numFrames)
{
    track.adoptAudio(std::move(channels), numFrames);
    channels.clear();
    capacityFrames = 0;
}

} // namespace mv
