#pragma once

#include "engine/TrackBuffer.h"

#include <vector>

namespace mv
{

// The channels of a track while it is decoded, grown as the decoder delivers more than was
// expected, and handed to the TrackBuffer without a copy.
//
// Each channel is one block from the C library's allocator, grown with realloc. The C library
// grows a large block in place by remapping its pages (glibc serves every block beyond its mmap
// threshold, at most 32 MiB, from pages of its own and moves them with mremap), so a growing track
// never holds its old and its new size at once: its peak is its capacity plus at most one copy of
// a block below that threshold. Growing by copying would take the old and the new buffer together.
class GrowingTrackAudio
{
public:
    explicit GrowingTrackAudio(int numChannels);

    // Makes room for exactly `frames` frames per channel (at least 1), keeping what is stored
    // below both sizes. False when memory ran out; the capacity then stays as it was.
    bool setCapacity(int frames);

    int getCapacity() const noexcept { return capacityFrames; }

    float* getWritePointer(int channel, int frame) noexcept
    {
        return channels[(size_t)channel].get() + frame;
    }

    // The first numFrames frames become the track's audio; nothing is left here afterwards.
    void moveInto(TrackBuffer& track, int numFrames);

private:
    std::vector<TrackBuffer::OwnedSamples> channels;
    int capacityFrames = 0;
};

} // namespace mv
