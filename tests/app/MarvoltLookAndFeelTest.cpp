#include "app/MarvoltLookAndFeel.h"
#include "decks/ComponentHints.h"
#include "decks/Theme.h"
#include "support/ComponentSnapshot.h"

#include <gtest/gtest.h>

namespace
{

using mv::MarvoltLookAndFeel;
namespace Theme = mv::Theme;

const juce::Colour kBackdrop{0xff101010};

::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour wanted,
                                   int tolerance = 6)
{
    const auto p = image.getPixelAt(x, y);

    if (mv::test::coloursNear(p, wanted, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.toDisplayString(true)
                                         << ", wanted " << wanted.toDisplayString(true);
}

class LookAndFeelDrawing : public ::testing::Test
{
protected:
    // A text button drawn the way the framework draws it: background, then text.
    juce::Image drawButton(juce::TextButton& button, bool down = false)
    {
        juce::Image image(juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g(image);
        g.fillAll(kBackdrop);
        const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                      : juce::TextButton::buttonColourId);
        lookAndFeel.drawButtonBackground(g, button, colour, false, down);
        lookAndFeel.drawButtonText(g, button, false, down);
        return image;
    }

    juce::Image drawSlider(juce::Slider& slider)
    {
        juce::Image image(juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
        juce::Graphics g(image);
        g.fillAll(kBackdrop);
        const auto params = slider.getRotaryParameters();

        if (slider.isRotary())
            lookAndFeel.drawRotarySlider(g, 0, 0, slider.getWidth(), slider.getHeight(),
                                         (float)slider.valueToProportionOfLength(slider.getValue()),
                                         params.startAngleRadians, params.endAngleRadians, slider);
        else
            lookAndFeel.drawLinearSlider(g, 0, 0, slider.getWidth(), slider.getHeight(),
                                         (float)slider.getPositionOfValue(slider.getValue()), 0.0f, 0.0f,
                                         slider.getSliderStyle(), slider);
        return image;
    }

    static void setLed(juce::Component& c, juce::uint32 argb)
    {
        c.getProperties().set(mv::ComponentHints::ledColour, (int)argb);
    }

    MarvoltLookAndFeel lookAndFeel;
};

TEST_F(LookAndFeelDrawing, ColourTableReplacesTheDarkSchemesColours)
{
    const struct
    {
        int id;
        juce::uint32 argb;
    } cases[] = {{0x1005700, 0xff0e1116}, {0x1000700, 0xff171b22}, {0x1000100, 0xff2a2f38},
                 {0x1000101, 0x3821e6c1}, {0x1000102, 0xff9aa4b0}, {0x1000103, 0xff21e6c1},
                 {0x1001200, 0xff2a2f38}, {0x1001310, 0xff21e6c1}, {0x1001311, 0xff21e6c1},
                 {0x1001300, 0xffe8edf2}, {0x1000281, 0xff9aa4b0}};

    for (const auto& c : cases)
        EXPECT_EQ(lookAndFeel.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
}

TEST_F(LookAndFeelDrawing, LitButtonDrawsTintGlowAndOutlineWhateverItsToggleState)
{
    const juce::Colour red(0xffff5e5e);

    for (bool toggled : {false, true})
    {
        juce::TextButton plain("C1"), lit("C1");
        plain.setSize(60, 30);
        lit.setSize(60, 30);
        plain.setLookAndFeel(&lookAndFeel);
        lit.setLookAndFeel(&lookAndFeel);
        plain.setToggleState(toggled, juce::dontSendNotification);
        lit.setToggleState(toggled, juce::dontSendNotification);
        setLed(lit, red.getARGB());

        const auto litImage = drawButton(lit);
        const auto plainImage = drawButton(plain);

        EXPECT_TRUE(pixelIs(litImage, 1, 15, red)) << "the outline in the LED colour";
        EXPECT_GT(litImage.getPixelAt(30, 6).getRed(), plainImage.getPixelAt(30, 6).getRed() + 20)
            << "the body tinted with the LED colour";

        bool textInBrightenedLed = false;

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 60; ++x)
                textInBrightenedLed |=
                    mv::test::coloursNear(litImage.getPixelAt(x, y), red.brighter(0.45f), 3);

        EXPECT_TRUE(textInBrightenedLed) << "the text in the LED colour brightened";
        plain.setLookAndFeel(nullptr);
        lit.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelDrawing, ToggledButtonWithoutLedShowsTheAccentOutline)
{
    juce::TextButton button("Sync");
    button.setSize(60, 30);
    button.setLookAndFeel(&lookAndFeel);

    EXPECT_LT(drawButton(button).getPixelAt(1, 15).getGreen(), 80) << "no outline while off";

    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_GT(drawButton(button).getPixelAt(1, 15).getGreen(), 120) << "the accent outline while on";

    // An LED value with zero alpha is still an LED: no accent outline, and its own is invisible.
    setLed(button, 0x00ff0000);
    EXPECT_LT(drawButton(button).getPixelAt(1, 15).getGreen(), 80);
    button.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, GlyphsDrawChevronsInPlaceOfTheTextAndShiftWhenPressed)
{
    // 40 x 40: s = 10.4, so the tip of a left chevron is at (14.8, 20) and its open ends at x = 25.2.
    const struct
    {
        int glyph;
        int tipX, openX;
    } cases[] = {{1, 15, 25}, {2, 25, 15}, {7, 25, 15}};

    for (const auto& c : cases)
    {
        juce::TextButton button("WWWWWW");
        button.setSize(40, 40);
        button.setLookAndFeel(&lookAndFeel);
        button.getProperties().set(mv::ComponentHints::glyph, c.glyph);

        auto image = drawButton(button);
        EXPECT_GT(image.getPixelAt(c.tipX, 20).getBrightness(), 0.45f) << "tip of glyph " << c.glyph;
        EXPECT_LT(image.getPixelAt(c.openX, 20).getBrightness(), 0.3f) << "no text behind glyph " << c.glyph;

        image = drawButton(button, true);
        EXPECT_GT(image.getPixelAt(c.tipX + 1, 21).getBrightness(), 0.45f) << "pressed glyph " << c.glyph;
        button.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelDrawing, ButtonTextThatWouldBeCutOffGetsNarrowIndentsThenASmallerFont)
{
    juce::TextButton wide("Master"), narrow("Master"), tiny("1/4");
    wide.setSize(120, 32);
    narrow.setSize(31, 32);
    tiny.setSize(17, 20);

    const auto wideText = MarvoltLookAndFeel::layOutButtonText(wide);
    EXPECT_FLOAT_EQ(wideText.font.getHeight(), 16.0f);
    EXPECT_EQ(wideText.area, juce::Rectangle<int>(10, 4, 100, 24)) << "as the framework's text button";

    for (auto* b : {&narrow, &tiny})
    {
        const auto layout = MarvoltLookAndFeel::layOutButtonText(*b);
        const auto word = b->getButtonText();
        EXPECT_LT(layout.font.getStringWidthFloat(word) *
                      juce::Font::getDefaultMinimumHorizontalScaleFactor(),
                  (float)layout.area.getWidth())
            << word << " fits without an ellipsis";
        EXPECT_GE(layout.font.getHeight(), 9.0f);
        EXPECT_LE(layout.area.getX(), 4);
    }
}

TEST_F(LookAndFeelDrawing, FaderGeometryFollowsTheWidthAndTheRailStyle)
{
    const struct
    {
        float width;
        bool rail;
        float railWidth, capWidth;
    } cases[] = {{20.0f, false, 6.0f, 16.4f},
                 {60.0f, false, 6.0f, 36.0f},
                 {10.0f, false, 3.0f, 8.2f},
                 {20.0f, true, 3.0f, 16.4f}};

    for (const auto& c : cases)
    {
        const auto g = MarvoltLookAndFeel::faderGeometry(0.0f, 0.0f, c.width, 200.0f, 50.0f, true, c.rail);
        EXPECT_FLOAT_EQ(g.railWidth, c.railWidth) << c.width;
        EXPECT_NEAR(g.cap.getWidth(), c.capWidth, 1e-4) << c.width;
        EXPECT_FLOAT_EQ(g.cap.getHeight(), 14.0f);
        EXPECT_FLOAT_EQ(g.cap.getCentreY(), 50.0f);
    }
}

TEST_F(LookAndFeelDrawing, RailStyleFaderHasAThinRailACentreMarkAndNoValueFill)
{
    const juce::Colour track(0xffff0000);

    for (bool rail : {false, true})
    {
        juce::Slider fader(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        fader.setLookAndFeel(&lookAndFeel);
        fader.setBounds(0, 0, 40, 200);
        fader.setRange(0.0, 1.0);
        fader.setValue(0.75, juce::dontSendNotification);
        fader.setColour(juce::Slider::trackColourId, track);

        if (rail)
            fader.getProperties().set(mv::ComponentHints::railStyle, true);

        const auto image = drawSlider(fader);
        const int capY = (int)fader.getPositionOfValue(0.75);
        const int middleY = (int)fader.getPositionOfValue(0.5);
        const int belowCap = capY + 40;

        // Rail 3 wide (18.5 ... 21.5) with the style, 6 wide (17 ... 23) without.
        EXPECT_EQ(pixelIs(image, 22, 10, kBackdrop, 2), rail) << "rail width, rail style " << rail;
        EXPECT_EQ(pixelIs(image, 20, belowCap, track, 10), !rail) << "value fill, rail style " << rail;
        EXPECT_EQ(image.getPixelAt(9, middleY).getBrightness() > 0.2f, rail)
            << "centre mark, rail style " << rail;
        EXPECT_TRUE(pixelIs(image, 20, capY - 4, Theme::textBright, 10)) << "the cap";
        fader.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelDrawing, KnobDrawsItsValueArcFromTheStartAngle)
{
    const juce::Colour fill(0xff00ff00);
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&lookAndFeel);
    knob.setSize(60, 60);
    knob.setRange(0.0, 1.0);
    knob.setColour(juce::Slider::rotarySliderFillColourId, fill);

    // R = 25, arc thickness 4, arc radius 23: the top of the arc is at (30, 7), halfway round.
    knob.setValue(0.0, juce::dontSendNotification);
    EXPECT_TRUE(pixelIs(drawSlider(knob), 30, 7, juce::Colour(0xff2a2f38)))
        << "at the minimum only the track";

    knob.setValue(0.6, juce::dontSendNotification);
    EXPECT_TRUE(pixelIs(drawSlider(knob), 30, 7, fill)) << "past halfway the value arc covers the top";

    knob.setValue(0.4, juce::dontSendNotification);
    EXPECT_FALSE(pixelIs(drawSlider(knob), 30, 7, fill, 40));

    // The pointer: from 0.38 to 0.92 of the body radius towards the value's angle (straight up at 0.5).
    knob.setValue(0.5, juce::dontSendNotification);
    EXPECT_TRUE(pixelIs(drawSlider(knob), 30, 20, Theme::textBright, 20)) << "the pointer";

    // Smaller than 10 x 10 the knob has no radius and draws nothing.
    knob.setSize(8, 8);
    const auto tiny = drawSlider(knob);

    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_TRUE(pixelIs(tiny, x, y, kBackdrop, 0));

    knob.setLookAndFeel(nullptr);
}

} // namespace
