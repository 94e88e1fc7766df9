#pragma once

#include "app/AlsaDeviceNames.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace mv
{

// Chooses the audio device and how many of its outputs to open.
//
// The device: a JACK server that answers is what a DJ starts for low latency, so its device
// comes first; otherwise the framework's default device. When that does not open either (ALSA's
// "default" on a machine without a sound card), the first device of any type that opens.
//
// The outputs: the cue bus on outputs 3-4 is meant for the DJ's headphones alone, so it is
// opened only where those are outputs of their own: the ports of a JACK server, and ALSA devices
// that address a sound card's channels (hw, plughw and the card's speaker layouts such as front,
// surround40 or hdmi). Every other ALSA device ("default", the "pipewire" and "pulse" sound
// servers, "jack", dmix, plug-ins of the user's own) may mix extra channels into the speakers,
// and would play the cue to the room; it opens with two outputs, so the engine renders no cue
// bus and the mixer warns. Outputs ticked by hand in the audio settings are left as chosen.
class AudioDeviceOpener : private juce::ChangeListener
{
public:
    static constexpr int kCueOutputs = 4;       // master on 1-2, cue on 3-4
    static constexpr int kMixedDownOutputs = 2; // the master alone

    // Message thread. Follows the manager's device changes from now until destroyed.
    AudioDeviceOpener(juce::AudioDeviceManager& deviceManager, AlsaDeviceNames alsaNames);
    ~AudioDeviceOpener() override;

    // The set-up for the manager's initialisation (it scans the device types first, and with
    // them asks any JACK server, never starting one): a JACK server's default device when one
    // answered, otherwise the default device of the framework's default type, with two outputs
    // where the device may mix down. Null when there is no device at all.
    std::unique_ptr<juce::XmlElement> createPreferredSetup();

    // After the initialisation. Returns true when a device is open afterwards.
    bool openAnyOutputDevice();

    // Where the outputs were left to the manager's defaults, reopens the device with the
    // outputs it should have, when those differ from what is open.
    void matchOutputsToDevice();

    // Whether the device's outputs beyond the first pair are outputs of their own rather than
    // channels that software may fold into the first pair. alsaName: the device's ALSA name,
    // for the ALSA type.
    static bool hasOutputsOfItsOwn(const juce::String& typeName, const juce::String& alsaName);

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    bool tryDevice(juce::AudioIODeviceType& type, const juce::String& outputDeviceName);
    int outputsFor(juce::AudioIODevice& device) const;

    juce::AudioDeviceManager& deviceManager;
    const AlsaDeviceNames alsaNames;
};

} // namespace mv
