#include "app/AudioDeviceOpener.h"

namespace mv
{

bool AudioDeviceOpener::openAnyOutputDevice(juce::AudioDeviceManager& deviceManager)
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return true;

    auto& types = deviceManager.getAvailableDeviceTypes();
    const auto initialType = deviceManager.getCurrentAudioDeviceType();

    // Each type's own default first: it is what the user set up for that system (the JACK
    // server's playback client, ALSA's "default"), before any other device of any type.
    for (auto* type : types)
    {
        const auto names = type->getDeviceNames(false);
        const auto defaultIndex = type->getDefaultDeviceIndex(false);

        if (juce::isPositiveAndBelow(defaultIndex, names.size()) &&
            tryDevice(deviceManager, *type, names[defaultIndex]))
            return true;
    }

    for (auto* type : types)
    {
        const auto names = type->getDeviceNames(false);
        const auto defaultIndex = type->getDefaultDeviceIndex(false);

        for (int i = 0; i < names.size(); ++i)
            if (i != defaultIndex && tryDevice(deviceManager, *type, names[i]))
                return true;
    }

    // Nothing works: leave the framework's own choice selected, so that the audio settings
    // start from it rather than from whichever type was tried last.
    if (initialType.isNotEmpty() && deviceManager.getCurrentAudioDeviceType() != initialType)
        deviceManager.setCurrentAudioDeviceType(initialType, false);

    return deviceManager.getCurrentAudioDevice() != nullptr;
}

bool AudioDeviceOpener::tryDevice(juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType& type,
                                  const juce::String& outputDeviceName)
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
