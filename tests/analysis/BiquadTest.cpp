#include "analysis/Biquad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Noise that dies away into silence, so that the state also passes through the tiny values the
// framework cleans up at the end of a block.
std::vector<float> fadingNoise(int numSamples)
{
    juce::Random random(7);
    std::vector<float> samples((size_t)numSamples, 0.0f);
    for (int i = 0; i < numSamples / 2; ++i)
        samples[(size_t)i] = (2.0f * random.nextFloat() - 1.0f) * (1.0f - (float)i / (float)(numSamples / 2));
    return samples;
}

} // namespace

// The analysis runs its band filters and K-weighting through Biquad instead of the framework's
// filter, and its results must stay those of the framework's block processing, bit for bit.
TEST(Biquad, MatchesTheFrameworksFilterBitForBitOverBlocks)
{
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 4096;
    const auto input = fadingNoise(20 * kBlock + 123);

    const Coefficients::Ptr designs[] = {
        Coefficients::makeLowPass(kRate, 200.0f),
        new Coefficients(juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass(kRate, 800.0f, 0.6f)),
        Coefficients::makeHighPass(kRate, 3000.0f),
        Coefficients::makeHighPass(kRate, 38.13f, 0.5f),
    };

    for (const auto& design : designs)
    {
        juce::dsp::IIR::Filter<float> reference;
        reference.coefficients = design;
        reference.reset();
        mv::Biquad section;
        section.setCoefficients(*design);

        std::vector<float> expected(input.size()), actual(input.size());
        for (size_t start = 0; start < input.size(); start += kBlock)
        {
            const size_t n = std::min((size_t)kBlock, input.size() - start);
            const float* in[] = {input.data() + start};
            float* out[] = {expected.data() + start};
            const juce::dsp::AudioBlock<const float> inBlock(in, 1, n);
            juce::dsp::AudioBlock<float> outBlock(out, 1, n);
            reference.process(juce::dsp::ProcessContextNonReplacing<float>(inBlock, outBlock));

            for (size_t i = start; i < start + n; ++i)
                actual[i] = section.processSample(input[i]);
            section.snapToZero();
        }

        size_t firstDifference = input.size();
        for (size_t i = 0; i < input.size() && firstDifference == input.size(); ++i)
            if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0)
                firstDifference = i;
        EXPECT_EQ(firstDifference, input.size());
    }
}
