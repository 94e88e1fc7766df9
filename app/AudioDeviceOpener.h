#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace mv
{

// Finds a working output device when the device manager's default choice did not open.
//
// The framework picks the first device type that lists any device, which on Linux is ALSA even
// when its only entries are plug-ins that cannot open (no sound card) while a JACK server is
// running. This tries the default device of every type, then every other output device, and
// stops at the first one that opens. The manager keeps the channel counts it was initialised
// with.
class AudioDeviceOpener
{
public:
    // Message thread. Returns true when a device is open afterwards (also when one already was).
    static bool openAnyOutputDevice(juce::AudioDeviceManager& deviceManager);

private:
    static bool tryDevice(juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType& type,
                          const juce::String& outputDeviceName);
};

} // namespace mv
