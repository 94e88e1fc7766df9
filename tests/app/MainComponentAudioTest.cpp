// The audio path as the device layer drives it: device callback -> audio source player ->
// MainComponent::getNextAudioBlock -> AudioEngine::renderBlock, on a fake device.

#include "FakeAudioDevice.h"
#include "app/MainComponent.h"
#include "support/HeapActivityCounter.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

namespace
{

using mv::AudioEngine;
using mv::test::FakeAudioDevice;
using mv::test::FakeAudioDeviceType;

constexpr float kTrackLevel = 0.25f;
constexpr float kAudible = 0.05f;

float peakOf(const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    return buffer.getMagnitude(channel, start, length);
}

class MainComponentAudio : public ::testing::Test
{
protected:
    // Switches the component's device manager to a fake device with the given outputs.
    FakeAudioDevice& useDevice(int numOutputs, int bufferSize, double sampleRate = 48000.0)
    {
        auto& manager = component.deviceManager;
        const auto typeName = "Test " + juce::String(++typeCount);
        manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(
            typeName,
            std::vector<FakeAudioDevice::Config>{{"device", numOutputs, true, sampleRate, bufferSize}}));
        manager.setCurrentAudioDeviceType(typeName, true);
        return currentDevice();
    }

    FakeAudioDevice& currentDevice()
    {
        auto* device = dynamic_cast<FakeAudioDevice*>(component.deviceManager.getCurrentAudioDevice());
        EXPECT_NE(device, nullptr);
        return *device;
    }

    // Deck A plays a tone at once (no quantised wait) on the centred crossfader. A tone, not a
    // constant: the deck's filter runs a 20 Hz high-pass at the knob's centre.
    void startDeckA()
    {
        auto& engine = component.getEngine();
        engine.controls[AudioEngine::deckA].quantise.store(false);
        ASSERT_TRUE(engine.getDeck(AudioEngine::deckA)
                        .trackQueue.push(mv::test::makeSineTrack(44100.0, 20.0, 440.0, kTrackLevel)));
        engine.play(AudioEngine::deckA);
    }

    juce::AudioBuffer<float> render(int numSamples, int times = 1)
    {
        juce::AudioBuffer<float> out;
        for (int i = 0; i < times; ++i)
            EXPECT_TRUE(currentDevice().renderBlock(out, numSamples));
        return out;
    }

    MainComponent component;
    int typeCount = 0;
};

TEST_F(MainComponentAudio, DeviceBlockLargerThanPreparedIsRenderedWhole)
{
    constexpr int kPrepared = 256, kCallback = 1024;
    useDevice(4, kPrepared);
    ASSERT_EQ(component.getEngine().getBlockSize(), kPrepared);

    startDeckA();
    const auto out = render(kCallback, 4);

    for (int start = 0; start < kCallback; start += kPrepared)
        for (int channel : {0, 1})
            EXPECT_GT(peakOf(out, channel, start, kPrepared), kAudible)
                << "channel " << channel << ", samples from " << start;

    EXPECT_GT(peakOf(out, 0, kCallback - 16, 16), kAudible) << "the tail of the block is silent";
}

TEST_F(MainComponentAudio, WritesOnlyTheOutputsTheDeviceHas)
{
    struct Case
    {
        int outputs;
        bool cueBus;
    };

    for (const auto& c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, true}})
    {
        SCOPED_TRACE(c.outputs);
        auto& device = useDevice(c.outputs, 512);
        ASSERT_EQ(device.getNumActiveOutputs(), c.outputs);

        if (c.outputs == 1)
            startDeckA();

        const auto out = render(512, 3);
        ASSERT_EQ(out.getNumChannels(), c.outputs);
        EXPECT_EQ(component.getEngine().cueOutputsAvailable.load(), c.cueBus);
        EXPECT_GT(peakOf(out, 0, 0, 512), kAudible);

        for (int channel = 1; channel < c.outputs; ++channel)
            EXPECT_EQ(peakOf(out, channel, 0, 512), channel == 1 ? peakOf(out, 0, 0, 512) : 0.0f)
                << "channel " << channel;
    }
}

TEST_F(MainComponentAudio, DeviceRestartKeepsTheDecksTracksAndTheirPlace)
{
    useDevice(2, 512);
    startDeckA();
    render(512, 20);

    const auto& status = component.getEngine().getStatus(AudioEngine::deckA);
    ASSERT_TRUE(status.loaded.load());
    ASSERT_TRUE(status.playing.load());
    const double positionBefore = status.positionSeconds.load();
    ASSERT_GT(positionBefore, 0.1);

    // What the audio settings do around a change: the device stops, then starts again, here
    // with another block size and rate.
    auto& manager = component.deviceManager;
    manager.closeAudioDevice();
    manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(
        "Restarted", std::vector<FakeAudioDevice::Config>{{"device", 2, true, 44100.0, 128}}));
    manager.setCurrentAudioDeviceType("Restarted", true);
    ASSERT_EQ(component.getEngine().getBlockSize(), 128);
    ASSERT_EQ(component.getEngine().getSampleRate(), 44100.0);

    const auto out = render(128, 4);
    EXPECT_TRUE(status.loaded.load());
    EXPECT_TRUE(status.playing.load());
    EXPECT_GE(status.positionSeconds.load(), positionBefore);
    EXPECT_GT(peakOf(out, 0, 0, 128), kAudible);

    // And the same device restarted in place.
    manager.closeAudioDevice();
    manager.restartLastAudioDevice();
    render(128, 4);
    EXPECT_TRUE(status.playing.load());
    EXPECT_GE(status.positionSeconds.load(), positionBefore);
}

TEST_F(MainComponentAudio, DeviceCallbacksAllocateNothing)
{
    auto& device = useDevice(4, 256);
    startDeckA();
    component.getEngine().controls[AudioEngine::deckA].pfl.store(true);

    juce::AudioBuffer<float> out(4, 1024);
    device.renderBlockInPlace(out, 256); // adopts the track and starts the deck

    // The framework's device manager grows a scratch buffer of its own, once, the first time a
    // block exceeds the size the device announced; that is not ours to avoid.
    device.renderBlockInPlace(out, 1024);

    long allocations = 0, frees = 0;
    {
        mv::test::HeapActivityCounter heap;

        for (int i = 0; i < 50; ++i)
            for (int numSamples : {256, 64, 1024, 1000})
                device.renderBlockInPlace(out, numSamples);

        allocations = heap.getAllocations();
        frees = heap.getFrees();
    }

    EXPECT_EQ(allocations, 0) << "allocation on the audio thread";
    EXPECT_EQ(frees, 0) << "free on the audio thread";
    EXPECT_EQ(component.getEngine().callbackTiming.read().callbacks, 2 + 50 * 4) << "callbacks not timed";
    EXPECT_TRUE(component.getEngine().getStatus(AudioEngine::deckA).playing.load());

    // The counter sees what the framework's buffers do.
    if (!mv::test::HeapActivityCounter::seesMalloc())
        GTEST_SKIP() << "malloc and free are seen only in the sanitizer build";
    long probeAllocations = 0;
    {
        mv::test::HeapActivityCounter probe;
        juce::AudioBuffer<float> allocates(2, 64);
        probeAllocations = probe.getAllocations();
    }
    EXPECT_GT(probeAllocations, 0);
}

} // namespace
