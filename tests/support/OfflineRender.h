#pragma once

#include "engine/AudioEngine.h"
#include "engine/DeckPlayer.h"
#include "engine/TrackBuffer.h"

#include <functional>
#include <vector>

namespace mv::test
{

// The framework's message manager, created once per test program: the engine's timer needs it
// to exist, although nothing dispatches its messages, so timer ticks happen only where a test
// calls them.
void initialiseJuceForTests();

// Synthetic 2-channel tracks with a known tempo and grid.
TrackBuffer::Ptr makeTrack(double sampleRate, int numFrames, double bpm, double gridOffsetSeconds,
                           const std::function<float(int frame)>& sampleAt);

// 1.0 on the frame nearest to every beat line, 0 elsewhere.
TrackBuffer::Ptr makeClickTrack(double sampleRate, double seconds, double bpm,
                                double gridOffsetSeconds = 0.0);

// A deck's filter runs a 20 Hz high-pass at the knob's centre, so what a deck plays of a
// constant track is a step that dies away; the tone carries through the deck.
TrackBuffer::Ptr makeConstantTrack(double sampleRate, double seconds, float value, double bpm = 120.0);
TrackBuffer::Ptr makeSineTrack(double sampleRate, double seconds, double hz, float amplitude,
                               double bpm = 120.0, double gridOffsetSeconds = 0.0);

// Everything queued on the deck's user-interface command queue, oldest first. Only while nothing
// renders: the caller is then the queue's one consumer.
inline std::vector<DeckCommand> takeUiCommands(DeckControls& controls)
{
    std::vector<DeckCommand> commands;
    for (DeckCommand command; controls.uiCommands.pop(command);)
        commands.push_back(command);
    return commands;
}

// The first sample index at or after `from` whose magnitude exceeds `threshold`, or -1.
int firstSampleAbove(const juce::AudioBuffer<float>& buffer, int channel, float threshold, int from = 0);

// One deck on its own, with its own controls, release queue and an optional clock, rendered
// block by block without an audio device.
class DeckRig
{
public:
    explicit DeckRig(double outputRate = 44100.0, int blockSize = 512);

    void load(TrackBuffer::Ptr track);
    void send(DeckCommand::Kind kind, int index = 0, double value = 0.0);

    // One block of n samples.
    juce::AudioBuffer<float> render(int n);

    // Consecutive blocks of the given sizes (repeated until `total` samples), joined.
    juce::AudioBuffer<float> renderJoined(int total, const std::vector<int>& blockSizes);

    DeckControls controls;
    DeckPlayer::ReleaseQueue releaseQueue;
    DeckPlayer deck;
};

// The whole engine with a device of `outputs` channels, rendered offline.
class OfflineEngine
{
public:
    explicit OfflineEngine(int blockSize = 512, double rate = 44100.0, int outputs = 4);

    void load(AudioEngine::DeckId deck, TrackBuffer::Ptr track);

    // One device callback of n samples.
    juce::AudioBuffer<float> render(int n);

    // Consecutive callbacks of the given sizes (repeated until `total` samples), joined.
    juce::AudioBuffer<float> renderJoined(int total, const std::vector<int>& blockSizes);

private:
    struct JuceInitialised
    {
        JuceInitialised() { initialiseJuceForTests(); }
    } juceInitialised;

public:
    AudioEngine engine;
    int numOutputs;

private:
    juce::AudioBuffer<float> block;
};

} // namespace mv::test
