#pragma once

#include "engine/AudioEngine.h"
#include "midi/MidiController.h"
#include "support/MessageLoop.h"
#include "support/OfflineRender.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace mv::test
{

using Type = MidiController::ActionType;
using Action = MidiController::Action;

inline juce::String bindingXml(int channel, bool note, int number, Type type, int deck, int index)
{
    return "<BINDING channel=\"" + juce::String(channel) + "\" note=\"" + juce::String(note ? 1 : 0) +
           "\" number=\"" + juce::String(number) + "\" type=\"" + juce::String(static_cast<int>(type)) +
           "\" deck=\"" + juce::String(deck) + "\" index=\"" + juce::String(index) + "\"/>";
}

// A real engine without an audio device, and a controller whose mapping file lives in a
// temporary folder. Messages are fed straight into the MIDI callback.
class MidiControllerTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce; // message manager for the engine's timer and posted learns
    TempFolder temp;
    const juce::File mapFile = temp.getChildFile("midimap.xml");
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    std::unique_ptr<MidiController> controller;

    void SetUp() override { makeController(); }

    void TearDown() override
    {
        controller.reset();
        engine.reset();
    }

    void makeController()
    {
        controller.reset();
        controller = std::make_unique<MidiController>(*engine, mapFile);
    }

    // Writes the given BINDING/DEVICE elements as a mapping file and builds a controller on it.
    void makeControllerWithFile(const juce::String& xmlText)
    {
        controller.reset();
        ASSERT_TRUE(mapFile.replaceWithText(xmlText));
        makeController();
    }

    void makeControllerWithBindings(const juce::String& bindingElements)
    {
        makeControllerWithFile("<MARVOLT_MIDI>" + bindingElements + "</MARVOLT_MIDI>");
    }

    void send(const juce::MidiMessage& message)
    {
        static_cast<juce::MidiInputCallback&>(*controller).handleIncomingMidiMessage(nullptr, message);
    }

    void sendCc(int channel, int number, int value)
    {
        send(juce::MidiMessage::controllerEvent(channel, number, value));
    }

    std::vector<DeckCommand> drainMidiQueue(int deck)
    {
        std::vector<DeckCommand> commands;
        DeckCommand command;
        while (engine->controls[deck].midiCommands.pop(command))
            commands.push_back(command);
        return commands;
    }

    std::vector<DeckCommand> drainUiQueue(int deck) { return takeUiCommands(engine->controls[deck]); }

    // Lets posted messages (a completed learn's save and notification) run.
    static void runMessageLoop(int milliseconds = 50)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    // The mapping file's text once it holds `present` and not `absent` (every change is saved in
    // the background), or as it is when the time runs out.
    juce::String mapFileOnceItHolds(const juce::String& present, const juce::String& absent = {}) const
    {
        return mappingTextOnceItHolds(mapFile, present, absent);
    }

    static juce::String mappingTextOnceItHolds(const juce::File& file, const juce::String& present,
                                               const juce::String& absent = {})
    {
        juce::String text;
        pumpMessagesUntil(
            [&]
            {
                text = file.loadFileAsString();
                return text.contains(present) && (absent.isEmpty() || !text.contains(absent));
            },
            kSaveTimeoutMs);
        return text;
    }

    static constexpr int kSaveTimeoutMs = 10000;
};

} // namespace mv::test
