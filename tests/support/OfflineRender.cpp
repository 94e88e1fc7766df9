#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace mv::test
{

namespace
{
// Shut down after the last test and before static destruction, which the framework's own
// shutdown list needs.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
} // namespace

void initialiseJuceForTests()
{
    // The environment above has set things up by the time any test runs; calling this from a
    // test links it in.
    jassert(juce::MessageManager::getInstanceWithoutCreating() != nullptr);
    juce::ignoreUnused(juceEnvironment);
}

TrackBuffer::Ptr makeTrack(double sampleRate, int numFrames, double bpm, double gridOffsetSeconds,
                           const std::function<float(int)>& sampleAt)
{
    TrackBuffer::Ptr track(new TrackBuffer(2, numFrames, sampleRate));

    for (int i = 0; i < numFrames; ++i)
    {
        const float v = sampleAt(i);
        track->audio.setSample(0, i, v);
        track->audio.setSample(1, i, v);
    }

    track->bpm = bpm;
    track->gridOffset = gridOffsetSeconds;
    track->name = "test";
    return track;
}

TrackBuffer::Ptr makeClickTrack(double sampleRate, double seconds, double bpm, double gridOffsetSeconds)
{
    const int frames = (int)std::lround(seconds * sampleRate);
    std::vector<float> samples((size_t)frames, 0.0f);
    const double framesPerBeat = 60.0 / bpm * sampleRate;

    for (double t = gridOffsetSeconds * sampleRate; t < frames; t += framesPerBeat)
        if (const auto i = (long)std::lround(t); i >= 0 && i < frames)
            samples[(size_t)i] = 1.0f;

    return makeTrack(sampleRate, frames, bpm, gridOffsetSeconds,
                     [&samples](int i) { return samples[(size_t)i]; });
}

TrackBuffer::Ptr makeConstantTrack(double sampleRate, double seconds, float value, double bpm)
{
    return makeTrack(sampleRate, (int)std::lround(seconds * sampleRate), bpm, 0.0,
                     [value](int) { return value; });
}

TrackBuffer::Ptr makeSineTrack(double sampleRate, double seconds, double hz, float amplitude, double bpm,
                               double gridOffsetSeconds)
{
    return makeTrack(
        sampleRate, (int)std::lround(seconds * sampleRate), bpm, gridOffsetSeconds,
        [=](int i)
        { return amplitude * (float)std::sin(juce::MathConstants<double>::twoPi * hz * i / sampleRate); });
}

int firstSampleAbove(const juce::AudioBuffer<float>& buffer, int channel, float threshold, int from)
{
    for (int i = std::max(from, 0); i < buffer.getNumSamples(); ++i)
        if (std::abs(buffer.getSample(channel, i)) > threshold)
            return i;

    return -1;
}

namespace
{
template <typename RenderOne>
juce::AudioBuffer<float> joinBlocks(int numChannels, int total, const std::vector<int>& sizes,
                                    RenderOne&& renderOne)
{
    juce::AudioBuffer<float> joined(numChannels, total);
    joined.clear();

    for (int done = 0, k = 0; done < total; ++k)
    {
        const int n = std::min(sizes[(size_t)k % sizes.size()], total - done);
        const auto part = renderOne(n);

        for (int c = 0; c < numChannels; ++c)
            joined.copyFrom(c, done, part, c, 0, n);

        done += n;
    }

    return joined;
}
} // namespace

//==============================================================================
DeckRig::DeckRig(double outputRate, int blockSize) : deck(controls, releaseQueue)
{
    deck.prepare({outputRate, (juce::uint32)blockSize, 2});
}

void DeckRig::load(TrackBuffer::Ptr track)
{
    deck.trackQueue.push(std::move(track));
}

void DeckRig::send(DeckCommand::Kind kind, int index, double value)
{
    DeckCommand command;
    command.kind = (std::uint8_t)kind;
    command.index = index;
    command.value = value;
    controls.uiCommands.push(command);
}

juce::AudioBuffer<float> DeckRig::render(int n)
{
    juce::AudioBuffer<float> out(2, n);
    deck.render(out);
    return out;
}

juce::AudioBuffer<float> DeckRig::renderJoined(int total, const std::vector<int>& blockSizes)
{
    return joinBlocks(2, total, blockSizes, [this](int n) { return render(n); });
}

//==============================================================================
OfflineEngine::OfflineEngine(int blockSize, double rate, int outputs) : numOutputs(outputs)
{
    engine.prepare(blockSize, rate);
}

void OfflineEngine::load(AudioEngine::DeckId deck, TrackBuffer::Ptr track)
{
    engine.getDeck(deck).trackQueue.push(std::move(track));
}

juce::AudioBuffer<float> OfflineEngine::render(int n)
{
    juce::AudioBuffer<float> out(numOutputs, n);
    engine.renderBlock(juce::AudioSourceChannelInfo(&out, 0, n));
    return out;
}

juce::AudioBuffer<float> OfflineEngine::renderJoined(int total, const std::vector<int>& blockSizes)
{
    return joinBlocks(numOutputs, total, blockSizes, [this](int n) { return render(n); });
}

} // namespace mv::test
