/*
 * Shared base for deck panel tests. It builds a DeckPanel for one deck of an AudioEngine, gives it
 * the app's look and feel and the reference size, and offers helpers to find children by ID, click
 * them, step the panel's timer and take snapshots. Tests write the deck's status, act on the
 * panel, then read what it queued with takeCommands. The mv helpers at the end let DeckCommand
 * values be built, compared and printed inside gtest assertions.
 */
#pragma once

#include "app/MarvoltLookAndFeel.h"
#include "decks/DeckPanel.h"
#include "decks/Theme.h"
#include "engine/AudioEngine.h"
#include "support/ComponentInput.h"
#include "support/ComponentSnapshot.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <vector>

namespace mv::test
{

// A deck panel on a real engine that is never prepared: the test plays the audio thread by
// writing the deck's status and reading the commands the panel queued.
class DeckPanelFixture : public ::testing::Test
{
protected:
    // Layout tests expect exact child bounds at this size.
    static constexpr int kReferenceWidth = 481;
    static constexpr int kReferenceHeight = 428;

    // Deck A is the default; the theme follows the deck chosen.
    explicit DeckPanelFixture(AudioEngine::DeckId deckToUse = AudioEngine::deckA) : deck(deckToUse)
    {
        panel = std::make_unique<DeckPanel>(engine, deck,
                                            deck == AudioEngine::deckA ? Theme::deckA : Theme::deckB);
        panel->setLookAndFeel(&lookAndFeel);
        panel->setSize(kReferenceWidth, kReferenceHeight);
    }

    ~DeckPanelFixture() override
    {
        // currentModifiers is global, so keys a test held must not leak into the next test.
        juce::ModifierKeys::currentModifiers = {};
        panel->setLookAndFeel(nullptr);
    }

    DeckStatus& status() { return engine.getDeck(deck).status; }
    DeckControls& controls() { return engine.controls[(size_t)deck]; }

    // Everything the panel queued since the last call, oldest first.
    std::vector<DeckCommand> takeCommands() { return takeUiCommands(controls()); }

    // A missing ID records a non-fatal failure and returns the panel itself, so the test goes on
    // instead of dereferencing null.
    juce::Component& child(const juce::String& id)
    {
        auto* c = panel->findChildWithID(id);

        if (c == nullptr)
            ADD_FAILURE() << "no child " << id;

        return c != nullptr ? *c : *panel;
    }

    // A child of the wrong type throws, and gtest reports the exception as a failure of the
    // current test.
    template <typename T> T& childAs(const juce::String& id)
    {
        auto* c = dynamic_cast<T*>(&child(id));

        if (c == nullptr)
            throw std::runtime_error(("child " + id + " has another type").toStdString());

        return *c;
    }

    juce::String textOf(const juce::String& id) { return childAs<juce::Label>(id).getText(); }
    juce::Colour colourOf(const juce::String& id)
    {
        return childAs<juce::Label>(id).findColour(juce::Label::textColourId);
    }

    // Calls the panel's periodic update through its juce::Timer base, so tests step it by hand
    // instead of waiting for a real timer.
    void tick() { static_cast<juce::Timer&>(*panel).timerCallback(); }

    // A left click with the given keys held, as the framework delivers it.
    static void click(juce::Component& c, juce::ModifierKeys keys = {})
    {
        // The keys are also set globally for the duration, so code reading currentModifiers during
        // the click sees them. Only the mouse-down carries the left-button flag.
        juce::ModifierKeys::currentModifiers = keys;
        const auto down = keys.withFlags(juce::ModifierKeys::leftButtonModifier);
        c.mouseEnter(mouseEventAtCentre(c, keys));
        c.mouseDown(mouseEventAtCentre(c, down));
        c.mouseUp(mouseEventAtCentre(c, keys));
        c.mouseExit(mouseEventAtCentre(c, keys));
        juce::ModifierKeys::currentModifiers = {};
    }

    void click(const juce::String& id, juce::ModifierKeys keys = {}) { click(child(id), keys); }

    // Unlike click, there is no enter or exit, and the global modifiers are left untouched.
    static void rightClick(juce::Component& c)
    {
        const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
        c.mouseDown(mouseEventAtCentre(c, right));
        c.mouseUp(mouseEventAtCentre(c, {}));
    }

    juce::Image snapshot(float scale = 1.0f) { return mv::test::snapshot(*panel, scale); }

    // Declared before panel, so they are built before it and destroyed after it; the panel is
    // constructed from engine and uses lookAndFeel.
    MarvoltLookAndFeel lookAndFeel;
    AudioEngine engine;
    const AudioEngine::DeckId deck;
    std::unique_ptr<DeckPanel> panel;
};

} // namespace mv::test

namespace mv
{

// Builds an expected command for comparison with what the panel queued; unspecified fields stay at
// zero.
inline DeckCommand command(DeckCommand::Kind kind, int index = 0, double value = 0.0)
{
    DeckCommand c;
    c.kind = (std::uint8_t)kind;
    c.index = index;
    c.value = value;
    return c;
}

// Exact comparison of all three fields, used by EXPECT_EQ on commands.
inline bool operator==(const DeckCommand& a, const DeckCommand& b)
{
    return a.kind == b.kind && a.index == b.index && a.value == b.value;
}

inline std::ostream& operator<<(std::ostream& os, const DeckCommand& c)
{
    // kind is widened to int so a std::uint8_t prints as a number rather than a character.
    return os << "{kind " << (int)c.kind << ", index " << c.index << ", value " << c.value << "}";
}

} // namespace mv
