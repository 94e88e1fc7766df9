/*
 * Drives deck B's panel as a user would and checks what each action leaves behind. Most buttons
 * queue a DeckCommand on deck B's user-interface queue, while sync, master, the toggles, the
 * knobs, the tempo fader and the range button write the engine's shared state directly. Each step
 * clicks a child by its component ID, optionally with modifier keys, then drains the queue and
 * compares the commands in order, so every step must be drained before the next one is checked.
 */
#include "DeckPanelFixture.h"

namespace mv::test
{
namespace
{

using Kind = DeckCommand::Kind;
// Modifier sets passed to click(): Shift widens a nudge, and Ctrl or Alt turn a hot-cue click into
// a clear.
const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);

// Built on deck B, so a command that turns up on deck A's queue would show the panel writing to
// the wrong deck.
class DeckPanelControls : public DeckPanelFixture
{
protected:
    DeckPanelControls() : DeckPanelFixture(AudioEngine::deckB) {}

    // Drains the queue once and checks the count, then compares entries pairwise up to the shorter
    // length, so a wrong count still reports which leading commands differ; what labels each
    // failure.
    void expectCommands(const std::vector<DeckCommand>& expected, const std::string& what)
    {
        const auto queued = takeCommands();
        EXPECT_EQ(queued.size(), expected.size()) << what;

        for (size_t i = 0; i < std::min(queued.size(), expected.size()); ++i)
            EXPECT_EQ(queued[i], expected[i]) << what;
    }
};

TEST_F(DeckPanelControls, ButtonsQueueTheirCommandsOnTheUserInterfaceQueue)
{
    struct Case
    {
        const char* id;
        juce::ModifierKeys keys;
        DeckCommand expected;
    };

    // Each row is one click and the single command it must queue. Nudges step 0.01, or 0.05 with
    // Shift, and Ctrl or Alt leave the step alone; beatJump0 to beatJump3 jump -4, -1, 1 and 4
    // beats; loop0 to loop3 give 1 to 8 beats and autoLoop0 to autoLoop6 give 0.25 to 16. The two
    // loopActive rows rely on their order: the first click turns the loop on (1.0), the second
    // turns it off (0.0).
    const Case cases[] = {
        {"play", {}, command(DeckCommand::play)},
        {"cue", {}, command(DeckCommand::setCuePoint)},
        {"cuePlay", {}, command(DeckCommand::cuePlay)},
        {"nudgeBack", {}, command(DeckCommand::nudge, 0, -0.01)},
        {"nudgeForward", {}, command(DeckCommand::nudge, 0, 0.01)},
        {"nudgeBack", shift, command(DeckCommand::nudge, 0, -0.05)},
        {"nudgeForward", shift, command(DeckCommand::nudge, 0, 0.05)},
        {"nudgeForward", ctrl, command(DeckCommand::nudge, 0, 0.01)},
        {"nudgeBack", alt, command(DeckCommand::nudge, 0, -0.01)},
        {"exitLoop", {}, command(DeckCommand::exitLoop)},
        {"beatJump0", {}, command(DeckCommand::beatJump, -4)},
        {"beatJump1", {}, command(DeckCommand::beatJump, -1)},
        {"beatJump2", {}, command(DeckCommand::beatJump, 1)},
        {"beatJump3", {}, command(DeckCommand::beatJump, 4)},
        {"loop0", {}, command(DeckCommand::beatLoop, 0, 1.0)},
        {"loop3", {}, command(DeckCommand::beatLoop, 0, 8.0)},
        {"autoLoop0", {}, command(DeckCommand::beatLoop, 0, 0.25)},
        {"autoLoop6", {}, command(DeckCommand::beatLoop, 0, 16.0)},
        {"loopIn", {}, command(DeckCommand::loopIn)},
        {"loopOut", {}, command(DeckCommand::loopOut)},
        {"loopActive", {}, command(DeckCommand::setLoopActive, 0, 1.0)},
        {"loopActive", {}, command(DeckCommand::setLoopActive, 0, 0.0)},
    };

    // Checking after every click ties a stray extra command to the button that queued it.
    for (const auto& c : cases)
    {
        click(c.id, c.keys);
        expectCommands({c.expected}, c.id);
    }

    // Once the status says the deck is playing, the same play button queues pause.
    status().playing = true;
    click("play");
    expectCommands({command(DeckCommand::pause)}, "play while playing");

    // After all the clicks above, deck A's queue and deck B's MIDI queue must both still be empty.
    DeckCommand other;
    EXPECT_FALSE(engine.controls[AudioEngine::deckA].uiCommands.pop(other)) << "nothing reaches deck A";
    EXPECT_FALSE(controls().midiCommands.pop(other)) << "nothing reaches the MIDI queue";
}

TEST_F(DeckPanelControls, HotCuePadsSetJumpOrClearWithCtrlOrAlt)
{
    click("hotCue1");
    expectCommands({command(DeckCommand::setHotCue, 1, -1.0)}, "unset pad sets");

    click("hotCue1", ctrl);
    click("hotCue1", alt);
    expectCommands({command(DeckCommand::clearHotCue, 1), command(DeckCommand::clearHotCue, 1)},
                   "Ctrl or Alt clears, even an unset cue");

    // A non-negative cue time marks the pad as set, so the next plain click jumps instead of
    // setting.
    status().hotCueSeconds[1] = 12.5;
    click("hotCue1");
    expectCommands({command(DeckCommand::jumpToHotCue, 1)}, "set pad jumps");

    click("hotCue1", ctrl);
    expectCommands({command(DeckCommand::clearHotCue, 1)}, "Ctrl clears a set cue");

    // The right-click opens a popup menu; it is dismissed so that it cannot reach later tests.
    rightClick(child("hotCue1"));
    EXPECT_TRUE(takeCommands().empty()) << "a right-click opens the menu and queues nothing";
    juce::PopupMenu::dismissAllActiveMenus();
}

// Halving from 2 beats gives 1, 0.5 and 0.25, then stays at 0.25, and queues nothing because no
// loop is engaged. tick() repaints the size buttons so the chosen one shows bright text.
TEST_F(DeckPanelControls, HalveAndDoubleMoveTheSelectionAndRestartOnlyAnEngagedLoop)
{
    // Starting at 2 beats: four halvings clamp at 1/4 without a loop engaged.
    for (int i = 0; i < 4; ++i)
        click("loopHalve");

    EXPECT_TRUE(takeCommands().empty());
    tick();
    EXPECT_EQ(child("autoLoop0").findColour(juce::TextButton::textColourOffId), Theme::textBright);
    EXPECT_EQ(child("autoLoop1").findColour(juce::TextButton::textColourOffId), Theme::textDim);

    // With a loop engaged, each doubling also queues a beatLoop: from 0.25 the sizes run 0.5 up to
    // 16, and the last two clicks repeat 16 because the size is clamped there.
    status().looping = true;

    for (int i = 0; i < 8; ++i)
        click("loopDouble");

    expectCommands({command(DeckCommand::beatLoop, 0, 0.5), command(DeckCommand::beatLoop, 0, 1.0),
                    command(DeckCommand::beatLoop, 0, 2.0), command(DeckCommand::beatLoop, 0, 4.0),
                    command(DeckCommand::beatLoop, 0, 8.0), command(DeckCommand::beatLoop, 0, 16.0),
                    command(DeckCommand::beatLoop, 0, 16.0), command(DeckCommand::beatLoop, 0, 16.0)},
                   "doubling while looping, clamped at 16");

    click("loopHalve");
    expectCommands({command(DeckCommand::beatLoop, 0, 8.0)}, "halving while looping");
}

// Sync on the master deck is refused and its toggle springs back off. On another deck it sets
// syncTarget to the master's index, and a second click resets it to -1. Master is not a toggle: a
// second click keeps deck B as the master.
TEST_F(DeckPanelControls, SyncFollowsTheMasterAndRefusesOnTheMasterItself)
{
    engine.masterDeck = AudioEngine::deckB;
    click("sync");
    EXPECT_FALSE(childAs<juce::Button>("sync").getToggleState()) << "flips back off at once";
    EXPECT_EQ(engine.syncTarget[AudioEngine::deckB].load(), -1);

    engine.masterDeck = AudioEngine::deckA;
    click("sync");
    EXPECT_EQ(engine.syncTarget[AudioEngine::deckB].load(), AudioEngine::deckA);
    click("sync");
    EXPECT_EQ(engine.syncTarget[AudioEngine::deckB].load(), -1);

    click("master");
    EXPECT_EQ(engine.masterDeck.load(), AudioEngine::deckB);
    click("master");
    EXPECT_EQ(engine.masterDeck.load(), AudioEngine::deckB) << "a second click keeps the master";
}

// These controls write deck B's atomics without queuing anything, as the final empty-queue check
// confirms. Each reset is tried after moving the value away from its default, 0 for the knob and 1
// for the fader, so a reset that did nothing would fail.
TEST_F(DeckPanelControls, TogglesAndKnobsWriteTheDeckControls)
{
    click("keyLock");
    EXPECT_TRUE(controls().keyLock.load());
    click("fx");
    EXPECT_TRUE(controls().fxEnabled.load());
    click("fx");
    EXPECT_FALSE(controls().fxEnabled.load());

    auto& knob = childAs<juce::Slider>("fxKnob2");
    knob.setValue(0.625, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(controls().fxAmount[2].load(), 0.625f);

    knob.mouseDoubleClick(
        mouseEventAtCentre(knob, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 2));
    EXPECT_EQ(controls().fxAmount[2].load(), 0.0f) << "double-click returns the knob to 0";

    knob.setValue(0.5, juce::sendNotificationSync);
    knob.mouseDown(mouseEventAtCentre(knob, alt.withFlags(juce::ModifierKeys::leftButtonModifier)));
    knob.mouseUp(mouseEventAtCentre(knob, alt));
    EXPECT_EQ(controls().fxAmount[2].load(), 0.0f) << "Alt-click returns the knob to 0";

    auto& fader = childAs<juce::Slider>("tempo");
    fader.setValue(1.05, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(controls().tempo.load(), 1.05);

    fader.mouseDoubleClick(
        mouseEventAtCentre(fader, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 2));
    EXPECT_EQ(controls().tempo.load(), 1.0) << "double-click returns the fader to 1";

    fader.setValue(0.95, juce::sendNotificationSync);
    fader.mouseDown(mouseEventAtCentre(fader, alt.withFlags(juce::ModifierKeys::leftButtonModifier)));
    fader.mouseUp(mouseEventAtCentre(fader, alt));
    EXPECT_EQ(controls().tempo.load(), 1.0) << "Alt-click returns the fader to 1";

    EXPECT_TRUE(fader.getProperties()["railStyle"]);
    EXPECT_TRUE(takeCommands().empty());
}

// The range cycles through ±8, ±16, ±50 and ±4, then back to ±8, and the fader spans 1 ± that
// percentage. Widening the range keeps 1.15; narrowing it to ±4 with the tempo at 1.3 pulls both
// the fader and the stored tempo to the edge, 1.04.
TEST_F(DeckPanelControls, RangeButtonCyclesAndPullsTheTempoIntoTheNewRange)
{
    auto& range = childAs<juce::Button>("range");
    auto& fader = childAs<juce::Slider>("tempo");
    const auto plusMinus = juce::String(juce::CharPointer_UTF8("\xc2\xb1"));
    const auto tooltip = fader.getTooltip();

    EXPECT_EQ(range.getButtonText(), plusMinus + "8");
    EXPECT_DOUBLE_EQ(fader.getMaximum(), 1.08);

    click(range);
    EXPECT_EQ(range.getButtonText(), plusMinus + "16");
    fader.setValue(1.15, juce::sendNotificationSync);

    click(range);
    EXPECT_EQ(range.getButtonText(), plusMinus + "50");
    EXPECT_DOUBLE_EQ(fader.getMinimum(), 0.5);
    EXPECT_DOUBLE_EQ(controls().tempo.load(), 1.15) << "a wider range keeps the tempo";
    EXPECT_DOUBLE_EQ(fader.getValue(), 1.15);

    fader.setValue(1.3, juce::sendNotificationSync);
    click(range);
    EXPECT_EQ(range.getButtonText(), plusMinus + "4");
    EXPECT_DOUBLE_EQ(controls().tempo.load(), 1.04) << "a narrower range pulls the tempo to its edge";
    EXPECT_DOUBLE_EQ(fader.getValue(), 1.04);

    click(range);
    EXPECT_EQ(range.getButtonText(), plusMinus + "8");
    EXPECT_EQ(fader.getTooltip(), tooltip);
}

// At 120 BPM a beat is 0.5 s. A plain click queues setGridOffset with -1.0 and reports the
// position, 42.0; Shift-click queues and reports the offset plus one beat, 0.3 + 0.5 = 0.8.
TEST_F(DeckPanelControls, GridClickSetsAtThePlayheadAndShiftClickMovesOneBeatLater)
{
    std::vector<double> reported;
    panel->onGridOffsetChanged = [&](double s) { reported.push_back(s); };

    click("grid", shift);
    EXPECT_TRUE(takeCommands().empty()) << "Shift-click without a tempo does nothing";
    EXPECT_TRUE(reported.empty());

    status().bpm = 120.0;
    status().gridOffset = 0.3;
    status().positionSeconds = 42.0;

    click("grid");
    click("grid", shift);
    expectCommands(
        {command(DeckCommand::setGridOffset, 0, -1.0), command(DeckCommand::setGridOffset, 0, 0.8)},
        "grid clicks");
    EXPECT_EQ(reported, (std::vector<double>{42.0, 0.8}));

    panel->setGridLocked(true);
    click("grid");
    click("grid", shift);
    EXPECT_TRUE(takeCommands().empty()) << "a locked grid ignores clicks";
    EXPECT_EQ(reported.size(), 2u);
}

// Deck A's keys are W, Q, E and 1 to 4, deck B's are O, I, P and 7, 8, 9, 0. Hot-cue IDs count
// from 0, while their tooltips count from 1.
TEST_F(DeckPanelControls, TooltipsNameTheKeysOfTheirOwnDeck)
{
    const juce::String hotCue(juce::CharPointer_UTF8(" \xe2\x80\x94 click sets/jumps, Ctrl+click clears  ("));
    const juce::String sync("Beat-sync (continuous tempo + phase lock) to the master deck  (");
    const struct
    {
        const char* id;
        juce::String deckA, deckB;
    } cases[] = {{"play", "Play / Pause  (W)", "Play / Pause  (O)"},
                 {"cue", "Jump to cue point  (Q)", "Jump to cue point  (I)"},
                 {"sync", sync + "E)", sync + "P)"},
                 {"hotCue0", "Hot cue 1" + hotCue + "1)", "Hot cue 1" + hotCue + "7)"},
                 {"hotCue1", "Hot cue 2" + hotCue + "2)", "Hot cue 2" + hotCue + "8)"},
                 {"hotCue2", "Hot cue 3" + hotCue + "3)", "Hot cue 3" + hotCue + "9)"},
                 {"hotCue3", "Hot cue 4" + hotCue + "4)", "Hot cue 4" + hotCue + "0)"}};

    DeckPanel deckA(engine, AudioEngine::deckA, Theme::deckA);
    // A missing child, or one that has no tooltip, yields a text naming the ID, so the test fails
    // with a readable message instead of dereferencing null.
    const auto tooltipOf = [](juce::Component& p, const char* id)
    {
        auto* client = dynamic_cast<juce::TooltipClient*>(p.findChildWithID(id));
        return client != nullptr ? client->getTooltip()
                                 : juce::String("(no control " + juce::String(id) + ")");
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ(tooltipOf(deckA, c.id), c.deckA) << "deck A";
        EXPECT_EQ(tooltipOf(*panel, c.id), c.deckB) << "deck B";
    }
}

TEST_F(DeckPanelControls, LoadButtonCallsBackAndUnsetCallbacksAreSkipped)
{
    // These run before any callback is assigned and must pass quietly; after that, one click on
    // load calls onLoadClicked exactly once.
    click("load");
    click("grid");
    panel->setManualBpm(120.0);

    int loads = 0;
    panel->onLoadClicked = [&] { ++loads; };
    click("load");
    EXPECT_EQ(loads, 1);
}

} // namespace
} // namespace mv::test
