#include "analysis/KeyDetector.h"

#include "analysis/AnalysisSampleRate.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr double kLowestFrequencyHz = 65.0;
constexpr double kHighestFrequencyHz = 2000.0;
constexpr int kMinFramesForKey = 8;
constexpr double kMinCorrelationForKey = 0.35;
} // namespace

KeyDetector::KeyDetector(double sampleRateHz)
    : sampleRate(sampleRateHz), buffer((size_t)(2 * kBlockSize), 0.0f)
{
    // An unusable rate keeps minBin above maxBin, so no block is ever counted.
    if (!isAnalysableSampleRate(sampleRate))
        return;

    minBin = std::max(1, (int)std::floor(kLowestFrequencyHz * kBlockSize / sampleRate));
    maxBin = std::min(kBlockSize / 2 - 1, (int)std::ceil(kHighestFrequencyHz * kBlockSize / sampleRate));

    // The bin-to-pitch-class fold depends only on the rate, so it is worked out once.
    for (int k = minBin; k <= maxBin; ++k)
    {
        const double frequency = k * sampleRate / kBlockSize;
        const long note = std::lround(12.0 * std::log2(frequency / 440.0) + 69.0);
        pitchClassOfBin[(size_t)k] = (int)(((note % 12) + 12) % 12);
    }
}

void KeyDetector::processBlock() noexcept
{
    if (minBin >= maxBin)
        return;

    window.multiplyWithWindowingTable(buffer.data(), (size_t)kBlockSize);
    std::fill(buffer.begin() + kBlockSize, buffer.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform(buffer.data(), false);

    for (int k = minBin; k <= maxBin; ++k)
        chroma[(size_t)pitchClassOfBin[(size_t)k]] += (double)buffer[(size_t)k];

    ++numFrames;
}

KeyDetector::Result KeyDetector::detect() const
{
    Result result;

    if (numFrames < kMinFramesForKey)
        return result;

    double sum = 0.0;
    for (const double value : chroma)
        sum += value;

    if (!(sum > 0.0))
        return result;

    std::array<double, 12> normalised{};
    for (size_t i = 0; i < 12; ++i)
        normalised[i] = chroma[i] / sum;

    // Strictly greater wins: ties go to the lower tonic, and to major over minor.
    double best = -2.0;
    MusicalKey key;

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        const double major = profileCorrelation(normalised, tonic, majorProfile);
        if (major > best)
        {
            best = major;
            key = {tonic, false};
        }

        const double minor = profileCorrelation(normalised, tonic, minorProfile);
        if (minor > best)
        {
            best = minor;
            key = {tonic, true};
        }
    }

    result.confidence = best;
    result.key = best < kMinCorrelationForKey ? MusicalKey{} : key;
    return result;
}

double KeyDetector::profileCorrelation(const std::array<double, 12>& values, int tonic,
                                       const std::array<double, 12>& profile) noexcept
{
    double profileMean = 0.0, valueMean = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        profileMean += profile[i];
        valueMean += values[(size_t)((((tonic + (int)i) % 12) + 12) % 12)];
    }
    profileMean /= 12.0;
    valueMean /= 12.0;

    double products = 0.0, profileSquares = 0.0, valueSquares = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        const double dp = profile[i] - profileMean;
        const double dc = values[(size_t)((((tonic + (int)i) % 12) + 12) % 12)] - valueMean;
        products += dp * dc;
        profileSquares += dp * dp;
        valueSquares += dc * dc;
    }

    const double norm = std::sqrt(profileSquares * valueSquares);
    return norm > 1e-12 ? products / norm : 0.0;
}

} // namespace mv
