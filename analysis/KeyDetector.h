#pragma once

#include "analysis/MusicalKey.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace mv
{

// Chroma-based key estimate of a mono signal: non-overlapping 4096-point spectra between 65 Hz
// and 2 kHz are folded onto the twelve pitch classes, and the sum is correlated with a major
// and a minor profile at every tonic. Built for one track, fed every sample, asked once.
class KeyDetector
{
public:
    static constexpr int kFftOrder = 12;
    static constexpr int kBlockSize = 1 << kFftOrder;

    struct Result
    {
        MusicalKey key;
        double confidence = 0.0; // the winning correlation
    };

    // Index 0 is the tonic, index i the pitch class i semitones above it.
    static constexpr std::array<double, 12> majorProfile{6.6, 2.0, 3.5, 2.3, 4.6, 4.0,
                                                         2.5, 5.2, 2.4, 3.7, 2.3, 3.4};
    static constexpr std::array<double, 12> minorProfile{6.5, 2.7, 3.5, 5.4, 2.6, 3.5,
                                                         2.5, 5.2, 4.0, 2.7, 4.3, 3.2};

    explicit KeyDetector(double sampleRateHz);

    void pushSample(float monoSample) noexcept
    {
        buffer[(size_t)writePosition] = monoSample;

        if (++writePosition == kBlockSize)
        {
            processBlock();
            writePosition = 0;
        }
    }

    void processBlock() noexcept;

    Result detect() const;

    // Pearson correlation of the profile with the chroma rotated to the tonic; 0 when either
    // series is flat.
    static double profileCorrelation(const std::array<double, 12>& chroma, int tonic,
                                     const std::array<double, 12>& profile) noexcept;

    int getNumFrames() const noexcept { return numFrames; }

private:
    double sampleRate;
    juce::dsp::FFT fft{kFftOrder};
    juce::dsp::WindowingFunction<float> window{(size_t)kBlockSize, juce::dsp::WindowingFunction<float>::hann,
                                               true};
    std::vector<float> buffer; // the block, then the transform's work area
    int writePosition = 0;
    int minBin = 1;
    int maxBin = 0;
    int numFrames = 0;
    std::array<double, 12> chroma{};
    std::array<int, kBlockSize / 2> pitchClassOfBin{};

    JUCE_DECLARE_NON_COPYABLE(KeyDetector)
};

} // namespace mv
