/*
 * Tests the mixer panel built on an audio engine. It checks each slider's range, start, tooltip
 * and double-click reset, and that moving it writes its engine field at once. Further tests cover
 * the styling, the PFL text colour and the switches with their engine fields. The timer refresh
 * must copy other writers' values into the controls without writing back, and must skip a control
 * held under the mouse. The remaining tests cover the right-click quantise menu, the cue-output
 * warnings, and the layout at fixed sizes and across every size in a sweep.
 */
#include "decks/MixerPanel.h"
#include "WaveformFixtures.h"
#include "app/MarvoltLookAndFeel.h"
#include "decks/ComponentHints.h"
#include "decks/Theme.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{

using mv::AudioEngine;
using mv::MixerPanel;

// Clicks a toggle button as the framework does: new state, then the click callback.
void click(juce::Button& button)
{
    // The synchronous notification runs the panel's click handling before this returns, so the
    // next assertion already sees the engine field.
    button.setToggleState(!button.getToggleState(), juce::sendNotificationSync);
}

// One engine and a panel on it, sized to the reference 320 x 428; deck(i) reaches that engine's
// per-deck controls.
class Mixer : public ::testing::Test
{
protected:
    void SetUp() override { panel.setSize(320, 428); }

    mv::DeckControls& deck(int i) { return engine.controls[(size_t)i]; }

    // Declared before the panel, so the engine is built first and destroyed last, outliving the
    // panel that refers to it.
    AudioEngine engine;
    MixerPanel panel{engine};
};

// One slider's expectations: how to reach it and its engine field, its range and start, its
// tooltip, whether and to what double-click resets, and a value to move to with the text shown for
// it.
struct SliderCase
{
    const char* name;
    std::function<juce::Slider&(MixerPanel&)> control;
    std::function<float(AudioEngine&)> field;
    double minimum, maximum, initial;
    const char* tooltip;
    bool resets;
    double resetValue;
    double moveTo;
    const char* valueText;
};

// Six strip controls for deck A, six for deck B, then the four shared ones, in that order; the
// test relies on this order to name the first twelve by deck.
std::vector<SliderCase> sliderCases()
{
    std::vector<SliderCase> cases;
    for (int d = 0; d < 2; ++d)
    {
        // Each lambda captures d by value, so each case keeps its own deck after the loop moves
        // on.
        auto strip = [d](MixerPanel& p) -> MixerPanel::ChannelStrip& { return p.getStrip(d); };
        auto controls = [d](AudioEngine& e) -> mv::DeckControls& { return e.controls[(size_t)d]; };
        cases.push_back({"gain", [=](MixerPanel& p) -> juce::Slider& { return strip(p).gainKnob; },
                         [=](AudioEngine& e) { return controls(e).gain.load(); }, 0.0, 1.5, 1.0,
                         "Channel gain (pre-fader)", false, 0.0, 1.2, "1.20"});
        cases.push_back({"high", [=](MixerPanel& p) -> juce::Slider& { return strip(p).highKnob; },
                         [=](AudioEngine& e) { return controls(e).eqHighDb.load(); }, -30.0, 6.0, 0.0,
                         "High EQ", false, 0.0, -12.5, "-12.5 dB"});
        cases.push_back({"mid", [=](MixerPanel& p) -> juce::Slider& { return strip(p).midKnob; },
                         [=](AudioEngine& e) { return controls(e).eqMidDb.load(); }, -30.0, 6.0, 0.0,
                         "Mid EQ", false, 0.0, 4.0, "4.0 dB"});
        cases.push_back({"low", [=](MixerPanel& p) -> juce::Slider& { return strip(p).lowKnob; },
                         [=](AudioEngine& e) { return controls(e).eqLowDb.load(); }, -30.0, 6.0, 0.0,
                         "Low EQ", false, 0.0, -30.0, "-30.0 dB"});
        cases.push_back({"filter", [=](MixerPanel& p) -> juce::Slider& { return strip(p).filterKnob; },
                         [=](AudioEngine& e) { return controls(e).filter.load(); }, -1.0, 1.0, 0.0,
                         "Filter \xe2\x80\x94 left sweeps a low-pass down, right sweeps a high-pass up", true,
                         0.0, -0.35, "-0.35"});
        cases.push_back({"volume", [=](MixerPanel& p) -> juce::Slider& { return strip(p).volumeFader; },
                         [=](AudioEngine& e) { return controls(e).volume.load(); }, 0.0, 1.0, 1.0,
                         "Channel volume fader", false, 0.0, 0.25, "0.250"});
    }
    // The shared controls: crossfader, master, cue level and headphone blend.
    cases.push_back({"crossfader", [](MixerPanel& p) -> juce::Slider& { return p.getCrossfader(); },
                     [](AudioEngine& e) { return e.crossfader.load(); }, 0.0, 1.0, 0.5,
                     "Crossfader (constant-power curve)", false, 0.0, 0.8, "0.800"});
    cases.push_back({"master", [](MixerPanel& p) -> juce::Slider& { return p.getMasterKnob(); },
                     [](AudioEngine& e) { return e.masterVolume.load(); }, 0.0, 1.25, 1.0,
                     "Master output level", true, 1.0, 1.25, "1.250"});
    cases.push_back({"cue", [](MixerPanel& p) -> juce::Slider& { return p.getCueKnob(); },
                     [](AudioEngine& e) { return e.cueLevel.load(); }, 0.0, 1.25, 1.0,
                     "Headphone (cue) level", true, 1.0, 0.5, "0.500"});
    cases.push_back({"mix", [](MixerPanel& p) -> juce::Slider& { return p.getMixKnob(); },
                     [](AudioEngine& e) { return e.cueMix.load(); }, 0.0, 1.0, 0.0,
                     "Headphone blend: fully left = cued decks only, fully right = master mix only", true,
                     0.0, 0.3, "0.300"});
    return cases;
}

TEST_F(Mixer, EverySliderHasItsRangeStartTooltipAndResetAndWritesItsEngineFieldAtOnce)
{
    int n = 0;
    for (const auto& c : sliderCases())
    {
        auto& slider = c.control(panel);
        // Indices 0 to 5 are deck A and 6 to 11 are deck B; the four after them get no deck
        // suffix.
        const auto name = std::string(c.name) + (n < 12 ? (n < 6 ? " A" : " B") : "");
        ++n;

        EXPECT_DOUBLE_EQ(slider.getMinimum(), c.minimum) << name;
        EXPECT_DOUBLE_EQ(slider.getMaximum(), c.maximum) << name;
        EXPECT_DOUBLE_EQ(slider.getInterval(), 0.001) << name;
        EXPECT_DOUBLE_EQ(slider.getValue(), c.initial) << name;
        // The tooltip is read as UTF-8, so any non-ASCII characters compare equal to the panel's
        // string.
        EXPECT_EQ(slider.getTooltip(), juce::String(juce::CharPointer_UTF8(c.tooltip))) << name;
        EXPECT_EQ(slider.isDoubleClickReturnEnabled(), c.resets) << name;
        if (c.resets)
        {
            EXPECT_DOUBLE_EQ(slider.getDoubleClickReturnValue(), c.resetValue) << name;
        }

        // The synchronous notification makes the slider's change handling write the engine before
        // the check.
        slider.setValue(c.moveTo, juce::sendNotificationSync);
        // An exact comparison: the field must hold the moved value cast to float.
        EXPECT_EQ(c.field(engine), (float)c.moveTo) << name;
        // The text follows each control's own format, e.g. 1.2 on gain shows as 1.20 and -12.5 on
        // an EQ shows as -12.5 dB.
        EXPECT_EQ(slider.getTextFromValue(slider.getValue()), c.valueText) << name;
    }

    // Moving one deck's control leaves the other deck alone.
    panel.getStrip(0).gainKnob.setValue(0.4, juce::sendNotificationSync);
    // Deck B's gain still holds 1.2, left there by its case in the loop above.
    EXPECT_FLOAT_EQ(deck(0).gain.load(), 0.4f);
    EXPECT_FLOAT_EQ(deck(1).gain.load(), 1.2f);
}

// Strip knobs, faders and PFL take their deck's theme colour; of the crossfader and deck A's
// fader, only the crossfader carries the rail style hint.
TEST_F(Mixer, ControlsAreStyledForTheLookAndFeel)
{
    for (int d = 0; d < 2; ++d)
    {
        auto& strip = panel.getStrip(d);
        const auto colour = d == 0 ? mv::Theme::deckA : mv::Theme::deckB;
        for (auto* knob :
             {&strip.gainKnob, &strip.highKnob, &strip.midKnob, &strip.lowKnob, &strip.filterKnob})
        {
            EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderFillColourId), colour);
        }
        EXPECT_EQ(strip.volumeFader.getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ(strip.volumeFader.findColour(juce::Slider::trackColourId), colour);
        EXPECT_EQ(strip.pflButton.findColour(juce::TextButton::textColourOnId), colour);
        EXPECT_EQ(strip.deckLabel.getText(), d == 0 ? "A" : "B");
        EXPECT_EQ(strip.filterCaption.getText(), "FILTER");
    }
    EXPECT_TRUE(mv::ComponentHints::hasRailStyle(panel.getCrossfader()));
    EXPECT_EQ(panel.getCrossfader().getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(panel.getMixKnob().findColour(juce::Slider::rotarySliderFillColourId), mv::Theme::accent);
    EXPECT_FALSE(mv::ComponentHints::hasRailStyle(panel.getStrip(0).volumeFader));
}

TEST_F(Mixer, PflSwitchOnShowsItsTextInTheDeckColour)
{
    // The most strongly inked pixel of each PFL text, compared with the switch's bare body beside
    // the text: teal on deck A, pink on deck B while on, grey while off.
    mv::MarvoltLookAndFeel lookAndFeel;
    panel.setLookAndFeel(&lookAndFeel);

    // Returns the pixel that differs most from the button body in its own row, taken as the colour
    // of the text.
    const auto inkOf = [&](int d)
    {
        const auto area = panel.getStrip(d).pflButton.getBounds();
        // Renders the whole panel at scale 1 and crops it to the button's bounds, so the
        // coordinates are the button's own.
        const auto image = mv::test::snapshot(panel, 1.0f).getClippedImage(area);
        // Column 4 of each row serves as the bare body for that row.
        const auto bodyAt = [&](int y) { return image.getPixelAt(4, y); };
        juce::Colour ink;
        int strongest = -1;

        // Skips 3 pixels at the top and bottom and 8 at each side, keeping the scan off the
        // button's edges.
        for (int y = 3; y < image.getHeight() - 3; ++y)
            for (int x = 8; x < image.getWidth() - 8; ++x)
            {
                const auto p = image.getPixelAt(x, y), body = bodyAt(y);
                // The strength is the summed absolute RGB difference from the body, from 0 to 765;
                // with a strict greater-than, the first pixel at the maximum wins.
                const int strength = std::abs(p.getRed() - body.getRed()) +
                                     std::abs(p.getGreen() - body.getGreen()) +
                                     std::abs(p.getBlue() - body.getBlue());
                if (strength > strongest)
                {
                    strongest = strength;
                    ink = p;
                }
            }
        return ink;
    };

    // Each deck's PFL on alone, then both on.
    const struct
    {
        bool pflA, pflB;
    } cases[] = {{true, false}, {false, true}, {true, true}};

    for (const auto& c : cases)
    {
        deck(0).pfl = c.pflA;
        deck(1).pfl = c.pflB;
        // The refresh copies the engine's PFL flags into the buttons before the render.
        panel.timerCallback();

        for (int d = 0; d < 2; ++d)
        {
            const bool on = d == 0 ? c.pflA : c.pflB;
            const auto ink = inkOf(d);
            // Red minus green tells the three colours apart: grey stays within 39 either way, teal
            // is below -80 and pink is above 80.
            const int redOverGreen = ink.getRed() - ink.getGreen();
            const auto where = "deck " + std::to_string(d) + (on ? " on: " : " off: ") +
                               ink.toDisplayString(false).toStdString();

            if (!on)
                EXPECT_LT(std::abs(redOverGreen), 40) << where << " (grey)";
            else if (d == 0)
                EXPECT_LT(redOverGreen, -80) << where << " (teal)";
            else
                EXPECT_GT(redOverGreen, 80) << where << " (pink)";
        }
    }

    // Detaches the local look-and-feel before it goes out of scope.
    panel.setLookAndFeel(nullptr);
}

// Checks the six switches' labels and start states and that clicking toggles them, then that
// turning each off reaches its engine fields.
TEST_F(Mixer, SwitchesStartAsDesignedAndWriteTheirFields)
{
    const struct
    {
        juce::TextButton& button;
        const char* text;
        bool on;
    } switches[] = {
        {panel.getQuantiseButton(), "Q: Beat", true}, {panel.getSnapButton(), "Snap", true},
        {panel.getLimitButton(), "Limit", true},      {panel.getGainButton(), "Gain", true},
        {panel.getAutoButton(), "Auto", true},        {panel.getStrip(0).pflButton, "PFL", false}};
    for (const auto& s : switches)
    {
        EXPECT_EQ(s.button.getButtonText(), s.text);
        EXPECT_EQ(s.button.getToggleState(), s.on) << s.text;
        EXPECT_TRUE(s.button.getClickingTogglesState()) << s.text;
    }

    // The Gain switch turns auto-gain off on both decks at once.
    click(panel.getGainButton());
    EXPECT_FALSE(deck(0).autoGainEnabled.load());
    EXPECT_FALSE(deck(1).autoGainEnabled.load());
    click(panel.getLimitButton());
    EXPECT_FALSE(engine.limiterEnabled.load());
    click(panel.getAutoButton());
    EXPECT_FALSE(engine.autoMaster.load());
    click(panel.getSnapButton());
    // Snap and Q also act on both decks.
    click(panel.getQuantiseButton());
    for (int d = 0; d < 2; ++d)
    {
        EXPECT_FALSE(deck(d).snap.load());
        EXPECT_FALSE(deck(d).quantise.load());
    }

    // Limit and Auto start from the engine.
    AudioEngine other;
    other.limiterEnabled = false;
    other.autoMaster = false;
    MixerPanel otherPanel(other);
    EXPECT_FALSE(otherPanel.getLimitButton().getToggleState());
    EXPECT_FALSE(otherPanel.getAutoButton().getToggleState());
}

// Construction forces both decks' snap and quantise on and the quantise length to one beat,
// whatever the engine held.
TEST(MixerPanel, ConstructionSwitchesSnapAndBeatQuantiseOnForBothDecks)
{
    AudioEngine engine;
    for (auto& c : engine.controls)
    {
        c.snap = false;
        c.quantise = false;
        c.quantiseBeats = 4;
    }
    MixerPanel panel(engine);
    for (auto& c : engine.controls)
    {
        EXPECT_TRUE(c.snap.load());
        EXPECT_TRUE(c.quantise.load());
        EXPECT_EQ(c.quantiseBeats.load(), 1);
    }
}

// The refresh copies engine values into the controls; the values it sets must not come back
// through the controls' write handling.
TEST_F(Mixer, RefreshShowsOtherWritersWithoutWritingBack)
{
    // As MIDI or the keyboard would write them.
    deck(0).gain = 0.70049f; // between two knob steps
    deck(1).eqLowDb = -12.0f;
    deck(0).filter = -0.5f;
    deck(1).volume = 0.25f;
    deck(0).pfl = true;
    engine.crossfader = 0.8f;
    engine.masterVolume = 0.9f;
    engine.cueLevel = 1.1f;
    engine.cueMix = 0.3f;
    engine.autoMaster = false;
    // Never shown: Limit, Gain, Snap and Q belong to the panel.
    engine.limiterEnabled = false;
    deck(0).autoGainEnabled = false;
    deck(1).snap = false;
    deck(1).quantise = false;

    panel.timerCallback();

    // Shown at the knob's 0.001 step, 0.70049 appears as 0.7.
    EXPECT_DOUBLE_EQ(panel.getStrip(0).gainKnob.getValue(), 0.7);
    EXPECT_DOUBLE_EQ(panel.getStrip(1).lowKnob.getValue(), -12.0);
    EXPECT_DOUBLE_EQ(panel.getStrip(0).filterKnob.getValue(), -0.5);
    EXPECT_DOUBLE_EQ(panel.getStrip(1).volumeFader.getValue(), 0.25);
    EXPECT_TRUE(panel.getStrip(0).pflButton.getToggleState());
    EXPECT_NEAR(panel.getCrossfader().getValue(), 0.8, 1e-6);
    EXPECT_NEAR(panel.getMasterKnob().getValue(), 0.9, 1e-6);
    EXPECT_NEAR(panel.getCueKnob().getValue(), 1.1, 1e-6);
    EXPECT_NEAR(panel.getMixKnob().getValue(), 0.3, 1e-6);
    EXPECT_FALSE(panel.getAutoButton().getToggleState());
    // These four stay on even though the engine holds them off, since the refresh leaves them out.
    EXPECT_TRUE(panel.getLimitButton().getToggleState());
    EXPECT_TRUE(panel.getGainButton().getToggleState());
    EXPECT_TRUE(panel.getSnapButton().getToggleState());
    EXPECT_TRUE(panel.getQuantiseButton().getToggleState());

    // Nothing the refresh set came back as a write.
    EXPECT_EQ(deck(0).gain.load(), 0.70049f);
    EXPECT_FALSE(engine.limiterEnabled.load());
    EXPECT_FALSE(deck(0).autoGainEnabled.load());
    EXPECT_FALSE(deck(1).snap.load());
}

TEST(MixerPanel, OnlyDifferencesAboveATenThousandthAreShown)
{
    const struct
    {
        double control, engine;
        bool differs;
    } cases[] = {{0.7, 0.7, false},   {0.7, 0.70005, false}, {0.7, 0.69995, false},
                 {0.7, 0.7002, true}, {0.7, 0.6998, true},   {-12.0, -12.00011, true}};
    for (const auto& c : cases)
        EXPECT_EQ(MixerPanel::differsFromEngine(c.control, c.engine), c.differs)
            << c.control << " against " << c.engine;
}

// The panel on the desktop, fed with mouse events through its window as the system would.
class MixerOnDesktop : public Mixer
{
protected:
    // Puts the panel in a window of its own so it has a peer to receive mouse events.
    void SetUp() override
    {
        Mixer::SetUp();
        panel.addToDesktop(0);
        panel.setVisible(true);
    }

    // Closes any menu and releases the mouse, so no open menu or held button outlives the test.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        release({});
    }

    // Sends one mouse event through the window's peer at the target's centre, converted into panel
    // coordinates; buttons is the set held, and none means a release.
    void mouse(juce::Component& target, juce::ModifierKeys buttons)
    {
        const auto centre = panel.getLocalPoint(&target, target.getLocalBounds().getCentre()).toFloat();
        panel.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, centre, buttons,
                                          1.0f, 0.0f, juce::Time::currentTimeMillis());
    }

    void press(juce::Component& target)
    {
        mouse(target, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    }
    void release(juce::Component& target) { mouse(target, {}); }
    // release({}) picks this overload and releases at the panel's centre.
    void release(std::nullptr_t) { mouse(panel, {}); }
    // A right-button down, then an up with no buttons held.
    void rightClick(juce::Component& target)
    {
        mouse(target, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
        mouse(target, {});
    }
};

// A held knob keeps its value through a refresh while other controls follow the engine; PFL is
// refreshed even while pressed.
TEST_F(MixerOnDesktop, AControlUnderAHeldButtonIsNotRefreshedButPflIs)
{
    auto& knob = panel.getStrip(0).gainKnob;
    auto& pfl = panel.getStrip(1).pflButton;

    press(knob);
    // The press must reach the knob through the peer, or the rest of the test checks nothing.
    ASSERT_TRUE(knob.isMouseButtonDown());
    deck(0).gain = 0.3f;
    engine.crossfader = 0.9f;
    panel.timerCallback();
    // Still at its start of 1.0, though the engine now holds 0.3.
    EXPECT_DOUBLE_EQ(knob.getValue(), 1.0);
    EXPECT_NEAR(panel.getCrossfader().getValue(), 0.9, 1e-6); // not held: follows

    release(knob);
    panel.timerCallback();
    EXPECT_NEAR(knob.getValue(), 0.3, 1e-6);

    // The crossfader jumps to the press and keeps it against another writer until released.
    press(panel.getCrossfader());
    // Pressing the crossfader has already written its new position to the engine, and the panel
    // keeps that value while the crossfader is held.
    const float pressed = engine.crossfader.load();
    engine.crossfader = 0.1f;
    panel.timerCallback();
    EXPECT_NEAR(panel.getCrossfader().getValue(), pressed, 1e-6);
    release(panel.getCrossfader());
    panel.timerCallback();
    EXPECT_NEAR(panel.getCrossfader().getValue(), 0.1, 1e-6);

    // PFL is pressed, yet after the refresh it shows the engine's new state.
    press(pfl);
    deck(1).pfl = true;
    panel.timerCallback();
    EXPECT_TRUE(pfl.getToggleState());
}

TEST_F(MixerOnDesktop, RightClickOnQOpensTheGridMenuWithoutTogglingQuantise)
{
    auto& q = panel.getQuantiseButton();

    // Elsewhere a right-click opens no menu. (Checked first: a dismissed menu is only deleted
    // later, by the message loop.)
    rightClick(panel.getSnapButton());
    rightClick(panel.getStrip(0).deckLabel);
    rightClick(panel);
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());

    // The right-click on Q opens a menu yet leaves quantise on.
    rightClick(q);
    EXPECT_TRUE(q.getToggleState());
    EXPECT_TRUE(deck(0).quantise.load());
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());

    // Q itself ignores the right button, whatever the menu does to the mouse afterwards.
    const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
    // Calls the button's own mouse handlers directly through its Component base, bypassing the
    // peer and any menu.
    auto& qComponent = static_cast<juce::Component&>(q);
    qComponent.mouseDown(mv::test::mouseEventAt(q, 5.0f, 5.0f, right));
    qComponent.mouseUp(mv::test::mouseEventAt(q, 5.0f, 5.0f, right));
    EXPECT_TRUE(q.getToggleState());
    juce::PopupMenu::dismissAllActiveMenus(); // the menu that right-click opened

    // A left press and release turns Q off for both decks.
    press(q);
    release(q);
    EXPECT_FALSE(q.getToggleState());
    EXPECT_FALSE(deck(0).quantise.load());
    EXPECT_FALSE(deck(1).quantise.load());
}

TEST_F(Mixer, QuantiseMenuChoosesBeatOrBarForBothDecks)
{
    // Lists each menu item's ID and tick; ID 1 is beat and ID 2 is bar.
    auto ticks = [this]
    {
        std::vector<std::pair<int, bool>> items;
        const auto menu = panel.createQuantiseMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
        return items;
    };

    EXPECT_EQ(ticks(), (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
    const auto menu = panel.createQuantiseMenu();
    juce::PopupMenu::MenuItemIterator first(menu);
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.getItem().text, "Quantise to beat");
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.getItem().text, "Quantise to bar (4 beats)");

    // Choosing bar sets four beats on both decks and relabels Q.
    panel.quantiseMenuChosen(MixerPanel::kQuantiseBarItem);
    EXPECT_EQ(deck(0).quantiseBeats.load(), 4);
    EXPECT_EQ(deck(1).quantiseBeats.load(), 4);
    EXPECT_EQ(panel.getQuantiseButton().getButtonText(), "Q: Bar");
    EXPECT_EQ(ticks(), (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));

    panel.quantiseMenuChosen(0); // dismissed
    EXPECT_EQ(deck(0).quantiseBeats.load(), 4);

    // Quantise off keeps the chosen length for when it comes back on.
    click(panel.getQuantiseButton());
    EXPECT_EQ(deck(1).quantiseBeats.load(), 4);
    EXPECT_EQ(panel.getQuantiseButton().getButtonText(), "Q: Bar");

    // Choosing beat while Q is off still sets the length and the label.
    panel.quantiseMenuChosen(MixerPanel::kQuantiseBeatItem);
    EXPECT_EQ(deck(1).quantiseBeats.load(), 1);
    EXPECT_EQ(panel.getQuantiseButton().getButtonText(), "Q: Beat");
}

// With onMessage unset the click still works; once it is set, turning PFL on without cue outputs
// warns, turning it off adds nothing, and with outputs back no warning follows.
TEST_F(Mixer, PflWithoutCueOutputsStaysOnAndWarnsOnce)
{
    const juce::String warning =
        "PFL needs 4 audio outputs - open Audio... and pick a device with a second output pair";
    auto& pfl = panel.getStrip(1).pflButton;

    click(pfl); // no callback set: nothing to tell
    EXPECT_TRUE(deck(1).pfl.load());
    // Turns it back off, so the later clicks start from off.
    click(pfl);

    std::vector<juce::String> messages;
    panel.onMessage = [&](const juce::String& text) { messages.push_back(text); };

    engine.cueOutputsAvailable = false;
    click(pfl);
    EXPECT_TRUE(pfl.getToggleState());
    EXPECT_TRUE(deck(1).pfl.load());
    EXPECT_FALSE(deck(0).pfl.load());
    click(pfl);
    EXPECT_FALSE(deck(1).pfl.load());
    // Exactly one warning for the on-and-off pair.
    EXPECT_EQ(messages, std::vector<juce::String>{warning});

    engine.cueOutputsAvailable = true;
    click(pfl);
    EXPECT_TRUE(deck(1).pfl.load());
    EXPECT_EQ(messages.size(), 1u);
}

// The timer refresh swaps the cue caption, its colour and the tooltips between warning and normal
// texts as cueOutputsAvailable changes.
TEST_F(Mixer, CaptionAndTooltipsWarnWhileTheDeviceHasNoCueOutputs)
{
    auto& caption = panel.getCueCaption();
    EXPECT_EQ(caption.getText(), "CUE");
    EXPECT_EQ(caption.findColour(juce::Label::textColourId), mv::Theme::textDim);

    engine.cueOutputsAvailable = false;
    panel.timerCallback();
    EXPECT_EQ(caption.getText(), "CUE!");
    EXPECT_EQ(caption.findColour(juce::Label::textColourId), mv::Theme::amber);
    EXPECT_EQ(caption.getTooltip(), "No cue output: this device has fewer than 4 outputs");
    EXPECT_EQ(panel.getCueKnob().getTooltip(), "No cue output: this device has fewer than 4 outputs");
    for (int d = 0; d < 2; ++d)
        EXPECT_EQ(panel.getStrip(d).pflButton.getTooltip(), "PFL needs 4 audio outputs - see Audio...");

    engine.cueOutputsAvailable = true;
    panel.timerCallback();
    EXPECT_EQ(caption.getText(), "CUE");
    EXPECT_EQ(caption.findColour(juce::Label::textColourId), mv::Theme::textDim);
    EXPECT_EQ(caption.getTooltip(), "Headphone (cue) level");
    EXPECT_EQ(panel.getCueKnob().getTooltip(), "Headphone (cue) level");
    EXPECT_EQ(panel.getStrip(1).pflButton.getTooltip(), "PFL: pre-fader listen on the headphone bus");
}

// Checks the exact bounds of key controls at four sizes, then that a zero size gives no negative
// fader height.
TEST_F(Mixer, LayoutAtTheReferenceSizeAndWhereRowsRunOut)
{
    using R = juce::Rectangle<int>;
    const struct
    {
        int width, height;
        R meterA, meterB, faderA, gainA, highA, pflA, crossfader, masterKnob, cueCaption, quantise, gain,
            labelA, filterA;
    } layouts[] = {
        // The reference size, and one of the lowest panels on which the full layout's knobs are 30
        // high (at 347 the held rows below give the same layout; here the fader is a pixel longer).
        {320, 428, R(144, 189, 12, 99), R(296, 189, 12, 99), R(12, 189, 128, 99), R(14, 23, 68, 61),
         R(14, 95, 44, 61), R(16, 168, 136, 18), R(12, 366, 296, 24), R(10, 304, 97, 47),
         R(109, 351, 101, 11), R(100, 395, 67, 24), R(242, 395, 68, 24), R(12, 8, 144, 15),
         R(86, 23, 68, 61)},
        {244, 348, R(106, 127, 12, 81), R(220, 127, 12, 81), R(12, 127, 90, 81), R(14, 23, 49, 30),
         R(14, 64, 31, 30), R(16, 106, 98, 18), R(12, 286, 220, 24), R(10, 224, 72, 47), R(84, 271, 76, 11),
         R(100, 315, 42, 24), R(192, 315, 42, 24), R(12, 8, 106, 15), R(67, 23, 49, 30)},
        // At 330 the strips keep those rows; the spare pixels and the gaps give way first, then one
        // pixel of the master knobs.
        {244, 330, R(106, 127, 12, 80), R(220, 127, 12, 80), R(12, 127, 90, 80), R(14, 23, 49, 30),
         R(14, 64, 31, 30), R(16, 106, 98, 18), R(12, 270, 220, 24), R(10, 211, 72, 46), R(84, 257, 76, 11),
         R(100, 297, 42, 24), R(192, 297, 42, 24), R(12, 8, 106, 15), R(67, 23, 49, 30)},
        // The smallest window: the deck letter beside PFL, GAIN and FILTER beside the fader.
        {244, 260, R(70, 71, 12, 78), R(184, 71, 12, 78), R(12, 71, 54, 78), R(84, 69, 32, 30),
         R(14, 28, 31, 30), R(36, 9, 78, 18), R(12, 200, 220, 24), R(10, 157, 72, 30), R(84, 187, 76, 11),
         R(100, 227, 42, 24), R(192, 227, 42, 24), R(12, 8, 20, 20), R(84, 110, 32, 30)},
    };
    for (const auto& l : layouts)
    {
        panel.setSize(l.width, l.height);
        const auto size = std::to_string(l.width) + " x " + std::to_string(l.height);
        EXPECT_EQ(panel.getStrip(0).meter->getBounds(), l.meterA) << size;
        EXPECT_EQ(panel.getStrip(1).meter->getBounds(), l.meterB) << size;
        EXPECT_EQ(panel.getStrip(0).volumeFader.getBounds(), l.faderA) << size;
        EXPECT_EQ(panel.getStrip(0).gainKnob.getBounds(), l.gainA) << size;
        EXPECT_EQ(panel.getStrip(0).highKnob.getBounds(), l.highA) << size;
        EXPECT_EQ(panel.getStrip(0).pflButton.getBounds(), l.pflA) << size;
        EXPECT_EQ(panel.getCrossfader().getBounds(), l.crossfader) << size;
        EXPECT_EQ(panel.getMasterKnob().getBounds(), l.masterKnob) << size;
        EXPECT_EQ(panel.getCueCaption().getBounds(), l.cueCaption) << size;
        EXPECT_EQ(panel.getQuantiseButton().getBounds(), l.quantise) << size;
        EXPECT_EQ(panel.getGainButton().getBounds(), l.gain) << size;
        EXPECT_EQ(panel.getStrip(0).deckLabel.getBounds(), l.labelA) << size;
        EXPECT_EQ(panel.getStrip(0).filterKnob.getBounds(), l.filterA) << size;
    }

    // At 0 x 0 the layout must still give non-negative heights.
    panel.setSize(0, 0);
    EXPECT_GE(panel.getStrip(1).volumeFader.getHeight(), 0);
}

// The smallest size of each kind of control on the panel as laid out now.
struct ControlSizes
{
    // Each field is the smallest of its kind; a knob's side is the lesser of its width and height,
    // and the crossfader's fields are its own size.
    int stripKnob, stripKnobHeight, masterKnob, faderHeight, faderWidth, meterHeight, meterWidth,
        crossfaderWidth, crossfaderHeight, switchWidth, switchHeight;

    static ControlSizes of(MixerPanel& p)
    {
        const auto knobSide = [](const juce::Component& c) { return std::min(c.getWidth(), c.getHeight()); };
        // INT_MAX starts each minimum so that the first control sets it.
        ControlSizes s{INT_MAX,
                       INT_MAX,
                       INT_MAX,
                       INT_MAX,
                       INT_MAX,
                       INT_MAX,
                       INT_MAX,
                       p.getCrossfader().getWidth(),
                       p.getCrossfader().getHeight(),
                       INT_MAX,
                       INT_MAX};
        const auto smallest = [](int& into, int value) { into = std::min(into, value); };

        for (int d = 0; d < 2; ++d)
        {
            auto& strip = p.getStrip(d);
            for (auto* k :
                 {&strip.gainKnob, &strip.filterKnob, &strip.highKnob, &strip.midKnob, &strip.lowKnob})
            {
                smallest(s.stripKnob, knobSide(*k));
                smallest(s.stripKnobHeight, k->getHeight());
            }
            smallest(s.faderHeight, strip.volumeFader.getHeight());
            smallest(s.faderWidth, strip.volumeFader.getWidth());
            smallest(s.meterHeight, strip.meter->getHeight());
            smallest(s.meterWidth, strip.meter->getWidth());
        }
        for (auto* k : {&p.getMasterKnob(), &p.getCueKnob(), &p.getMixKnob()})
            smallest(s.masterKnob, knobSide(*k));
        for (auto* b : {&p.getAutoButton(), &p.getSnapButton(), &p.getQuantiseButton(), &p.getLimitButton(),
                        &p.getGainButton(), &p.getStrip(0).pflButton, &p.getStrip(1).pflButton})
        {
            smallest(s.switchWidth, b->getWidth());
            smallest(s.switchHeight, b->getHeight());
        }
        return s;
    }
};

// Every size the main window allows gives the mixer at least 244 x 260 and at most 354 wide.
// Knobs must be big enough to grab and read (the look-and-feel draws them 10 pixels smaller),
// faders keep real travel (the framework takes 24 pixels of a fader's height for its cap),
// meters stay visible and no text is squeezed or cut.
juce::String describe(juce::Component& c)
{
    // Names a child for failure messages; any child that is not a label, button or slider is taken
    // to be a meter.
    if (auto* label = dynamic_cast<juce::Label*>(&c))
        return "label " + label->getText();
    if (auto* button = dynamic_cast<juce::Button*>(&c))
        return "button " + button->getButtonText();
    if (auto* slider = dynamic_cast<juce::Slider*>(&c))
        return "slider " + slider->getTooltip().upToFirstOccurrenceOf(" ", false, false) + " at " +
               c.getBounds().toString();
    return "meter at " + c.getBounds().toString();
}

// Every child must lie 8 pixels inside the panel and overlap no other, and each label's text must
// fit its bordered area at its font; then the smallest sizes must meet their floors.
void expectWholeApartAndUsable(MixerPanel& p, const std::string& where)
{
    const auto inside = p.getLocalBounds().reduced(8);
    for (auto* c : p.getChildren())
    {
        EXPECT_TRUE(inside.contains(c->getBounds())) << where << describe(*c);
        // Each overlapping pair is reported twice, once from each side.
        for (auto* other : p.getChildren())
            if (other != c && c->getBounds().intersects(other->getBounds()))
                ADD_FAILURE() << where << describe(*c) << " overlaps " << describe(*other);

        // Texts must fit unsqueezed inside the label's border.
        if (auto* label = dynamic_cast<juce::Label*>(c))
        {
            const auto text = label->getBorderSize().subtractedFrom(label->getLocalBounds());
            EXPECT_LE(label->getFont().getStringWidthFloat(label->getText()), (float)text.getWidth())
                << where << describe(*c);
            EXPECT_GE((float)text.getHeight(), label->getFont().getHeight()) << where << describe(*c);
        }
    }

    const auto s = ControlSizes::of(p);
    EXPECT_GE(s.stripKnob, 30) << where;
    EXPECT_GE(s.masterKnob, 30) << where;
    EXPECT_GE(s.faderHeight, 78) << where;
    EXPECT_GE(s.faderWidth, 44) << where;
    // Meters are exactly as tall as the shortest fader and 12 wide; the crossfader is exactly 24
    // high.
    EXPECT_EQ(s.meterHeight, s.faderHeight) << where;
    EXPECT_EQ(s.meterWidth, 12) << where;
    EXPECT_GE(s.crossfaderWidth, 220) << where;
    EXPECT_EQ(s.crossfaderHeight, 24) << where;
    EXPECT_GE(s.switchWidth, 40) << where;
    EXPECT_GE(s.switchHeight, 18) << where;
}

// Each kind's smallest control never shrinks as the panel grows, except that the full layout
// hands a fader one pixel to the knob rows whenever these grow (it splits the height by halves).
void expectNoShrinking(const ControlSizes& smaller, const ControlSizes& larger, const std::string& where)
{
    EXPECT_GE(larger.stripKnob, smaller.stripKnob) << where;
    EXPECT_GE(larger.stripKnobHeight, smaller.stripKnobHeight) << where;
    EXPECT_GE(larger.masterKnob, smaller.masterKnob) << where;
    // A fader may be one pixel shorter only on a step where the knob rows grew, e.g. 99 to 98
    // while a knob row goes from 30 to 31.
    const int traded = larger.stripKnobHeight > smaller.stripKnobHeight ? 1 : 0;
    EXPECT_GE(larger.faderHeight, smaller.faderHeight - traded) << where;
    EXPECT_GE(larger.faderWidth, smaller.faderWidth) << where;
    EXPECT_GE(larger.crossfaderWidth, smaller.crossfaderWidth) << where;
    EXPECT_GE(larger.switchWidth, smaller.switchWidth) << where;
    EXPECT_GE(larger.switchHeight, smaller.switchHeight) << where;
}

// Sweeps the height from 260 to 700 at eight widths, then the width from 244 to 360 at ten
// heights, one pixel at a time, checking each size and that nothing shrank since the previous
// size.
TEST_F(Mixer, EveryControlStaysWholeApartAndUsableAtEveryPanelSize)
{
    const auto at = [](int w, int h) { return std::to_string(w) + " x " + std::to_string(h) + ": "; };

    for (int w : {244, 245, 246, 263, 290, 320, 354, 360})
    {
        panel.setSize(w, 260);
        // The baseline is taken at the first height, so the first comparison is against the same
        // size.
        auto last = ControlSizes::of(panel);
        for (int h = 260; h <= 700; ++h)
        {
            panel.setSize(w, h);
            expectWholeApartAndUsable(panel, at(w, h));
            const auto now = ControlSizes::of(panel);
            expectNoShrinking(last, now, at(w, h));
            last = now;
        }
    }

    for (int h : {260, 281, 300, 313, 314, 330, 346, 347, 428, 700})
    {
        panel.setSize(244, h);
        auto last = ControlSizes::of(panel);
        for (int w = 244; w <= 360; ++w)
        {
            panel.setSize(w, h);
            expectWholeApartAndUsable(panel, at(w, h));
            const auto now = ControlSizes::of(panel);
            expectNoShrinking(last, now, at(w, h));
            last = now;
        }
    }
}

} // namespace
