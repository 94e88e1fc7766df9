#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace mv
{

// One whole decoded track in memory with its analysis results. Filled by the thread that
// builds it before it is shared, and only read afterwards.
class TrackBuffer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TrackBuffer>;

    static constexpr int kDefaultSamplesPerColumn = 256;
    static constexpr int kNumBands = 3; // low, mid, high

    // The samples are not cleared: the builder fills them.
    TrackBuffer(int numChannels, int numFrames, double sampleRateHz);
    ~TrackBuffer() override = default;

    juce::AudioBuffer<float> audio;
    double sampleRate;
    juce::int64 lengthInSamples;

    // Waveform overview, one value per column of samplesPerColumn frames of the mono mix.
    std::vector<float> peaks;
    int samplesPerColumn = kDefaultSamplesPerColumn;
    std::array<std::vector<float>, kNumBands> bandPeaks;
    std::array<std::vector<float>, kNumBands> bandRms;

    juce::String name;
    double bpm = 0.0;        // 0 = no tempo
    double gridOffset = 0.0; // seconds from the start to the first downbeat
    int keyPitch = -1;       // 0 = C ... 11 = B, -1 = no key
    bool keyMinor = false;
    double loudness = 0.0; // integrated LUFS; 0 = not measured

    // Frames the engine may play: the decoded audio, never lengthInSamples.
    int getNumFrames() const noexcept { return audio.getNumSamples(); }

    // One channel's samples in a block from the C library's allocator (malloc, realloc).
    struct FreeSamples
    {
        void operator()(float* samples) const noexcept { std::free(samples); }
    };
    using OwnedSamples = std::unique_ptr<float[], FreeSamples>;

    // Makes `audio` the given channels of numFrames frames each, and lengthInSamples numFrames.
    // The buffer frees them with itself; a decoder that grew them in place hands them over
    // without a copy.
    void adoptAudio(std::vector<OwnedSamples> channels, int numFrames);

    // Fills every analysis field from this buffer's own audio (analysis/TrackAnalyser.cpp).
    // Does nothing without samples, channels or a usable sample rate. Returns false only when
    // shouldStop, asked between blocks, ended the pass early; the results are then partial.
    bool analyse(const std::function<bool()>& shouldStop = {});

    // Which of four beats after gridOffsetSeconds starts the bar, judged from the low-band
    // overview; 0 whenever it cannot tell.
    int findDownbeat(double tempoBpm, double gridOffsetSeconds, juce::int64 numSamples) const;

private:
    // What `audio` refers to after adoptAudio; empty while it owns its samples itself.
    std::vector<OwnedSamples> adoptedChannels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackBuffer)
};

} // namespace mv
