#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace mv
{

// Time stretcher for key lock: overlap-add of Hann-windowed grains read at the track's own pitch,
// each grain aligned to where the previous one would have continued. The deck asks for one hop of
// kHopSamples output samples at a time and moves the read position by its own rate in between.
class KeyLockStretcher
{
public:
    static constexpr int kHopSamples = 512;
    static constexpr int kGrainSamples = 2 * kHopSamples;
    static constexpr int kSearchRadiusFrames = 256;
    static constexpr int kCoarseSearchStep = 4;
    static constexpr int kFineSearchRadius = 3;
    static constexpr int kCorrelationFrames = 256;
    static constexpr int kMinFramesForSearch = 2048;

    // What the listener heard just before the stretcher restarts at a new read position, which
    // decides what the first hop crossfades from.
    enum class Lead
    {
        silence,   // nothing was playing: fade the new grain in from zero
        ownOutput, // this stretcher's output was playing: fade out what it would have played next
        primed     // the caller has put its own fade-out into the tail (primeTail)
    };

    KeyLockStretcher() = default;

    // Message thread or while the audio callback is stopped: sizes the buffers.
    void prepare(int channels);

    // Audio thread: starts over after a jump of the read position, keeping a fade-out of what was
    // heard so that the jump crossfades instead of clicking. Allocates nothing.
    void restart(Lead lead) noexcept;

    // Audio thread: for Lead::primed, fills the fade-out tail with the source read from
    // positionFrames onwards at stepFrames per output sample (a varispeed continuation).
    void primeTail(const juce::AudioBuffer<float>& source, double positionFrames, double stepFrames) noexcept;

    // Audio thread: produces the next kHopSamples output samples from a grain read at
    // readPositionFrames with stepFrames source frames per output sample.
    void process(const juce::AudioBuffer<float>& source, double readPositionFrames,
                 double stepFrames) noexcept;

    // Audio thread: the read position near x whose grain best continues the previous one.
    double findBestOffset(const juce::AudioBuffer<float>& source, double x) const noexcept;

    // Audio thread: the 4-point Catmull-Rom value of one channel at fractional frame t, with the
    // neighbours clamped to the source; 0 for an empty source.
    static float splineAt(const float* samples, int numFrames, double t) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getAvailable() const noexcept { return available; }

    // Audio thread: the next not yet taken output sample of a channel (clamped to the last one).
    float peekOutput(int channel, int offset) const noexcept
    {
        return output.getSample(juce::jmin(channel, numChannels - 1), readIndex + offset);
    }

    // Audio thread: copies count output samples per channel to dest from destStart on and marks
    // them taken. count must not exceed getAvailable().
    void take(juce::AudioBuffer<float>& dest, int destStart, int count) noexcept;

    juce::AudioBuffer<float> accum;
    juce::AudioBuffer<float> output;
    std::vector<float> window;
    int numChannels = 0; // set by prepare; nothing to clear before it
    int available = 0;
    int readIndex = 0;
    double expectedReadPos = 0.0;
    bool firstBlock = true;

private:
    float scoreAt(const float* const* channels, int numSourceChannels, int numFrames, int expectedFrame,
                  int candidateFrame) const noexcept;
};

} // namespace mv
