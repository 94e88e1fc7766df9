#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// The ALSA names ("hw:CARD=PCH,DEV=0", "surround40:CARD=PCH,DEV=0", "default", "pipewire") of the
// output devices that the framework's ALSA device type lists under their descriptions ("PipeWire
// Sound Server"). The framework keeps those names to itself; this lists ALSA's devices the way it
// does, so that a device it shows can be told by what it is.
class AlsaDeviceNames
{
public:
    AlsaDeviceNames() = default;
    // Pairs of a device as the framework names it and its ALSA name.
    explicit AlsaDeviceNames(const juce::StringPairArray& alsaNameOfDevice);

    // Asks ALSA for its devices. Reads ALSA's configuration files: the message thread asks once,
    // at start-up, when the framework lists its own devices from the same files.
    static AlsaDeviceNames fromAlsa();

    // The ALSA name of the framework's device; empty when it is none of ALSA's.
    juce::String alsaNameOf(const juce::String& deviceName) const;

private:
    juce::StringPairArray names{false};
};

} // namespace mv
