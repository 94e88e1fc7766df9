#pragma once

#include <juce_dsp/juce_dsp.h>

namespace mv
{

// One second-order section with the framework's own arithmetic: the products and sums of
// juce::dsp::IIR::Filter<float> (transposed direct form II) in the same order and precision, so
// its output is bit-identical with a framework filter's. A filter run alone over a block is one
// long chain of dependent operations; a loop that steps several independent sections together
// lets the processor overlap their chains, which is what this is for. The coefficients come from
// a framework coefficient set, which stays their source.
struct Biquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float state1 = 0.0f, state2 = 0.0f;

    // Takes the five normalised coefficients of a second-order set and clears the state.
    void setCoefficients(const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
    {
        jassert(coefficients.getFilterOrder() == 2);
        const float* c = coefficients.getRawCoefficients();
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
        state1 = state2 = 0.0f;
    }

    float processSample(float input) noexcept
    {
        const float output = (b0 * input) + state1;
        state1 = (b1 * input) - (a1 * output) + state2;
        state2 = (b2 * input) - (a2 * output);
        return output;
    }

    // What the framework's block processing does to the state at the end of every block.
    void snapToZero() noexcept
    {
        juce::dsp::util::snapToZero(state1);
        juce::dsp::util::snapToZero(state2);
    }
};

} // namespace mv
