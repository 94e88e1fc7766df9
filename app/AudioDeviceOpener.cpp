#include "app/AudioDeviceOpener.h"

namespace mv
{

namespace
{
// The framework's names of its Linux device types.
const char* const kJackType = "JACK";
const char* const kAlsaType = "ALSA";

// ALSA's names for a sound card's own channels (alsa-lib's hw and plughw, and the speaker
// layouts of its cards' configurations): each channel opened is a jack on the card.
const char* const kCardDeviceKinds[] = {"hw",         "plughw",     "front",      "rear",       "center_lfe",
                                        "side",       "surround21", "surround40", "surround41", "surround50",
                                        "surround51", "surround71", "hdmi"};

juce::BigInteger firstOutputs(int count)
{
    juce::BigInteger outputs;
    outputs.setRange(0, count, true);
    return outputs;
}
} // namespace

AudioDeviceOpener::AudioDeviceOpener(juce::AudioDeviceManager& manager, AlsaDeviceNames names)
    : deviceManager(manager), alsaNames(std::move(names))
{
    deviceManager.addChangeListener(this);
}

AudioDeviceOpener::~AudioDeviceOpener()
{
    deviceManager.removeChangeListener(this);
}

bool AudioDeviceOpener::hasOutputsOfItsOwn(const juce::String& typeName, const juce::String& alsaName)
{
    // A JACK server connects each port to a destination of its own.
    if (typeName != kAlsaType)
        return true;

    if (!alsaName.containsChar(':'))
        return false;

    const auto kind = alsaName.upToFirstOccurrenceOf(":", false, false);
    for (const auto* cardKind : kCardDeviceKinds)
        if (kind == cardKind)
            return true;

    return false;
}

int AudioDeviceOpener::outputsFor(juce::AudioIODevice& device) const
{
    const int available = device.getOutputChannelNames().size();
    const bool own = hasOutputsOfItsOwn(device.getTypeName(), alsaNames.alsaNameOf(device.getName()));
    return juce::jmin(own ? kCueOutputs : kMixedDownOutputs, available);
}

std::unique_ptr<juce::XmlElement> AudioDeviceOpener::createPreferredSetup()
{
    // Listing the types scans them: the JACK type opens a client that may not start a server,
    // and lists the server's playback clients when one answers.
    auto& types = deviceManager.getAvailableDeviceTypes();
    juce::AudioIODeviceType* chosen = nullptr;

    for (auto* type : types)
        if (type->getTypeName() == kJackType && !type->getDeviceNames(false).isEmpty())
            chosen = type;

    // Otherwise the framework's own choice: the first type that lists an output device.
    for (auto* type : types)
        if (chosen == nullptr && !type->getDeviceNames(false).isEmpty())
            chosen = type;

    if (chosen == nullptr)
        return nullptr;

    const auto names = chosen->getDeviceNames(false);
    const auto device = names[juce::jlimit(0, names.size() - 1, chosen->getDefaultDeviceIndex(false))];

    // The framework's own form of a device set-up; what it leaves out takes its defaults.
    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", chosen->getTypeName());
    setup->setAttribute("audioOutputDeviceName", device);
    if (!hasOutputsOfItsOwn(chosen->getTypeName(), alsaNames.alsaNameOf(device)))
        setup->setAttribute("audioDeviceOutChans", firstOutputs(kMixedDownOutputs).toString(2));

    return setup;
}

bool AudioDeviceOpener::openAnyOutputDevice()
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        matchOutputsToDevice();
        return true;
    }

    auto& types = deviceManager.getAvailableDeviceTypes();
    const auto initialType = deviceManager.getCurrentAudioDeviceType();

    // Each type's own default first: it is what the user set up for that system (the JACK
    // server's playback client, ALSA's "default"), before any other device of any type.
    bool opened = false;
    for (auto* type : types)
    {
        const auto names = type->getDeviceNames(false);
        const auto defaultIndex = type->getDefaultDeviceIndex(false);

        if (!opened && juce::isPositiveAndBelow(defaultIndex, names.size()))
            opened = tryDevice(*type, names[defaultIndex]);
    }

    for (auto* type : types)
    {
        const auto names = type->getDeviceNames(false);
        const auto defaultIndex = type->getDefaultDeviceIndex(false);

        for (int i = 0; i < names.size() && !opened; ++i)
            if (i != defaultIndex)
                opened = tryDevice(*type, names[i]);
    }

    if (opened)
    {
        matchOutputsToDevice();
        return deviceManager.getCurrentAudioDevice() != nullptr;
    }

    // Nothing works: leave the framework's own choice selected, so that the audio settings
    // start from it rather than from whichever type was tried last.
    if (initialType.isNotEmpty() && deviceManager.getCurrentAudioDeviceType() != initialType)
        deviceManager.setCurrentAudioDeviceType(initialType, false);

    return deviceManager.getCurrentAudioDevice() != nullptr;
}

void AudioDeviceOpener::matchOutputsToDevice()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    if (!setup.useDefaultOutputChannels)
        return;

    const int wanted = outputsFor(*device);
    if (device->getActiveOutputChannels() == firstOutputs(wanted))
        return;

    // The manager keeps this count as its default for the next device it opens; the change
    // that opens it comes back here.
    setup.outputChannels = firstOutputs(wanted);
    setup.useDefaultOutputChannels = false;
    deviceManager.setAudioDeviceSetup(setup, false);
}

void AudioDeviceOpener::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Picking a device in the audio settings opens it with the manager's default outputs.
    matchOutputsToDevice();
}

bool AudioDeviceOpener::tryDevice(juce::AudioIODeviceType& type, const juce::String& outputDeviceName)
{
    // Switching the type already tries that type's default device.
    if (deviceManager.getCurrentAudioDeviceType() != type.getTypeName())
        deviceManager.setCurrentAudioDeviceType(type.getTypeName(), false);

    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return true;

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = outputDeviceName;
    setup.inputDeviceName = {};
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    setup.sampleRate = 0;
    setup.bufferSize = 0;

    deviceManager.setAudioDeviceSetup(setup, false);
    return deviceManager.getCurrentAudioDevice() != nullptr;
}

} // namespace mv
