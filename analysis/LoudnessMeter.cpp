#include "analysis/LoudnessMeter.h"

#include "analysis/AnalysisSampleRate.h"

#include <cmath>

namespace mv
{

namespace
{
// K-weighting as two biquads designed at the track's own rate, so the curve holds at any rate.
constexpr float kShelfFrequencyHz = 1681.97f;
constexpr float kShelfQ = 0.7071f;
constexpr float kShelfGainDecibelsOver20 = 0.1995f;
constexpr float kHighPassFrequencyHz = 38.13f;
constexpr float kHighPassQ = 0.5f;

constexpr double kBlockSeconds = 0.4;
constexpr double kHopSeconds = 0.1;
constexpr size_t kReservedBlocks = 2048;

constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = 10.0;
constexpr double kLufsOffset = -0.691;
constexpr double kMinEnergy = 1e-12;

int roundToSamples(double value)
{
    return (int)std::round(value); // halves away from zero
}
} // namespace

LoudnessMeter::LoudnessMeter(double sampleRateHz)
{
    if (!isAnalysableSampleRate(sampleRateHz))
        return;

    const auto shelf = makeKWeightingShelf(sampleRateHz);
    const auto highPass =
        juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRateHz, kHighPassFrequencyHz, kHighPassQ);

    for (int c = 0; c < kNumChannels; ++c)
    {
        shelfFilters[(size_t)c].coefficients = shelf;
        highPassFilters[(size_t)c].coefficients = highPass;
        shelfFilters[(size_t)c].reset();
        highPassFilters[(size_t)c].reset();
        shelfSections[(size_t)c].setCoefficients(*shelf);
        highPassSections[(size_t)c].setCoefficients(*highPass);
    }

    windowLength = roundToSamples(kBlockSeconds * sampleRateHz);
    hopLength = roundToSamples(kHopSeconds * sampleRateHz);

    if (windowLength < 1 || hopLength < 1)
    {
        windowLength = 0;
        return;
    }

    for (auto& ring : rings)
        ring.assign((size_t)windowLength, 0.0);

    blockEnergies.reserve(kReservedBlocks);
    weighted.setSize(kNumChannels, kChunkFrames);
}

void LoudnessMeter::processSample(float left, float right) noexcept
{
    if (windowLength < 1)
        return;

    const float weightedLeft = highPassSections[0].processSample(shelfSections[0].processSample(left));
    const float weightedRight = highPassSections[1].processSample(shelfSections[1].processSample(right));
    addWeightedEnergies(&weightedLeft, &weightedRight, 1);
}

void LoudnessMeter::processBlock(const float* left, const float* right, int numFrames) noexcept
{
    if (windowLength < 1)
        return;

    for (int start = 0; start < numFrames; start += kChunkFrames)
    {
        const int n = std::min(kChunkFrames, numFrames - start);
        float* weightedLeft = weighted.getWritePointer(0);
        float* weightedRight = weighted.getWritePointer(1);
        auto shelfLeft = shelfSections[0], shelfRight = shelfSections[1];
        auto highPassLeft = highPassSections[0], highPassRight = highPassSections[1];
        for (int i = 0; i < n; ++i)
        {
            weightedLeft[i] = highPassLeft.processSample(shelfLeft.processSample(left[start + i]));
            weightedRight[i] = highPassRight.processSample(shelfRight.processSample(right[start + i]));
        }

        // The framework's block processing cleans each filter's state up after every block.
        shelfSections = {shelfLeft, shelfRight};
        highPassSections = {highPassLeft, highPassRight};
        for (auto* sections : {&shelfSections, &highPassSections})
            for (auto& section : *sections)
                section.snapToZero();

        addWeightedEnergies(weightedLeft, weightedRight, n);
    }
}

void LoudnessMeter::addWeightedEnergies(const float* weightedLeft, const float* weightedRight,
                                        int numFrames) noexcept
{
    const float* channels[kNumChannels] = {weightedLeft, weightedRight};
    double* ringData[kNumChannels] = {rings[0].data(), rings[1].data()};

    // The running state lives in locals while the samples go by, so that the sums' chains do not
    // pass through memory on every sample; it is written back at the end. The arithmetic and its
    // order are unchanged.
    double sums[kNumChannels] = {runningSums[0], runningSums[1]};
    int position = ringPosition, sinceBlock = samplesSinceBlock, filled = filledCount;

    for (int i = 0; i < numFrames; ++i)
    {
        for (size_t c = 0; c < (size_t)kNumChannels; ++c)
        {
            const float y = channels[c][i];
            const double energy = (double)y * (double)y;
            auto& slot = ringData[c][position];
            sums[c] += energy - slot;
            slot = energy;
        }

        if (++position == windowLength)
            position = 0;

        if (filled < windowLength)
            ++filled;

        if (++sinceBlock >= hopLength && filled == windowLength)
        {
            sinceBlock = 0;

            double blockEnergy = 0.0;
            for (size_t c = 0; c < (size_t)kNumChannels; ++c)
                blockEnergy += sums[c] / windowLength;

            blockEnergies.push_back(blockEnergy);
        }
    }

    runningSums = {sums[0], sums[1]};
    ringPosition = position;
    samplesSinceBlock = sinceBlock;
    filledCount = filled;
}

double LoudnessMeter::getIntegratedLoudness() const
{
    if (blockEnergies.empty())
        return 0.0;

    // Energies are averaged, never LUFS values.
    double absoluteSum = 0.0;
    size_t absoluteCount = 0;
    for (const double energy : blockEnergies)
    {
        if (energyToLufs(energy) > kAbsoluteGateLufs)
        {
            absoluteSum += energy;
            ++absoluteCount;
        }
    }

    if (absoluteCount == 0)
        return 0.0;

    const double relativeGateLufs = energyToLufs(absoluteSum / (double)absoluteCount) - kRelativeGateLu;

    double gatedSum = 0.0;
    size_t gatedCount = 0;
    for (const double energy : blockEnergies)
    {
        const double lufs = energyToLufs(energy);
        if (lufs > kAbsoluteGateLufs && lufs > relativeGateLufs)
        {
            gatedSum += energy;
            ++gatedCount;
        }
    }

    if (gatedCount == 0)
        return 0.0;

    return energyToLufs(gatedSum / (double)gatedCount);
}

juce::dsp::IIR::Coefficients<float>::Ptr LoudnessMeter::makeKWeightingShelf(double sampleRateHz)
{
    // The K-weighting shelf has its poles at the corner frequency and rises by the full gain
    // above it. The framework's shelf puts the corner halfway up the slope instead, which moves
    // the curve up by a third of an octave and reads a 1 kHz tone 0.25 LU low. So the shelf is
    // built from its analog prototype by the bilinear transform, pre-warped at the corner, at
    // the track's own rate.
    const double k = std::tan(juce::MathConstants<double>::pi * kShelfFrequencyHz / sampleRateHz);
    const double q = kShelfQ;
    const double highGain = std::pow(10.0, (double)kShelfGainDecibelsOver20);
    const double midGain = std::sqrt(highGain);
    const double a0 = 1.0 + k / q + k * k;

    return new juce::dsp::IIR::Coefficients<float>(
        (float)((highGain + midGain * k / q + k * k) / a0), (float)(2.0 * (k * k - highGain) / a0),
        (float)((highGain - midGain * k / q + k * k) / a0), 1.0f, (float)(2.0 * (k * k - 1.0) / a0),
        (float)((1.0 - k / q + k * k) / a0));
}

double LoudnessMeter::energyToLufs(double energy) noexcept
{
    return 10.0 * std::log10(std::max(energy, kMinEnergy)) + kLufsOffset;
}

} // namespace mv
