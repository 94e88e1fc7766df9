/*
 * Checks the cue palette lookup and its clamping. Checks that MenuButton turns a right press into
 * onRightClick alone, without a click, a toggle or a held-down state, while a left press stays an
 * ordinary click. Checks that IconButton shifts by exactly one pixel while held.
 */
#include "decks/CueColours.h"
#include "decks/IconButton.h"
#include "decks/MenuButton.h"
#include "support/ComponentInput.h"

#include <gtest/gtest.h>

namespace
{

using mv::test::mouseEventAtCentre;

// Lets the tests call mouseUp and mouseEnter through the juce::Component interface.
juce::Component& asComponent(juce::Component& c)
{
    return c;
}

// Indices below 0 give the first colour, and indices past 7 give the last.
TEST(CueColours, IndexIsClampedIntoThePalette)
{
    const struct
    {
        int index;
        juce::uint32 argb;
    } cases[] = {{-3, 0xffff5e5e}, {0, 0xffff5e5e}, {1, 0xffffb020}, {2, 0xffffe14d}, {3, 0xff5be08a},
                 {4, 0xff4dd2ff},  {5, 0xff6f8cff}, {6, 0xffc07dff}, {7, 0xffff7ad1}, {12, 0xffff7ad1}};

    for (const auto& c : cases)
        EXPECT_EQ(mv::getCueColour(c.index).getARGB(), c.argb) << "index " << c.index;

    EXPECT_STREQ(mv::cueColourNames[0], "Red");
    EXPECT_STREQ(mv::cueColourNames[7], "Pink");
    EXPECT_EQ(mv::defaultCueColourIndex(3), 6);
}

TEST(MenuButton, RightClickCallsBackWithoutPressingOrClicking)
{
    mv::MenuButton button;
    button.setSize(40, 20);
    button.setVisible(true);
    button.setClickingTogglesState(true);
    int rightClicks = 0, clicks = 0;
    button.onClick = [&] { ++clicks; };

    // With no onRightClick set, a right press, drag and release must not click, toggle or leave
    // the button down.
    const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
    button.mouseDown(mouseEventAtCentre(button, right));
    button.mouseDrag(mouseEventAtCentre(button, right));
    asComponent(button).mouseUp(mouseEventAtCentre(button, right));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button.getToggleState());
    EXPECT_NE(button.getState(), juce::Button::buttonDown);

    // Once onRightClick is set, one right press and release calls it exactly once, and still never
    // calls onClick.
    button.onRightClick = [&] { ++rightClicks; };
    button.mouseDown(mouseEventAtCentre(button, right));
    asComponent(button).mouseUp(mouseEventAtCentre(button, right));
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button.getToggleState());
}

TEST(MenuButton, LeftClickIsAnOrdinaryClick)
{
    mv::MenuButton button;
    button.setSize(40, 20);
    button.setVisible(true);
    int clicks = 0, rightClicks = 0;
    button.onClick = [&] { ++clicks; };
    button.onRightClick = [&] { ++rightClicks; };

    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    asComponent(button).mouseEnter(mouseEventAtCentre(button, {}));
    button.mouseDown(mouseEventAtCentre(button, left));
    EXPECT_EQ(button.getState(), juce::Button::buttonDown);
    asComponent(button).mouseUp(mouseEventAtCentre(button, {}));

    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(rightClicks, 0);
}

TEST(IconButton, HeldButtonShiftsOnePixelOnceAndSnapsBack)
{
    mv::IconButton button("play", juce::DrawableButton::ImageFitted);
    const auto shifted = juce::AffineTransform::translation(1.0f, 1.0f);

    // Going down twice must not add up to a shift of two pixels, and the normal state returns to
    // the identity transform.
    button.setState(juce::Button::buttonDown);
    EXPECT_EQ(button.getTransform(), shifted);

    button.setState(juce::Button::buttonOver);
    button.setState(juce::Button::buttonDown);
    EXPECT_EQ(button.getTransform(), shifted);

    button.setState(juce::Button::buttonNormal);
    EXPECT_TRUE(button.getTransform().isIdentity());
}

} // namespace
