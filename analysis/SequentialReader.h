#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

class StreamingAudioReader;

// Reads an audio source front to back as stereo blocks, the one way loading and analysis take
// audio from a file, with one set of limits for both.
//
// Where the source ends: an uncompressed reader (WAV, AIFF, or any reader that is not a
// StreamingAudioReader) ends at its header's length, cut down to what the file can hold; a
// compressed one ends where its decoder does, whatever its header claimed. A mono source arrives
// on both channels. Every block is cleared before a read fills it, so a reader that leaves part
// of it unwritten yields silence, never old memory.
class SequentialReader
{
public:
    explicit SequentialReader(juce::AudioFormatReader& reader);

    // A plausible rate and channel count, a sample format the reader converts, and for an
    // uncompressed source a length of 1 to getMaxFrames() frames.
    bool isUsable() const noexcept { return usable; }

    // The most frames a track may have at this rate (getMaxTrackFrames); a source that delivers
    // more is refused by its caller.
    juce::int64 getMaxFrames() const noexcept { return maxFrames; }

    // How many frames to make room for at first: the exact length of an uncompressed source, the
    // header's claim of a compressed one when the file's size makes it believable (so a lying
    // header cannot reserve much), else 0; never more than getMaxFrames().
    juce::int64 getCapacityHint() const noexcept { return capacityHint; }

    // Reads the next frames, at most maxFrames: returns how many, 0 at the end of the source, or
    // -1 when a read failed.
    int read(float* left, float* right, int maxFrames);

private:
    juce::AudioFormatReader& reader;
    StreamingAudioReader* streaming = nullptr;
    juce::int64 pcmLength = 0;
    juce::int64 maxFrames = 0;
    juce::int64 capacityHint = 0;
    juce::int64 framesRead = 0;
    bool usable = false;
};

} // namespace mv
