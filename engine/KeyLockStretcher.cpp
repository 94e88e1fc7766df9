#include "engine/KeyLockStretcher.h"

#include "engine/CatmullRom.h"

#include <cmath>

namespace mv
{

void KeyLockStretcher::prepare(int channels)
{
    numChannels = juce::jmax(channels, 1);
    accum.setSize(numChannels, kGrainSamples);
    accum.clear();
    output.setSize(numChannels, kHopSamples);
    output.clear();

    window.resize((size_t)kGrainSamples);
    for (int i = 0; i < kGrainSamples; ++i)
        window[(size_t)i] =
            (float)(0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / (double)kGrainSamples));

    available = 0;
    readIndex = 0;
    expectedReadPos = 0.0;
    firstBlock = true;
}

void KeyLockStretcher::restart(Lead lead) noexcept
{
    if (lead == Lead::silence)
    {
        accum.clear();
    }
    else if (lead == Lead::ownOutput && available > 0)
    {
        // What the listener would have heard next is the rest of the current hop followed by the
        // previous grain's tail. It is full level up to the end of the hop, so it gets its own
        // fade; without unread samples the tail already fades out by its window.
        const int unread = available;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* tail = accum.getWritePointer(c);
            const auto* rest = output.getReadPointer(c, readIndex);
            for (int j = kHopSamples - 1; j >= unread; --j)
                tail[j] = tail[j - unread];
            for (int j = 0; j < unread; ++j)
                tail[j] = rest[j];
            for (int j = 0; j < kHopSamples; ++j)
                tail[j] *= window[(size_t)(kHopSamples + j)];
        }
    }

    // The second half only ever holds silence between hops; a primed or kept tail lives in the
    // first half.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear(accum.getWritePointer(c, kHopSamples), kHopSamples);

    available = 0;
    readIndex = 0;
    expectedReadPos = 0.0;
    firstBlock = true;
}

void KeyLockStretcher::primeTail(const juce::AudioBuffer<float>& source, double positionFrames,
                                 double stepFrames) noexcept
{
    const int numFrames = source.getNumSamples();
    const int numSourceChannels = source.getNumChannels();
    for (int c = 0; c < numChannels; ++c)
    {
        auto* tail = accum.getWritePointer(c);
        if (numSourceChannels == 0)
        {
            juce::FloatVectorOperations::clear(tail, kHopSamples);
            continue;
        }
        const auto* src = source.getReadPointer(juce::jmin(c, numSourceChannels - 1));
        for (int j = 0; j < kHopSamples; ++j)
            tail[j] =
                splineAt(src, numFrames, positionFrames + j * stepFrames) * window[(size_t)(kHopSamples + j)];
    }
}

float KeyLockStretcher::splineAt(const float* samples, int numFrames, double t) noexcept
{
    if (numFrames <= 0)
        return 0.0f;

    const int last = numFrames - 1;
    const double floorT = std::floor(t);
    const int i = (int)juce::jlimit(0.0, (double)last, floorT);
    const float frac = (float)(t - floorT);

    return catmullRom(samples[juce::jmax(i - 1, 0)], samples[i], samples[juce::jmin(i + 1, last)],
                      samples[juce::jmin(i + 2, last)], frac);
}

void KeyLockStretcher::process(const juce::AudioBuffer<float>& source, double readPositionFrames,
                               double stepFrames) noexcept
{
    double readPos = readPositionFrames;
    if (!firstBlock)
        readPos = findBestOffset(source, readPos);

    const int numFrames = source.getNumSamples();
    const int numSourceChannels = source.getNumChannels();

    for (int c = 0; c < numChannels; ++c)
    {
        auto* acc = accum.getWritePointer(c);
        if (numSourceChannels > 0)
        {
            const auto* src = source.getReadPointer(juce::jmin(c, numSourceChannels - 1));
            for (int j = 0; j < kGrainSamples; ++j)
                acc[j] += splineAt(src, numFrames, readPos + j * stepFrames) * window[(size_t)j];
        }

        juce::FloatVectorOperations::copy(output.getWritePointer(c), acc, kHopSamples);
        juce::FloatVectorOperations::copy(acc, acc + kHopSamples, kHopSamples);
        juce::FloatVectorOperations::clear(acc + kHopSamples, kHopSamples);
    }

    available = kHopSamples;
    readIndex = 0;
    firstBlock = false;
    expectedReadPos = readPos + kHopSamples * stepFrames;
}

float KeyLockStretcher::scoreAt(const float* const* channels, int numSourceChannels, int numFrames,
                                int expectedFrame, int candidateFrame) const noexcept
{
    const int last = numFrames - 1;
    const float* left = channels[0];
    const float* right = channels[numSourceChannels > 1 ? 1 : 0];
    auto mono = [&](int k)
    {
        const int index = juce::jlimit(0, last, k);
        return 0.5f * (left[index] + right[index]);
    };

    double cross = 0.0, energy = 0.0;
    for (int k = 0; k < kCorrelationFrames; ++k)
    {
        const float candidate = mono(candidateFrame + k);
        cross += (double)mono(expectedFrame + k) * candidate;
        energy += (double)candidate * candidate;
    }
    return (float)(cross / std::sqrt(1e-9 + energy));
}

double KeyLockStretcher::findBestOffset(const juce::AudioBuffer<float>& source, double x) const noexcept
{
    const int numFrames = source.getNumSamples();
    if (numFrames < kMinFramesForSearch || source.getNumChannels() == 0)
        return x;

    const auto* const* channels = source.getArrayOfReadPointers();
    const int numSourceChannels = source.getNumChannels();
    const int expectedFrame = (int)expectedReadPos;
    const int startFrame = (int)x;

    // Offset 0 is the default and wins every tie, nearer offsets win ties against farther ones:
    // silence or a flat stretch must not pull the grain away from where the transport is.
    int best = 0;
    float bestScore = scoreAt(channels, numSourceChannels, numFrames, expectedFrame, startFrame);
    auto consider = [&](int offset)
    {
        const float score =
            scoreAt(channels, numSourceChannels, numFrames, expectedFrame, startFrame + offset);
        if (score > bestScore || (score == bestScore && std::abs(offset) < std::abs(best)))
        {
            bestScore = score;
            best = offset;
        }
    };

    for (int offset = -kSearchRadiusFrames; offset <= kSearchRadiusFrames; offset += kCoarseSearchStep)
        if (offset != 0)
            consider(offset);

    const int coarseBest = best;
    for (int offset = coarseBest - kFineSearchRadius; offset <= coarseBest + kFineSearchRadius; ++offset)
        if (offset != coarseBest)
            consider(offset);

    return x + best;
}

void KeyLockStretcher::take(juce::AudioBuffer<float>& dest, int destStart, int count) noexcept
{
    for (int c = 0; c < dest.getNumChannels(); ++c)
        juce::FloatVectorOperations::copy(dest.getWritePointer(c, destStart),
                                          output.getReadPointer(juce::jmin(c, numChannels - 1), readIndex),
                                          count);
    readIndex += count;
    available -= count;
}

} // namespace mv
