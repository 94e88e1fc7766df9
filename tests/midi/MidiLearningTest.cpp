/*
 * Exercises MIDI learn and related edits. startLearn arms a target action, and the next note or
 * control-change message becomes that action's binding instead of driving the engine; older
 * bindings on the same control or for the same action are removed. The save of midimap.xml and the
 * onChanged callback after a learn are posted to the message thread, so tests call runMessageLoop
 * before checking them, whereas clearBinding saves and notifies at once. describeBinding renders
 * an action's first binding as text, and the last test runs learns and clears on one thread while
 * another thread keeps sending messages.
 */
#include "MidiTestFixture.h"

#include <atomic>
#include <thread>

namespace mv::test
{

TEST_F(MidiControllerTest, LearningBindsTheNextMessageAndReplacesOldBindings)
{
    const Action volumeA{Type::volume, 0, 0};
    // A learn on controller 7, channel 3 removes the controller-7 gain and filter bindings,
    // whatever their channel, and volume's old note binding, while the note 7 and controller 9
    // bindings stay.
    makeControllerWithBindings(bindingXml(1, false, 7, Type::gain, 1, 0)      // same controller, ch 1
                               + bindingXml(0, false, 7, Type::filter, 0, 0)  // same controller, any ch
                               + bindingXml(0, true, 7, Type::pfl, 0, 0)      // a note: another control
                               + bindingXml(2, true, 36, Type::volume, 0, 0)  // the action's old binding
                               + bindingXml(0, false, 9, Type::eqLow, 0, 0)); // unrelated

    int changes = 0;
    controller->onChanged = [&] { ++changes; };
    // Learning volume on deck A (deck 0, index 0) arms it as the target until a usable message
    // arrives.
    controller->startLearn(volumeA);
    EXPECT_EQ(controller->getLearnTarget(), volumeA);

    // This message completes the learn, so it is consumed as the new binding.
    sendCc(3, 7, 127);

    // The learned message itself changes nothing in the engine.
    EXPECT_EQ(engine->controls[0].volume.load(), 1.0f);
    // Deck B's gain keeps its default of 1.0 even though its old binding was on this very
    // controller.
    EXPECT_EQ(engine->controls[1].gain.load(), 1.0f);
    EXPECT_EQ(engine->controls[0].filter.load(), 0.0f);
    EXPECT_TRUE(drainMidiQueue(0).empty());
    // One message disarms the learn, so the target falls back to Type::none.
    EXPECT_EQ(controller->getLearnTarget().type, Type::none);

    const auto bindings = controller->getBindings();
    // Five bindings, minus the three removed, plus the new one: the survivors keep their order and
    // the new binding is appended last.
    ASSERT_EQ(bindings.size(), 3);
    EXPECT_EQ(bindings[0].action.type, Type::pfl);
    EXPECT_EQ(bindings[1].action.type, Type::eqLow);
    EXPECT_EQ(bindings[2].channel, 3);
    EXPECT_FALSE(bindings[2].note);
    EXPECT_EQ(bindings[2].number, 7);
    EXPECT_EQ(bindings[2].action, volumeA);
    // A controller binding reads "CC n", with the channel shown only because this one is not 0.
    EXPECT_EQ(controller->describeBinding(volumeA), "CC 7 (ch 3)");

    // Saving and the notification wait for the message thread.
    EXPECT_EQ(changes, 0);
    // Runs the work posted by the learn; before this call the change count is still 0.
    runMessageLoop();
    EXPECT_EQ(changes, 1);
    // Volume's stored number is 16, so this line in the saved file is the newly learned binding.
    EXPECT_TRUE(mapFileOnceItHolds("channel=\"3\" note=\"0\" number=\"7\" type=\"16\"")
                    .contains("channel=\"3\" note=\"0\" number=\"7\" type=\"16\""));

    // From now on the control drives the action, on its own channel only.
    sendCc(3, 7, 64);
    EXPECT_FLOAT_EQ(engine->controls[0].volume.load(), 64.0f / 127.0f);
    // Channel 4 does not match the learned channel 3, so the fader keeps 64/127.
    sendCc(4, 7, 0);
    EXPECT_FLOAT_EQ(engine->controls[0].volume.load(), 64.0f / 127.0f);
}

TEST_F(MidiControllerTest, LearningWaitsForANoteOrControllerAndCanBeCancelled)
{
    // Hot cue index 1 on deck 1, which the table names "Deck B Hot Cue 2".
    const Action hotCue2B{Type::hotCue, 1, 1};
    controller->startLearn({Type::cue, 0, 0});
    // A second startLearn only changes the target; cue on deck A ends up with no binding.
    controller->startLearn(hotCue2B); // retargets

    // Pitch wheel and program change cannot complete a learn, so the target stays armed.
    send(juce::MidiMessage::pitchWheel(1, 100));
    send(juce::MidiMessage::programChange(1, 5));
    EXPECT_EQ(controller->getLearnTarget(), hotCue2B);

    // A note-off on channel 10 binds the target as "Note 36 (ch 10)".
    send(juce::MidiMessage::noteOff(10, 36, (juce::uint8)0)); // a release also completes a learn
    EXPECT_EQ(controller->getLearnTarget().type, Type::none);
    EXPECT_EQ(controller->describeBinding(hotCue2B), "Note 36 (ch 10)");
    EXPECT_EQ(controller->describeBinding({Type::cue, 0, 0}), "");
    // The message that completed the learn does not also fire the hot cue on deck B's queue.
    EXPECT_TRUE(drainMidiQueue(1).empty());

    controller->startLearn({Type::pfl, 0, 0});
    // Cancelling disarms the target, so the controller-20 message below binds nothing and only the
    // hot cue binding remains.
    controller->cancelLearn();
    EXPECT_EQ(controller->getLearnTarget().type, Type::none);
    sendCc(1, 20, 127);
    EXPECT_TRUE(controller->getBindings().size() == 1);
}

TEST_F(MidiControllerTest, DescribeBindingShowsTheFirstBindingAndItsChannelOnlyWhenSet)
{
    // Cue has two bindings, and the first one listed, note 36, is on channel 0.
    makeControllerWithBindings(bindingXml(0, true, 36, Type::cue, 0, 0) +
                               bindingXml(3, false, 7, Type::cue, 0, 0) +
                               bindingXml(3, false, 7, Type::volume, 1, 0));
    // Only the first binding is described, and channel 0 adds no "(ch …)" suffix.
    EXPECT_EQ(controller->describeBinding({Type::cue, 0, 0}), "Note 36");
    EXPECT_EQ(controller->describeBinding({Type::volume, 1, 0}), "CC 7 (ch 3)");
    // Volume on deck A has no binding, which gives an empty string.
    EXPECT_EQ(controller->describeBinding({Type::volume, 0, 0}), "");
}

TEST_F(MidiControllerTest, ClearingRemovesEveryBindingOfTheActionSavesAndNotifiesAtOnce)
{
    const Action cueA{Type::cue, 0, 0};
    makeControllerWithBindings(bindingXml(0, true, 36, Type::cue, 0, 0) +
                               bindingXml(0, false, 7, Type::volume, 0, 0) +
                               bindingXml(5, false, 8, Type::cue, 0, 0));

    int changes = 0;
    controller->onChanged = [&] { ++changes; };
    // Removes both cue bindings, the note 36 one and the controller-8 one on channel 5.
    controller->clearBinding(cueA);

    // Unlike a learn, the notification has already happened here, without running the message
    // loop.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->describeBinding(cueA), "");
    // Only the volume binding on controller 7 remains.
    ASSERT_EQ(controller->getBindings().size(), 1);
    // Reads the saved mapping once it holds controller 7 and shows the cleared note 36 is gone.
    const auto saved = mapFileOnceItHolds("number=\"7\"", "number=\"36\"");
    EXPECT_FALSE(saved.contains("number=\"36\""));
    EXPECT_TRUE(saved.contains("number=\"7\""));

    // Note 36 no longer drives cue on deck A.
    send(juce::MidiMessage::noteOn(1, 36, (juce::uint8)100));
    EXPECT_TRUE(drainMidiQueue(0).empty());
}

TEST_F(MidiControllerTest, ALearnCompletedAfterTheControllerIsGoneDoesNothing)
{
    int changes = 0;
    controller->onChanged = [&] { ++changes; };
    controller->startLearn({Type::volume, 0, 0});
    sendCc(1, 7, 10);
    // The controller is destroyed while the learn's save and notification are still posted.
    controller.reset(); // saves on the way out

    // The posted work runs after the controller is gone, and onChanged must not be called.
    runMessageLoop();
    EXPECT_EQ(changes, 0);
    // The save made at destruction already holds the binding learned on controller 7.
    EXPECT_TRUE(mapFile.loadFileAsString().contains("number=\"7\""));
}

} // namespace mv::test

namespace mv::test
{

// The MIDI thread reads and rewrites the bindings while the setup window learns, clears and
// describes them on the message thread.
TEST_F(MidiControllerTest, LearningAndClearingWhileMessagesArriveIsSafe)
{
    makeControllerWithBindings(bindingXml(0, false, 7, Type::volume, 0, 0));
    // Tells the sending thread when to stop; it is read on every iteration.
    std::atomic<bool> stop{false};

    std::thread midiThread(
        [&]
        {
            // Cycles channels 1 to 16, numbers 0 to 7 and values 0 to 127, so messages hit the
            // bound controller 7 and also complete learns armed on the main thread.
            for (int i = 0; !stop.load(); ++i)
                sendCc(1 + i % 16, i % 8, i % 128);
        });

    const Action actions[] = {{Type::volume, 0, 0}, {Type::gain, 1, 0}, {Type::crossfader, 0, 0}};
    // A thousand rounds rotate through three targets, one of them global.
    for (int i = 0; i < 1000; ++i)
    {
        const auto& action = actions[i % 3];
        controller->startLearn(action);
        juce::ignoreUnused(controller->describeBinding(action), controller->getLearnTarget());
        // Every seventh round also clears the current target's bindings.
        if (i % 7 == 0)
            controller->clearBinding(action);
    }

    stop.store(true);
    midiThread.join();
    // Runs the saves and notifications posted by the learns before the bindings are inspected.
    runMessageLoop();

    // After a learn one control drives one action: no number and kind appears twice.
    const auto bindings = controller->getBindings();
    // Channel is left out of the comparison because a learn removes older bindings on the same
    // number and kind whatever their channel.
    for (int i = 0; i < bindings.size(); ++i)
        for (int j = i + 1; j < bindings.size(); ++j)
            EXPECT_FALSE(bindings[i].number == bindings[j].number && bindings[i].note == bindings[j].note);
}

} // namespace mv::test
