#pragma once

#include "analysis/Biquad.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace mv
{

// Gated integrated loudness of a stereo signal (ITU-R BS.1770: K-weighting, 400 ms blocks every
// 100 ms, absolute gate at -70 LUFS, relative gate 10 LU below the mean). Built for one track,
// fed every sample, asked once.
class LoudnessMeter
{
public:
    static constexpr int kNumChannels = 2;

    explicit LoudnessMeter(double sampleRateHz);

    void processSample(float left, float right) noexcept;

    // The same as processSample for each pair in turn, with the K-weighting run a chunk at a time.
    void processBlock(const float* left, const float* right, int numFrames) noexcept;

    // LUFS of everything fed so far; exactly 0.0 when nothing could be measured.
    double getIntegratedLoudness() const;

    static double energyToLufs(double energy) noexcept;

    // Stage 1 of the K-weighting (the high-frequency shelf) at the given rate.
    static juce::dsp::IIR::Coefficients<float>::Ptr makeKWeightingShelf(double sampleRateHz);

    int getWindowLength() const noexcept { return windowLength; }
    size_t getNumBlocks() const noexcept { return blockEnergies.size(); }

private:
    void addWeightedEnergies(const float* weightedLeft, const float* weightedRight, int numFrames) noexcept;

    static constexpr int kChunkFrames = 4096;
    juce::AudioBuffer<float> weighted; // processBlock's K-weighted channels
    int numChannels = kNumChannels;
    int windowLength = 0; // 0 = inactive
    int hopLength = 0;
    int ringPosition = 0;
    int samplesSinceBlock = 0;
    int filledCount = 0;
    std::array<juce::dsp::IIR::Filter<float>, kNumChannels> shelfFilters;
    std::array<juce::dsp::IIR::Filter<float>, kNumChannels> highPassFilters;
    // Their coefficients, run per channel in one loop so that the four chains overlap.
    std::array<Biquad, kNumChannels> shelfSections, highPassSections;
    std::array<std::vector<double>, kNumChannels> rings;
    std::array<double, kNumChannels> runningSums{};
    std::vector<double> blockEnergies;

    JUCE_DECLARE_NON_COPYABLE(LoudnessMeter)
};

} // namespace mv
