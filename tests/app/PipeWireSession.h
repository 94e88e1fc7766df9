#pragma once

#include "SpawnedProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace mv::test
{

// A desktop's sound server of a test's own: PipeWire with WirePlumber, on a session bus of its own,
// all in a runtime folder of the test's, with one stereo sink standing in for the speakers. Nothing
// else on the machine reaches it, and it reaches nothing else; the test ends only the processes it
// started, by process id.
class PipeWireSession
{
public:
    static constexpr int kSampleRate = 48000;
    static constexpr const char* kSinkName = "marvolt-test-speakers";

    // folder: where the runtime folder, the configuration and the logs go.
    explicit PipeWireSession(const juce::File& folder);
    ~PipeWireSession();

    // The programs it needs that are not on PATH, and a missing ALSA plug-in; empty when all are
    // there.
    static juce::String whatIsMissing();

    // Starts the bus, the server (every cycle quantumFrames long) and the session manager, and
    // waits until the sink is the default one. serverUnusable is set when the server cannot run
    // here at all.
    ::testing::AssertionResult start(int quantumFrames);
    bool serverUnusable = false;
    void stop();

    // What a client of the server needs in its environment.
    juce::StringPairArray clientEnvironment() const;

    // An ALSA configuration that makes ALSA's "default" device the server's, as pipewire-alsa does
    // on a desktop, for the home folder of a client.
    static juce::String asoundrc();

    // Records the sink's monitor (what the speakers play) from now on, until stopRecording.
    ::testing::AssertionResult startRecording();
    // The sink's monitor so far: two channels at kSampleRate.
    juce::AudioBuffer<float> recorded() const;
    void stopRecording();

    // The channel count of the named application's playback stream, once it has one.
    std::optional<int> streamChannels(const juce::String& applicationName);

    juce::String logTail() const;

private:
    juce::StringPairArray environmentOf(bool withConfiguration) const;
    bool waitForDefaultSink(int timeoutMs);

    const juce::File folder, runtime, configuration, recording;
    SpawnedProcess bus, server, sessionManager, recorder;
};

} // namespace mv::test
