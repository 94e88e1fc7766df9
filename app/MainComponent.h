#pragma once

#include "app/FullScreenHost.h"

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

    // The size the component asks for on a main display with the given user area.
    static juce::Rectangle<int> initialSizeFor(const juce::Displays::Display* mainDisplay);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    // Audio thread.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    void releaseResources() override;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

    void toggleFullScreen();
    bool isHostFullScreen() const;

private:
    void openAudioDevice();

    bool focusGrabbed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
