#pragma once

#include "app/FullScreenHost.h"
#include "engine/AudioEngine.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The main window's content: owns the audio engine and the audio device that drives it.
class MainComponent : public juce::AudioAppComponent, public juce::DragAndDropContainer, public juce::Timer
{
public:
    static constexpr int kRequestedInputChannels = 0;
    static constexpr int kRequestedOutputChannels = 4; // master on 1-2, cue on 3-4
    static constexpr int kTimerIntervalMs = 33;

    MainComponent();
    ~MainComponent() override;

    mv::AudioEngine& getEngine() noexcept { return engine; }

    // The size the component asks for on a main display with the given user area.
    static juce::Rectangle<int> initialSizeFor(const juce::Displays::Display* mainDisplay);

    // Called by the device layer each time the device starts, before its first block.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    // Audio thread: the whole device block goes to the engine, which renders it in pieces of at
    // most the prepared size and writes only the outputs the device has.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    // Called when the device stops; the decks keep their tracks for the next start.
    void releaseResources() override;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

    void toggleFullScreen();
    bool isHostFullScreen() const;

private:
    void openAudioDevice();

    mv::AudioEngine engine;

    bool focusGrabbed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
