#include "FakeAudioDevice.h"

namespace mv::test
{

FakeAudioDevice::FakeAudioDevice(const Config& configToUse, const juce::String& typeName)
    : juce::AudioIODevice(configToUse.name, typeName), config(configToUse)
{
}

FakeAudioDevice::~FakeAudioDevice()
{
    // close goes through stop, so a running callback still gets audioDeviceStopped before the
    // device is destroyed.
    close();
}

juce::StringArray FakeAudioDevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < config.numOutputs; ++i)
        names.add("Output " + juce::String(i + 1));
    return names;
}

juce::String FakeAudioDevice::open(const juce::BigInteger&, const juce::BigInteger& outputChannels, double,
                                   int)
{
    if (!config.opens)
        return "The device is busy";

    activeOutputs = outputChannels;
    // Clears every requested bit from numOutputs upwards. With 2 outputs and a request of 0b1111,
    // the highest bit is 3, so 4 bits from bit 2 are cleared and 2 outputs stay active. An empty
    // request has highest bit -1, and jmax turns that into a range of 0.
    activeOutputs.setRange(config.numOutputs, juce::jmax(0, activeOutputs.getHighestBit() + 1), false);
    opened = true;
    return {};
}

void FakeAudioDevice::close()
{
    stop();
    opened = false;
}

void FakeAudioDevice::start(juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == nullptr)
        return;

    // The callback is prepared before it is stored, so isPlaying stays false and no render can
    // reach it until audioDeviceAboutToStart has returned.
    newCallback->audioDeviceAboutToStart(this);
    callback = newCallback;
}

void FakeAudioDevice::stop()
{
    // The pointer is cleared before audioDeviceStopped runs, so the device reads as stopped during
    // that call and a second stop does nothing.
    if (auto* previous = std::exchange(callback, nullptr))
        previous->audioDeviceStopped();
}

bool FakeAudioDevice::renderBlock(juce::AudioBuffer<float>& output, int numSamples)
{
    if (callback == nullptr)
        return false;

    // setSize may reallocate, and clear hands the callback silence. The buffer ends up with
    // exactly one channel per active output.
    output.setSize(getNumActiveOutputs(), numSamples);
    output.clear();
    callback->audioDeviceIOCallbackWithContext(nullptr, 0, output.getArrayOfWritePointers(),
                                               output.getNumChannels(), numSamples, {});
    return true;
}

void FakeAudioDevice::renderBlockInPlace(juce::AudioBuffer<float>& output, int numSamples)
{
    jassert(output.getNumChannels() >= getNumActiveOutputs() && output.getNumSamples() >= numSamples);

    // This version neither resizes nor clears, and it passes only the active outputs even when the
    // buffer has more channels.
    if (callback != nullptr)
        callback->audioDeviceIOCallbackWithContext(nullptr, 0, output.getArrayOfWritePointers(),
                                                   getNumActiveOutputs(), numSamples, {});
}

FakeAudioDeviceType::FakeAudioDeviceType(const juce::String& typeName,
                                         std::vector<FakeAudioDevice::Config> list)
    : juce::AudioIODeviceType(typeName), devices(std::move(list))
{
}

juce::StringArray FakeAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    juce::StringArray names;
    // The devices are output-only, so asking for input names gives an empty list.
    if (!wantInputNames)
        for (auto& device : devices)
            names.add(device.name);
    return names;
}

int FakeAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // The index is the device's position among output names, found by name, so two configs with
    // the same name both map to the first.
    return device == nullptr || asInput ? -1 : getDeviceNames(false).indexOf(device->getName());
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                       const juce::String&)
{
    for (auto& device : devices)
    {
        if (device.name == outputDeviceName)
        {
            // This counts devices created, not devices opened: open can still refuse afterwards.
            ++openAttempts;
            return new FakeAudioDevice(device, getTypeName());
        }
    }

    // An unknown name creates nothing.
    return nullptr;
}

} // namespace mv::test
