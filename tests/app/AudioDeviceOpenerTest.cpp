#include "app/AudioDeviceOpener.h"
#include "FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

using mv::test::FakeAudioDevice;
using mv::test::FakeAudioDeviceType;

struct DeviceChoiceCase
{
    const char* description;
    std::vector<FakeAudioDevice::Config> firstType, secondType;
    const char* expectedDevice; // empty: none opens
};

void PrintTo(const DeviceChoiceCase& c, std::ostream* os)
{
    *os << c.description;
}

class AudioDeviceChoice : public ::testing::TestWithParam<DeviceChoiceCase>
{
};

// The manager is initialised the way the main component does it, then the opener runs.
TEST_P(AudioDeviceChoice, OpensTheFirstWorkingDeviceDefaultsFirst)
{
    const auto& c = GetParam();

    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>("First", c.firstType));
    manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>("Second", c.secondType));
    manager.initialise(0, 4, nullptr, true);
    const auto initialType = manager.getCurrentAudioDeviceType();

    const bool opened = mv::AudioDeviceOpener::openAnyOutputDevice(manager);
    const juce::String expected(c.expectedDevice);

    ASSERT_EQ(opened, expected.isNotEmpty());
    auto* device = manager.getCurrentAudioDevice();

    if (expected.isEmpty())
    {
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(manager.getCurrentAudioDeviceType(), initialType)
            << "the framework's choice stays selected";
        return;
    }

    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), expected);
    EXPECT_TRUE(device->isPlaying());
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(),
              juce::jmin(4, device->getOutputChannelNames().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fallback, AudioDeviceChoice,
    ::testing::Values(
        DeviceChoiceCase{"working default is kept", {{"default", 4}}, {{"other", 4}}, "default"},
        DeviceChoiceCase{"no sound card, but a sound server of the second type",
                         {{"alsa-default", 2, false}},
                         {{"server", 4}},
                         "server"},
        DeviceChoiceCase{"the second type's default before the first type's other devices",
                         {{"busy", 2, false}, {"hw-2", 2}},
                         {{"server", 8}},
                         "server"},
        DeviceChoiceCase{"any device when every default fails",
                         {{"busy", 2, false}, {"hw-2", 2}},
                         {{"down", 2, false}},
                         "hw-2"},
        DeviceChoiceCase{"a mono device opens with its one output", {{"mono", 1}}, {}, "mono"},
        DeviceChoiceCase{"nothing opens", {{"busy", 2, false}}, {{"down", 2, false}}, ""},
        DeviceChoiceCase{"no devices at all", {}, {}, ""}),
    [](const auto& info)
    {
        auto name = juce::String(info.param.description)
                        .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return name.replaceCharacter(' ', '_').toStdString();
    });

} // namespace
