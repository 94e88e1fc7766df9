/*
 * Checks how MidiController decodes incoming MIDI into engine changes, using bindings built as XML
 * by the fixture. A volume binding on deck B shows the value a message carries, since it lands in
 * engine->controls[1].volume as value/127. A play/pause binding on deck A shows whether the
 * message counted as a press, by the number of commands drained from deck A's queue. Each test
 * builds the controller with its bindings first, then sends messages and reads the engine back.
 */
#include "MidiTestFixture.h"

namespace mv::test
{
namespace
{
// Volume shows the value a message carries; play/pause on deck A shows whether it counted as
// pressed (a play command lands on deck A's MIDI queue).
const juce::String kVolumeOnCc7 = bindingXml(0, false, 7, Type::volume, 1, 0);
// These bindings use channel 0, which the channel test below shows matches messages on any
// channel.
const juce::String kPlayOnCc8 = bindingXml(0, false, 8, Type::playPause, 0, 0);
const juce::String kVolumeOnNote40 = bindingXml(0, true, 40, Type::volume, 1, 0);
const juce::String kPlayOnNote41 = bindingXml(0, true, 41, Type::playPause, 0, 0);

// Builds a three-byte message straight from a status byte and two data bytes, so tests can send
// note-on with velocity 0, note-off with a release velocity, and any channel nibble.
juce::MidiMessage raw3(int b0, int b1, int b2)
{
    return juce::MidiMessage(b0, b1, b2);
}
} // namespace

TEST_F(MidiControllerTest, ControlChangeCarriesItsValueAndPressesFromHalfTravel)
{
    // The two bindings' XML texts are concatenated into one mapping.
    makeControllerWithBindings(kVolumeOnCc7 + kPlayOnCc8);

    struct Case
    {
        int value;
        bool pressed;
    };
    // 63 and 64 sit on either side of half of 127: a control change counts as pressed from 64
    // upwards.
    for (const auto& c : {Case{0, false}, Case{63, false}, Case{64, true}, Case{127, true}})
    {
        SCOPED_TRACE(c.value);
        sendCc(1, 7, c.value);
        // The fader receives value/127; for example, 63 gives about 0.496.
        EXPECT_FLOAT_EQ(engine->controls[1].volume.load(), (float)c.value / 127.0f);

        sendCc(1, 8, c.value);
        // Draining empties the queue, so each round counts only the presses from its own message.
        EXPECT_EQ(drainMidiQueue(0).size(), c.pressed ? 1u : 0u);
    }
}

TEST_F(MidiControllerTest, NotesCarryVelocityAndPressOnlyOnANoteOnAboveZero)
{
    makeControllerWithBindings(kVolumeOnNote40 + kPlayOnNote41);

    struct Case
    {
        const char* what;
        juce::MidiMessage volumeMessage, playMessage;
        float value;
        bool pressed;
    };
    // A note-off passes its release velocity as a value but never presses, a note-on with velocity
    // 0 writes 0 without pressing, and status 0x9f is a note-on on channel 16 where velocity 1
    // still presses.
    const Case cases[] = {
        {"note on", raw3(0x90, 40, 100), raw3(0x90, 41, 100), 100.0f / 127.0f, true},
        {"note on, velocity 0", raw3(0x90, 40, 0), raw3(0x90, 41, 0), 0.0f, false},
        {"note off with release velocity", raw3(0x80, 40, 64), raw3(0x80, 41, 64), 64.0f / 127.0f, false},
        {"note on, channel 16", raw3(0x9f, 40, 127), raw3(0x9f, 41, 1), 1.0f, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Resetting to 0.5 each round lets the velocity-0 case show an actual write of 0 rather
        // than an untouched fader.
        engine->controls[1].volume.store(0.5f);
        send(c.volumeMessage);
        EXPECT_FLOAT_EQ(engine->controls[1].volume.load(), c.value);

        send(c.playMessage);
        EXPECT_EQ(drainMidiQueue(0).size(), c.pressed ? 1u : 0u);
    }
}

TEST_F(MidiControllerTest, OtherMessagesAreIgnored)
{
    // Bindings on number 7 of both kinds, so a message with data byte 7 that were wrongly decoded
    // would move the fader.
    makeControllerWithBindings(kVolumeOnCc7 + bindingXml(0, true, 7, Type::volume, 1, 0));
    // 0.25 is a marker that any decoded message would overwrite.
    engine->controls[1].volume.store(0.25f);

    const juce::uint8 sysex[] = {0x7e, 0x7f, 0x07, 0x7f};
    // Each entry is either of a kind other than note or control change, or a control change cut to
    // two bytes; wherever a data byte is present, it is 7.
    const juce::MidiMessage ignored[] = {
        raw3(0xa0, 7, 100),                              // poly pressure
        juce::MidiMessage::programChange(1, 7),          // program change
        juce::MidiMessage::channelPressureChange(1, 7),  // channel pressure
        raw3(0xe0, 7, 100),                              // pitch bend
        juce::MidiMessage::createSysExMessage(sysex, 4), // system exclusive
        juce::MidiMessage::midiClock(),                  // system real time
        juce::MidiMessage::songPositionPointer(7),       // system common
        juce::MidiMessage(0xb0, 7),                      // truncated control change
    };
    for (const auto& message : ignored)
        send(message);

    // Exact equality, since nothing may have written the fader at all.
    EXPECT_EQ(engine->controls[1].volume.load(), 0.25f);
}

TEST_F(MidiControllerTest, ChannelZeroMatchesEveryChannelAndTheFirstFittingBindingWins)
{
    // All three bindings sit on controller 7; the order in which they are listed decides which one
    // a message reaches.
    makeControllerWithBindings(bindingXml(3, false, 7, Type::gain, 0, 0)       // channel 3 only
                               + bindingXml(0, false, 7, Type::volume, 0, 0)   // every channel
                               + bindingXml(0, false, 7, Type::filter, 0, 0)); // shadowed

    sendCc(3, 7, 127);
    // A value of 127 on the gain binding gives 1.5, so the volume binding listed after it never
    // sees the channel 3 message.
    EXPECT_FLOAT_EQ(engine->controls[0].gain.load(), 1.5f);
    // 1.0 is the volume's default before any write.
    EXPECT_FLOAT_EQ(engine->controls[0].volume.load(), 1.0f); // untouched default

    for (int channel : {1, 2, 4, 16})
    {
        // The value sent equals the channel, so each round leaves a distinct trace (channel 4
        // gives 4/127).
        sendCc(channel, 7, channel);
        EXPECT_FLOAT_EQ(engine->controls[0].volume.load(), (float)channel / 127.0f) << channel;
    }
    EXPECT_FLOAT_EQ(engine->controls[0].gain.load(), 1.5f);
    // The filter binding matches the same messages as the volume binding before it, so it is never
    // reached and stays at 0.
    EXPECT_EQ(engine->controls[0].filter.load(), 0.0f);
}

TEST_F(MidiControllerTest, NoteAndControllerOfTheSameNumberAreDifferentControls)
{
    makeControllerWithBindings(kVolumeOnCc7);
    engine->controls[1].volume.store(0.25f);

    // A note-on and a note-off on number 7 must not reach the controller-7 binding, and controller
    // 9 on channel 5 has no binding at all.
    send(raw3(0x90, 7, 127));
    send(raw3(0x80, 7, 100));
    sendCc(5, 9, 100); // unbound number
    EXPECT_EQ(engine->controls[1].volume.load(), 0.25f);
}

} // namespace mv::test
