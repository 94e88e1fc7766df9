/*
 * Tests how AudioDeviceOpener picks and opens an output device on a juce::AudioDeviceManager
 * filled with fake device types. Each parameterised case lists device types in the framework's
 * order, each with its devices. The manager is started from createPreferredSetup, and then
 * openAnyOutputDevice runs. The test checks the chosen device's name, that it plays, that it has
 * no inputs, and how many outputs it has, counted from channel 0. A second test drives
 * setAudioDeviceSetup the way the settings dialog does, and a third checks hasOutputsOfItsOwn
 * against ALSA names.
 */
#include "app/AudioDeviceOpener.h"
#include "FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

using mv::AlsaDeviceNames;
using mv::AudioDeviceOpener;
using mv::test::FakeAudioDevice;
using mv::test::FakeAudioDeviceType;

// The descriptions under which the framework's ALSA type lists ALSA's devices, and their names.
const char* const kPipeWireDefault = "Default ALSA Output (currently PipeWire Media Server)";
const char* const kPipeWire = "PipeWire Sound Server";
const char* const kPulse = "PulseAudio Sound Server";
// The card's descriptions share the same prefix; alsaNames gives each its own ALSA name (hw,
// surround40, dmix). The expected outputs differ by that name: dmix opens with 2, the hw card with
// up to 4.
const char* const kCardHw = "HDA Intel PCH, ALC3246 Analog; Direct hardware device without any conversions";
const char* const kCardSurround40 =
    "HDA Intel PCH, ALC3246 Analog; 4.0 Surround output to Front and Rear speakers";
const char* const kDmix = "HDA Intel PCH, ALC3246 Analog; Direct sample mixing device";

// Keys are the descriptions the fake types report, and values are ALSA names. A description with
// no entry, such as "Something new", is still expected to open, with 2 outputs.
AlsaDeviceNames alsaNames()
{
    juce::StringPairArray names;
    names.set(kPipeWireDefault, "default");
    names.set(kPipeWire, "pipewire");
    names.set(kPulse, "pulse");
    names.set(kCardHw, "hw:CARD=PCH,DEV=0");
    names.set(kCardSurround40, "surround40:CARD=PCH,DEV=0");
    names.set(kDmix, "dmix:CARD=PCH,DEV=0");
    return AlsaDeviceNames(names);
}

struct DeviceType
{
    const char* name;
    // As the cases use it, each entry is a name and an output count, with an optional false for a
    // device that fails to open.
    std::vector<FakeAudioDevice::Config> devices; // the first is the type's default
};

struct DeviceChoiceCase
{
    const char* description;
    std::vector<DeviceType> types; // in the framework's order
    const char* expectedDevice;    // empty: none opens
    // These must be the lowest channels: see the highest-bit check below.
    int expectedOutputs;
};

// Lets gtest print a failing case by its description.
void PrintTo(const DeviceChoiceCase& c, std::ostream* os)
{
    *os << c.description;
}

class AudioDeviceChoice : public ::testing::TestWithParam<DeviceChoiceCase>
{
};

// The manager starts the way the main component starts it: from the opener's preferred set-up,
// with four outputs asked for, then the opener's fallback.
TEST_P(AudioDeviceChoice, OpensTheDeviceWithTheOutputsItShouldHave)
{
    const auto& c = GetParam();

    juce::AudioDeviceManager manager;
    for (const auto& type : c.types)
        manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(type.name, type.devices));

    AudioDeviceOpener opener(manager, alsaNames());
    const auto preferred = opener.createPreferredSetup();
    // No inputs, kCueOutputs outputs; the final true lets the manager fall back to a default
    // device when the preferred one fails.
    manager.initialise(0, AudioDeviceOpener::kCueOutputs, preferred.get(), true);
    // Kept so that a case where nothing opens can show the framework's type choice was left alone.
    const auto initialType = manager.getCurrentAudioDeviceType();

    const bool opened = opener.openAnyOutputDevice();
    const juce::String expected(c.expectedDevice);

    // The return value must be true exactly when a device is expected; ASSERT stops the test
    // before a null device is used below.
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
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), c.expectedOutputs);
    // A count of n with highest bit n-1 means channels 0..n-1 are the ones in use. For example, 4
    // outputs on an 8-output card gives bits 0-3 and a highest bit of 3; channels 4-7 would give
    // 7.
    EXPECT_EQ(device->getActiveOutputChannels().getHighestBit(), c.expectedOutputs - 1)
        << "not the first outputs";
}

// A JACK type that lists no device is one whose scan found no server answering.
INSTANTIATE_TEST_SUITE_P(
    DevicesOnLinux, AudioDeviceChoice,
    ::testing::Values(
        DeviceChoiceCase{"PipeWire as ALSA's default",
                         {{"ALSA", {{kPipeWireDefault, 8}, {kPipeWire, 8}}}, {"JACK", {}}},
                         kPipeWireDefault,
                         2},
        DeviceChoiceCase{"PipeWire's own ALSA device", {{"ALSA", {{kPipeWire, 8}}}}, kPipeWire, 2},
        DeviceChoiceCase{"PulseAudio's ALSA device", {{"ALSA", {{kPulse, 8}}}}, kPulse, 2},
        DeviceChoiceCase{"dmix on a card", {{"ALSA", {{kDmix, 4}}}}, kDmix, 2},
        DeviceChoiceCase{
            "an ALSA device of unknown kind", {{"ALSA", {{"Something new", 8}}}}, "Something new", 2},
        DeviceChoiceCase{"a stereo card", {{"ALSA", {{kCardHw, 2}}}}, kCardHw, 2},
        DeviceChoiceCase{"a card with four outputs", {{"ALSA", {{kCardHw, 4}}}}, kCardHw, 4},
        DeviceChoiceCase{"a card with eight outputs", {{"ALSA", {{kCardHw, 8}}}}, kCardHw, 4},
        DeviceChoiceCase{
            "a card's surround40 layout", {{"ALSA", {{kCardSurround40, 4}}}}, kCardSurround40, 4},
        DeviceChoiceCase{"a JACK server with two playback ports",
                         {{"ALSA", {{kPipeWireDefault, 8}}}, {"JACK", {{"system", 2}}}},
                         "system",
                         2},
        DeviceChoiceCase{"a JACK server with four playback ports",
                         {{"ALSA", {{kPipeWireDefault, 8}}}, {"JACK", {{"system", 4}}}},
                         "system",
                         4},
        DeviceChoiceCase{"a JACK server beside a card with four outputs",
                         {{"ALSA", {{kCardHw, 4}}}, {"JACK", {{"system", 2}}}},
                         "system",
                         2},
        DeviceChoiceCase{"no JACK server answering", {{"ALSA", {{kCardHw, 4}}}, {"JACK", {}}}, kCardHw, 4},
        DeviceChoiceCase{"a JACK server whose device does not open",
                         {{"ALSA", {{kPipeWireDefault, 8}}}, {"JACK", {{"system", 4, false}}}},
                         kPipeWireDefault,
                         2},
        DeviceChoiceCase{"no sound card, but a JACK server",
                         {{"ALSA", {{"Default ALSA Output", 2, false}}}, {"JACK", {{"system", 4}}}},
                         "system",
                         4},
        DeviceChoiceCase{"the second type's default before the first type's other devices",
                         {{"First", {{"busy", 2, false}, {"hw-2", 2}}}, {"Second", {{"server", 8}}}},
                         "server",
                         4},
        DeviceChoiceCase{"any device when every default fails",
                         {{"First", {{"busy", 2, false}, {"hw-2", 2}}}, {"Second", {{"down", 2, false}}}},
                         "hw-2",
                         2},
        DeviceChoiceCase{"a sound server's other device when its default fails",
                         {{"ALSA", {{kCardHw, 4, false}, {kPipeWire, 8}}}},
                         kPipeWire,
                         2},
        DeviceChoiceCase{"a mono device opens with its one output", {{"First", {{"mono", 1}}}}, "mono", 1},
        DeviceChoiceCase{
            "nothing opens", {{"First", {{"busy", 2, false}}}, {"Second", {{"down", 2, false}}}}, "", 0},
        DeviceChoiceCase{"no devices at all", {{"ALSA", {}}, {"JACK", {}}}, "", 0}),
    [](const auto& info)
    {
        // Test names may hold only letters, digits and underscores, so apostrophes and commas are
        // dropped and spaces become underscores. For example, "PipeWire's own ALSA device" becomes
        // "PipeWires_own_ALSA_device". The descriptions must stay distinct after this.
        auto name = juce::String(info.param.description)
                        .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return name.replaceCharacter(' ', '_').toStdString();
    });

// What the "Audio Settings" dialog does: picking a device opens it with the manager's default
// outputs; ticking output pairs chooses them by hand.
TEST(AudioSettingsChoice, DefaultOutputsFollowTheDeviceAndHandPickedOnesStay)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(
        "ALSA", std::vector<FakeAudioDevice::Config>{{kPipeWireDefault, 8}, {kCardHw, 4}}));
    // The same start-up as the parameterised test, so the steps begin from the device the opener
    // chose.
    AudioDeviceOpener opener(manager, alsaNames());
    const auto preferred = opener.createPreferredSetup();
    manager.initialise(0, AudioDeviceOpener::kCueOutputs, preferred.get(), true);
    opener.openAnyOutputDevice();

    struct Step
    {
        const char* device;
        int outputsByHand; // 0: the dialog's default
        int expectedOutputs;
    };

    // Default outputs follow the device: the card gets 4 and the PipeWire default gets 2, each
    // time it is picked again. Picking 4 by hand on PipeWire keeps 4, and 2 by hand on the card
    // keeps 2. A later default pick of either device goes back to its own default count.
    for (const auto& step : {Step{kCardHw, 0, 4}, Step{kPipeWireDefault, 0, 2}, Step{kCardHw, 0, 4},
                             Step{kPipeWireDefault, 0, 2}, Step{kPipeWireDefault, 4, 4}, Step{kCardHw, 0, 4},
                             Step{kCardHw, 2, 2}, Step{kPipeWireDefault, 0, 2}})
    {
        SCOPED_TRACE(juce::String(step.device) + ", by hand " + juce::String(step.outputsByHand));

        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = step.device;
        // With no hand-picked outputs the manager chooses the count itself; setRange(0, 0) then
        // sets no bits.
        setup.useDefaultOutputChannels = step.outputsByHand == 0;
        setup.outputChannels.clear();
        // A hand-picked count of n sets channels 0..n-1, the pairs the dialog's ticks would give.
        setup.outputChannels.setRange(0, step.outputsByHand, true);
        // An empty error string means the device opened; true marks the change as the user's
        // choice.
        ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), juce::String());
        // Delivers the manager's pending change notification now, so any listener's reaction
        // happens before the checks.
        manager.dispatchPendingMessages();

        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), juce::String(step.device));
        EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), step.expectedOutputs);
    }
}

TEST(AudioDeviceKinds, OnlyACardsOwnChannelsAndJackPortsAreOutputsOfTheirOwn)
{
    struct Case
    {
        const char* type;
        const char* alsaName;
        bool own;
    };

    // JACK counts as having its own outputs whatever the name, even an empty one. ALSA counts only
    // for names naming a card's channels (hw, plughw, front, surroundNN, hdmi with a card).
    // Servers, dmix, sysdefault, a bare "hw", "hwmix" and an empty name do not. So a plain prefix
    // match on "hw" would not pass these cases.
    for (const auto& c :
         {Case{"JACK", "", true}, Case{"ALSA", "hw:CARD=PCH,DEV=0", true}, Case{"ALSA", "hw:0,0", true},
          Case{"ALSA", "plughw:CARD=PCH,DEV=0", true}, Case{"ALSA", "front:CARD=PCH,DEV=0", true},
          Case{"ALSA", "surround51:CARD=PCH,DEV=0", true}, Case{"ALSA", "hdmi:CARD=HDMI,DEV=0", true},
          Case{"ALSA", "default", false}, Case{"ALSA", "pipewire", false}, Case{"ALSA", "pulse", false},
          Case{"ALSA", "jack", false}, Case{"ALSA", "dmix:CARD=PCH,DEV=0", false},
          Case{"ALSA", "sysdefault:CARD=PCH", false}, Case{"ALSA", "hw", false},
          Case{"ALSA", "hwmix:CARD=PCH", false}, Case{"ALSA", "", false}})
        EXPECT_EQ(AudioDeviceOpener::hasOutputsOfItsOwn(c.type, c.alsaName), c.own)
            << c.type << " " << c.alsaName;
}

} // namespace
