#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace mv::test
{

// A device the test drives by hand: it opens (or refuses to), reports its channels, rate and
// block size, and renders a callback of any length when asked.
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    struct Config
    {
        juce::String name;
        int numOutputs = 2;
        bool opens = true;
        double sampleRate = 48000.0;
        int bufferSize = 256;
    };

    FakeAudioDevice(const Config& config, const juce::String& typeName);
    ~FakeAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {config.sampleRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {config.bufferSize}; }
    int getDefaultBufferSize() override { return config.bufferSize; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }

    int getCurrentBufferSizeSamples() override { return config.bufferSize; }
    double getCurrentSampleRate() override { return config.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Runs one device callback of numSamples into `output` (one channel per active output),
    // as a driver would. Returns false when the device is not running.
    bool renderBlock(juce::AudioBuffer<float>& output, int numSamples);

    // The same into a buffer already big enough (nothing is allocated).
    void renderBlockInPlace(juce::AudioBuffer<float>& output, int numSamples);

    int getNumActiveOutputs() const { return activeOutputs.countNumberOfSetBits(); }

private:
    Config config;
    bool opened = false;
    juce::BigInteger activeOutputs;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// A device type that offers the given devices, the first being its default.
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    FakeAudioDeviceType(const juce::String& typeName, std::vector<FakeAudioDevice::Config> devices);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    int openAttempts = 0;

private:
    std::vector<FakeAudioDevice::Config> devices;
};

} // namespace mv::test
