#include "app/MainComponent.h"

#include "app/AudioDeviceOpener.h"

namespace
{
constexpr int kDefaultWidth = 1320;
constexpr int kDefaultHeight = 940;
constexpr int kMinWidth = 1000;
constexpr int kMinHeight = 640;
constexpr int kHorizontalMargin = 20;
constexpr int kVerticalMargin = 60;
} // namespace

MainComponent::MainComponent()
{
    const auto size = initialSizeFor(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
    setSize(size.getWidth(), size.getHeight());
    setWantsKeyboardFocus(true);
    startTimer(kTimerIntervalMs);

    // Last, so that everything the audio callback reaches exists before the first block.
    openAudioDevice();
}

MainComponent::~MainComponent()
{
    stopTimer();

    // Before any member goes: no block may be rendered into an engine that is being destroyed.
    shutdownAudio();
}

juce::Rectangle<int> MainComponent::initialSizeFor(const juce::Displays::Display* mainDisplay)
{
    if (mainDisplay == nullptr)
        return {kDefaultWidth, kDefaultHeight};

    const auto userArea = mainDisplay->userArea;
    return {juce::jmax(kMinWidth, juce::jmin(kDefaultWidth, userArea.getWidth() - kHorizontalMargin)),
            juce::jmax(kMinHeight, juce::jmin(kDefaultHeight, userArea.getHeight() - kVerticalMargin))};
}

void MainComponent::openAudioDevice()
{
    setAudioChannels(kRequestedInputChannels, kRequestedOutputChannels);

    // Without a working device the program still runs, silent, until one is picked in the
    // audio settings.
    mv::AudioDeviceOpener::openAnyOutputDevice(deviceManager);
}

void MainComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    engine.prepare(samplesPerBlockExpected, sampleRate);
}

void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    engine.renderBlock(bufferToFill);
}

void MainComponent::releaseResources()
{
    engine.release();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff0e1116));
}

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.getModifiers().isCtrlDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::F11Key ||
        (key.getKeyCode() == juce::KeyPress::escapeKey && isHostFullScreen()))
    {
        toggleFullScreen();
        return true;
    }

    return false;
}

void MainComponent::timerCallback()
{
    if (!focusGrabbed && isShowing())
    {
        grabKeyboardFocus();
        focusGrabbed = true;
    }
}

void MainComponent::toggleFullScreen()
{
    if (auto* host = mv::FullScreenHost::findFor(*this))
    {
        host->setFullScreen(!host->isFullScreen());
        grabKeyboardFocus();
    }
}

bool MainComponent::isHostFullScreen() const
{
    if (auto* host = mv::FullScreenHost::findFor(*this))
        return host->isFullScreen();

    return false;
}
