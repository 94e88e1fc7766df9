/*
 * Drives the MIDI controller's perform path from end to end. Each test writes bindings as a
 * mapping file through the fixture, builds a controller on it, feeds messages straight into its
 * MIDI callback and then reads what reached the engine. Continuous actions are checked by the
 * control values they write, buttons by the DeckCommands they queue on each deck's MIDI queue, and
 * toggles and sync by engine flags. One test renders real blocks so that a deck drains its queue,
 * and the last one counts heap activity while every action is performed.
 */
#include "MidiTestFixture.h"
#include "support/HeapActivityCounter.h"

#include <functional>

namespace mv::test
{
namespace
{
// One continuous action: the control it writes, a reader for that control, and the values expected
// at controller values 0, 63, 64 and 127, where the two middle points straddle the knob's centre.
struct ContinuousCase
{
    const char* what;
    Type type;
    int deck, index;
    std::function<double(AudioEngine&)> read;
    double at0, at63, at64, at127;
};

const ContinuousCase kContinuousCases[] = {
    {"volume", Type::volume, 1, 0, [](AudioEngine& e) { return e.controls[1].volume.load(); }, 0.0, 0.496063,
     0.503937, 1.0},
    {"gain", Type::gain, 0, 0, [](AudioEngine& e) { return e.controls[0].gain.load(); }, 0.0, 0.744094,
     0.755906, 1.5},
    {"EQ low", Type::eqLow, 0, 0, [](AudioEngine& e) { return e.controls[0].eqLowDb.load(); }, -30.0,
     -0.236220, 0.047244, 6.0},
    {"EQ mid", Type::eqMid, 1, 0, [](AudioEngine& e) { return e.controls[1].eqMidDb.load(); }, -30.0,
     -0.236220, 0.047244, 6.0},
    {"EQ high", Type::eqHigh, 0, 0, [](AudioEngine& e) { return e.controls[0].eqHighDb.load(); }, -30.0,
     -0.236220, 0.047244, 6.0},
    {"pitch", Type::pitch, 1, 0, [](AudioEngine& e) { return e.controls[1].tempo.load(); }, 0.92, 0.999370,
     1.000630, 1.0800000429153442},
    {"filter", Type::filter, 0, 0, [](AudioEngine& e) { return e.controls[0].filter.load(); }, -1.0,
     -0.007874, 0.007874, 1.0},
    {"fx amount, gater", Type::fxAmount, 1, 3,
     [](AudioEngine& e) { return e.controls[1].fxAmount[3].load(); }, 0.0, 0.496063, 0.503937, 1.0},
    {"crossfader", Type::crossfader, 0, 0, [](AudioEngine& e) { return e.crossfader.load(); }, 0.0, 0.496063,
     0.503937, 1.0},
    {"master level", Type::masterLevel, 0, 0, [](AudioEngine& e) { return e.masterVolume.load(); }, 0.0,
     0.620079, 0.629921, 1.25},
    {"cue level", Type::cueLevel, 0, 0, [](AudioEngine& e) { return e.cueLevel.load(); }, 0.0, 0.620079,
     0.629921, 1.25},
    {"cue/master blend", Type::cueMasterBlend, 0, 0, [](AudioEngine& e) { return e.cueMix.load(); }, 0.0,
     0.496063, 0.503937, 1.0},
};
} // namespace

TEST_F(MidiControllerTest, ContinuousActionsMapSevenBitValuesOntoTheirControls)
{
    for (const auto& c : kContinuousCases)
    {
        SCOPED_TRACE(c.what);
        // The controller is rebuilt for every case, so one case's binding never answers another
        // case's message.
        makeControllerWithBindings(bindingXml(0, false, 20, c.type, c.deck, c.index));

        const std::pair<int, double> points[] = {{0, c.at0}, {63, c.at63}, {64, c.at64}, {127, c.at127}};
        for (const auto& [value, expected] : points)
        {
            sendCc(1, 20, value);
            // The 1e-5 tolerance covers the rounding of the six-digit expected values.
            EXPECT_NEAR(c.read(*engine), expected, 1e-5) << "value " << value;
        }
    }
}

TEST_F(MidiControllerTest, PitchAtFullTravelIsStoredFromSinglePrecision)
{
    makeControllerWithBindings(bindingXml(0, false, 20, Type::pitch, 0, 0));
    sendCc(1, 20, 127);
    // This is an exact comparison: the stored double must equal the float 1.08 widened, so the
    // value is computed in single precision before it is stored.
    EXPECT_EQ(engine->controls[0].tempo.load(), static_cast<double>(1.08f));
}

TEST_F(MidiControllerTest, ContinuousActionsWriteOnlyTheirOwnDeck)
{
    makeControllerWithBindings(bindingXml(0, false, 20, Type::eqLow, 1, 0) +
                               bindingXml(0, false, 21, Type::fxAmount, 0, 1));
    sendCc(1, 20, 0);
    sendCc(1, 21, 127);
    // Deck 0's EQ low was never bound, so it keeps its 0 dB start. Deck 1 was bound and sent 0, so
    // it reads the bottom of the range.
    EXPECT_EQ(engine->controls[0].eqLowDb.load(), 0.0f);
    EXPECT_EQ(engine->controls[1].eqLowDb.load(), -30.0f);
    EXPECT_EQ(engine->controls[0].fxAmount[1].load(), 1.0f);
    // Only slot 1 of deck 0's effect amounts moves; the other slots, and every slot of deck 1,
    // stay at 0.
    for (int slot : {0, 2, 3})
        EXPECT_EQ(engine->controls[0].fxAmount[slot].load(), 0.0f);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(engine->controls[1].fxAmount[slot].load(), 0.0f);
}

TEST_F(MidiControllerTest, ANoteDrivesAContinuousActionWithItsVelocity)
{
    // This binding is a note (the second argument is true) on number 50, and the velocity takes
    // the place of a controller value.
    makeControllerWithBindings(bindingXml(0, true, 50, Type::crossfader, 0, 0));
    send(juce::MidiMessage::noteOn(1, 50, (juce::uint8)127));
    EXPECT_EQ(engine->crossfader.load(), 1.0f);
    send(juce::MidiMessage(0x90, 50, 0)); // note on, velocity 0: a release carrying 0
    EXPECT_EQ(engine->crossfader.load(), 0.0f);
}

namespace
{
struct ButtonCase
{
    const char* what;
    Action action;
    // The kind, index and value expected on the single DeckCommand that the press queues.
    int kind;
    int index;
    double value;
};
} // namespace

TEST_F(MidiControllerTest, ButtonsQueueTheirDeckCommandsOnTheMidiQueue)
{
    // The expected commands assume a fresh deck that is stopped, has no hot cues and is not
    // looping. So play/pause plays, cue sets the cue point, a hot cue is set with value -1, and
    // loop active turns on with 1. A beat loop carries its length in value, and a beat jump
    // carries its size in index.
    const ButtonCase cases[] = {
        {"play/pause while stopped", {Type::playPause, 1, 0}, DeckCommand::play, 0, 0.0},
        {"cue while stopped", {Type::cue, 0, 0}, DeckCommand::setCuePoint, 0, 0.0},
        {"cue play", {Type::cuePlay, 1, 0}, DeckCommand::cuePlay, 0, 0.0},
        {"unset hot cue 3", {Type::hotCue, 0, 2}, DeckCommand::setHotCue, 2, -1.0},
        {"loop 8 beat", {Type::beatLoop, 1, 8}, DeckCommand::beatLoop, 0, 8.0},
        {"loop exit", {Type::loopExit, 0, 0}, DeckCommand::exitLoop, 0, 0.0},
        {"loop in", {Type::loopIn, 1, 0}, DeckCommand::loopIn, 0, 0.0},
        {"loop out", {Type::loopOut, 0, 0}, DeckCommand::loopOut, 0, 0.0},
        {"loop active while not looping", {Type::loopActive, 1, 0}, DeckCommand::setLoopActive, 0, 1.0},
        {"beat jump -4", {Type::beatJump, 0, -4}, DeckCommand::beatJump, -4, 0.0},
        {"beat jump +8", {Type::beatJump, 1, 8}, DeckCommand::beatJump, 8, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto& a = c.action;
        makeControllerWithBindings(bindingXml(0, false, 30, a.type, a.deck, a.index));

        sendCc(1, 30, 0); // released: nothing
        sendCc(1, 30, 127);

        // Exactly one command reaches the bound deck: the release queued nothing and the press
        // queued one.
        const auto commands = drainMidiQueue(a.deck);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].kind, c.kind);
        EXPECT_EQ(commands[0].index, c.index);
        EXPECT_EQ(commands[0].value, c.value);

        // Nothing leaks to the other deck (1 - deck swaps 0 and 1) or to either UI queue.
        EXPECT_TRUE(drainMidiQueue(1 - a.deck).empty());
        EXPECT_TRUE(drainUiQueue(0).empty());
        EXPECT_TRUE(drainUiQueue(1).empty());
    }
}

TEST_F(MidiControllerTest, ButtonsFollowTheDecksPublishedState)
{
    makeControllerWithBindings(
        bindingXml(0, false, 30, Type::playPause, 0, 0) + bindingXml(0, false, 31, Type::cue, 0, 0) +
        bindingXml(0, false, 32, Type::hotCue, 0, 3) + bindingXml(0, false, 33, Type::loopActive, 0, 0));

    // The deck publishes these from the audio thread; here they are set by hand.
    auto& status = engine->decks[0]->status;
    status.playing.store(true);
    status.hotCueSeconds[3].store(12.5);
    status.looping.store(true);

    // CC 30 to 33 are sent in order, so the queue holds play/pause, cue, hot cue index 3 and loop
    // active in that order.
    for (int number = 30; number <= 33; ++number)
        sendCc(1, number, 127);

    const auto commands = drainMidiQueue(0);
    ASSERT_EQ(commands.size(), 4u);
    // The deck is playing, has hot cue 3 set and is looping, so each button takes its other
    // branch.
    EXPECT_EQ(commands[0].kind, DeckCommand::pause);
    EXPECT_EQ(commands[1].kind, DeckCommand::returnToCue);
    EXPECT_EQ(commands[2].kind, DeckCommand::jumpToHotCue);
    EXPECT_EQ(commands[2].index, 3);
    EXPECT_EQ(commands[3].kind, DeckCommand::setLoopActive);
    EXPECT_EQ(commands[3].value, 0.0);
}

TEST_F(MidiControllerTest, EveryPressFiresWithoutEdgeDetection)
{
    makeControllerWithBindings(bindingXml(0, false, 30, Type::beatJump, 0, 1));
    // Values of 64 and above press and values of 63 and below do not; the repeated 127 fires
    // again, which gives four commands.
    for (int value : {64, 100, 127, 127, 63, 0})
        sendCc(1, 30, value);
    EXPECT_EQ(drainMidiQueue(0).size(), 4u);
}

TEST_F(MidiControllerTest, TogglesFlipOnEachPress)
{
    makeControllerWithBindings(bindingXml(0, false, 40, Type::pfl, 1, 0) +
                               bindingXml(0, false, 41, Type::keyLock, 0, 0) +
                               bindingXml(0, false, 42, Type::fxOn, 1, 0));

    for (int press = 1; press <= 3; ++press)
    {
        for (int number : {40, 41, 42})
        {
            sendCc(1, number, 127);
            sendCc(1, number, 0); // the release changes nothing
        }
        // Each press flips all three toggles, so they are on after presses 1 and 3 and off after
        // press 2.
        const bool on = press % 2 == 1;
        EXPECT_EQ(engine->controls[1].pfl.load(), on) << press;
        EXPECT_EQ(engine->controls[0].keyLock.load(), on) << press;
        EXPECT_EQ(engine->controls[1].fxEnabled.load(), on) << press;
    }
    // The same toggles on the decks that were never bound stay false.
    EXPECT_FALSE(engine->controls[0].pfl.load());
    EXPECT_FALSE(engine->controls[1].keyLock.load());
    EXPECT_FALSE(engine->controls[0].fxEnabled.load());
}

// syncTarget holds the deck a deck follows, with -1 for none; deck A starts as the engine's
// master.
TEST_F(MidiControllerTest, MasterAndSyncActOnTheEngineTempoMaster)
{
    makeControllerWithBindings(bindingXml(0, false, 50, Type::sync, 0, 0) +
                               bindingXml(0, false, 51, Type::sync, 1, 0) +
                               bindingXml(0, false, 52, Type::master, 1, 0));

    sendCc(1, 50, 127); // deck A is master: sync does nothing
    EXPECT_EQ(engine->syncTarget[0].load(), -1);

    sendCc(1, 51, 127); // deck B follows A
    EXPECT_EQ(engine->syncTarget[1].load(), 0);
    sendCc(1, 51, 127); // and stops following
    EXPECT_EQ(engine->syncTarget[1].load(), -1);
    // Stopping a follow leaves phase correction at 1.0.
    EXPECT_EQ(engine->controls[1].phaseCorrection.load(), 1.0);

    sendCc(1, 52, 127);
    EXPECT_EQ(engine->masterDeck.load(), 1);
    sendCc(1, 50, 127); // now deck A can follow B
    EXPECT_EQ(engine->syncTarget[0].load(), 1);

    // With no published BPM no alignment jump is queued.
    EXPECT_TRUE(drainMidiQueue(0).empty());
    EXPECT_TRUE(drainMidiQueue(1).empty());
}

TEST_F(MidiControllerTest, AQueuedCommandIsExecutedByTheDeck)
{
    // A loaded deck adopts its track and then drains the MIDI queue in its next block.
    makeControllerWithBindings(bindingXml(0, true, 60, Type::hotCue, 1, 0));

    // Four seconds of silent stereo at 44100 Hz, so the deck has a loaded track on which a hot cue
    // can be set.
    TrackBuffer::Ptr track(new TrackBuffer(2, 44100 * 4, 44100.0));
    track->audio.clear();
    ASSERT_TRUE(engine->decks[1]->trackQueue.push(track));
    engine->prepare(512, 44100.0);

    juce::AudioBuffer<float> out(4, 512);
    juce::AudioSourceChannelInfo info(&out, 0, 512);
    // The first block adopts the track, and with no message sent yet, hot cue index 0 of deck 1
    // stays unset at -1.
    engine->renderBlock(info);
    EXPECT_EQ(engine->decks[1]->status.hotCueSeconds[0].load(), -1.0);

    // This note presses hot cue index 0 of deck 1; the queued command runs in the next block,
    // which stores a position of zero or more.
    send(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    engine->renderBlock(info);
    EXPECT_GE(engine->decks[1]->status.hotCueSeconds[0].load(), 0.0);
    engine->release();
}

} // namespace mv::test

namespace mv::test
{

TEST_F(MidiControllerTest, MatchingAndPerformingAllocateNothing)
{
    // Every action of the table on its own controller number.
    const auto actions = MidiController::getActions();
    juce::String body;
    for (int i = 0; i < actions.size(); ++i)
    {
        const auto& a = actions.getReference(i).action;
        body << bindingXml(0, false, i, a.type, a.deck, a.index);
    }
    makeControllerWithBindings(body);

    // The messages are built before the counter starts, so only matching and performing are
    // counted. They send 127, then 0, then 64 to every controller number.
    std::vector<juce::MidiMessage> messages;
    for (int value : {127, 0, 64})
        for (int i = 0; i < actions.size(); ++i)
            messages.push_back(juce::MidiMessage::controllerEvent(1, i, value));

    {
        // Counts heap allocations and frees made while it lives; both counts must stay 0 across
        // all the messages.
        HeapActivityCounter counter;
        for (const auto& message : messages)
            send(message);
        EXPECT_EQ(counter.getAllocations(), 0);
        EXPECT_EQ(counter.getFrees(), 0);
    }
    // Both decks' queues received commands, which shows the messages were performed and not
    // dropped.
    EXPECT_FALSE(drainMidiQueue(0).empty());
    EXPECT_FALSE(drainMidiQueue(1).empty());
}

} // namespace mv::test
