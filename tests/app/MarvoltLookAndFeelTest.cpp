#include "app/MarvoltLookAndFeel.h"
#include "decks/ComponentHints.h"
#include "decks/Theme.h"
#include "support/ComponentSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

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

// A control on a plain backdrop, so that a snapshot shows it as it looks on screen.
class Backdrop : public juce::Component
{
public:
    explicit Backdrop(juce::Component& control, int margin = 0)
    {
        addAndMakeVisible(control);
        control.setTopLeftPosition(margin, margin);
        setSize(control.getRight() + margin, control.getBottom() + margin);
    }

    void paint(juce::Graphics& g) override { g.fillAll(kBackdrop); }
};

// The colour a button's body gradient (top colour at y 1, bottom colour at y h - 1) has at the
// middle of pixel row y.
juce::Colour bodyAt(juce::Colour top, juce::Colour bottom, int h, int y)
{
    return juce::ColourGradient(top, 0.0f, 1.0f, bottom, 0.0f, (float)h - 1.0f, false)
        .getColourAtPosition(((double)y + 0.5 - 1.0) / ((double)h - 2.0));
}

// The centre of a button's text, each pixel weighted by how far it stands from the bare body of
// its row (sampled at x 6) towards the dim text colour: the text's ink, whatever the body's shade.
juce::Point<float> textCentre(const juce::Image& image)
{
    double sum = 0.0, sumX = 0.0, sumY = 0.0;

    for (int y = 4; y < image.getHeight() - 3; ++y)
    {
        const float body = image.getPixelAt(6, y).getGreen();

        for (int x = 8; x < image.getWidth() - 8; ++x)
        {
            const float ink = juce::jlimit(0.0f, 1.0f,
                                           ((float)image.getPixelAt(x, y).getGreen() - body) /
                                               ((float)Theme::textDim.getGreen() - body));
            sum += ink;
            sumX += ink * x;
            sumY += ink * y;
        }
    }

    return sum > 0.0 ? juce::Point<float>((float)(sumX / sum), (float)(sumY / sum)) : juce::Point<float>();
}

TEST_F(LookAndFeelDrawing, HoveredAndPressedButtonsShowTheirOwnBodies)
{
    // The body of an 80 x 30 button in its three states, sampled near its top (y 5) and its bottom
    // (y 25) left of the text: hovering brightens it, pressing darkens it and turns the gradient over.
    const auto b = Theme::controlBody;
    const auto hovered = b.brighter(0.13f);
    const auto pressed = b.darker(0.35f);
    const struct
    {
        juce::Button::ButtonState state;
        const char* name;
        juce::Colour top, bottom;
    } cases[] = {{juce::Button::buttonNormal, "normal", b.brighter(0.11f), b.darker(0.11f)},
                 {juce::Button::buttonOver, "hovered", hovered.brighter(0.11f), hovered.darker(0.11f)},
                 {juce::Button::buttonDown, "pressed", pressed.darker(0.15f), pressed.brighter(0.05f)}};

    juce::TextButton button("Cue");
    button.setLookAndFeel(&lookAndFeel);
    button.setSize(80, 30);
    Backdrop screen(button);
    std::map<juce::Button::ButtonState, juce::Image> images;

    for (const auto& c : cases)
    {
        button.setState(c.state);
        const auto image = mv::test::snapshot(screen, 1.0f);
        images[c.state] = image;
        EXPECT_TRUE(pixelIs(image, 6, 5, bodyAt(c.top, c.bottom, 30, 5), 2)) << c.name << ", top";
        EXPECT_TRUE(pixelIs(image, 6, 25, bodyAt(c.top, c.bottom, 30, 25), 2)) << c.name << ", bottom";
    }

    // Pressed: shadow lines along the top and the left edge, and the text one pixel further right
    // and down.
    const auto& down = images[juce::Button::buttonDown];
    const auto shadow = Theme::black.withAlpha((juce::uint8)0x61);
    EXPECT_TRUE(pixelIs(
        down, 40, 2, bodyAt(pressed.darker(0.15f), pressed.brighter(0.05f), 30, 2).overlaidWith(shadow), 3))
        << "top shadow";
    EXPECT_TRUE(pixelIs(
        down, 2, 15, bodyAt(pressed.darker(0.15f), pressed.brighter(0.05f), 30, 15).overlaidWith(shadow), 3))
        << "left shadow";

    const auto upText = textCentre(images[juce::Button::buttonNormal]);
    ASSERT_GT(upText.x, 20.0f) << "text found";
    const auto overShift = textCentre(images[juce::Button::buttonOver]) - upText;
    const auto downShift = textCentre(down) - upText;
    EXPECT_NEAR(overShift.x, 0.0f, 0.15f) << "hovering does not move the text";
    EXPECT_NEAR(overShift.y, 0.0f, 0.15f) << "hovering does not move the text";
    EXPECT_NEAR(downShift.x, 1.0f, 0.15f) << "pressing moves the text right";
    EXPECT_NEAR(downShift.y, 1.0f, 0.15f) << "pressing moves the text down";
    button.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, DisabledButtonDrawsItsTextAtHalfStrength)
{
    // Text over the body at coverage a gives body + a (text - body); at half alpha every pixel
    // lies halfway between the enabled text's pixel and the bare body's.
    for (bool toggled : {false, true})
    {
        juce::TextButton button("Sync"), bare;
        for (auto* b : {&button, &bare})
        {
            b->setLookAndFeel(&lookAndFeel);
            b->setSize(80, 30);
            b->setToggleState(toggled, juce::dontSendNotification);
        }

        Backdrop enabledScreen(button);
        const auto enabled = mv::test::snapshot(enabledScreen, 1.0f);
        button.setEnabled(false);
        const auto disabled = mv::test::snapshot(enabledScreen, 1.0f);
        Backdrop bareScreen(bare);
        const auto body = mv::test::snapshot(bareScreen, 1.0f);

        int textPixels = 0;

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
            {
                const auto e = enabled.getPixelAt(x, y), o = body.getPixelAt(x, y);
                const auto half = [](juce::uint8 a, juce::uint8 b) { return (a + b) / 2; };
                const juce::Colour halfway((juce::uint8)half(e.getRed(), o.getRed()),
                                           (juce::uint8)half(e.getGreen(), o.getGreen()),
                                           (juce::uint8)half(e.getBlue(), o.getBlue()));
                textPixels += std::abs(e.getGreen() - o.getGreen()) > 60 ? 1 : 0;
                ASSERT_TRUE(pixelIs(disabled, x, y, halfway, 2)) << (toggled ? "on" : "off");
            }

        EXPECT_GT(textPixels, 20) << "the enabled text stands out of the body";
        button.setLookAndFeel(nullptr);
        bare.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelDrawing, LinearSlidersFillFromTheirMinimumToTheCap)
{
    // Sampled on the middle of the rail, halfway between the cap and either end: the value fill
    // lies between the minimum's end (left, or bottom) and the cap, the other side stays unlit.
    const juce::Colour track(0xffff0000);
    const struct
    {
        juce::Slider::SliderStyle style;
        double value;
    } cases[] = {{juce::Slider::LinearHorizontal, 0.25},
                 {juce::Slider::LinearHorizontal, 0.75},
                 {juce::Slider::LinearVertical, 0.25},
                 {juce::Slider::LinearVertical, 0.75}};

    for (const auto& c : cases)
    {
        const bool horizontal = c.style == juce::Slider::LinearHorizontal;
        juce::Slider fader(c.style, juce::Slider::NoTextBox);
        fader.setLookAndFeel(&lookAndFeel);
        fader.setSize(horizontal ? 200 : 30, horizontal ? 30 : 200);
        fader.setRange(0.0, 1.0);
        fader.setValue(c.value, juce::dontSendNotification);
        fader.setColour(juce::Slider::trackColourId, track);
        Backdrop screen(fader);
        const auto image = mv::test::snapshot(screen, 1.0f);

        // Ends of the travel: the slider keeps a thumb radius (12) clear at both ends.
        const int cap = (int)fader.getPositionOfValue(c.value);
        const int minimumEnd = horizontal ? 12 : 188, maximumEnd = horizontal ? 188 : 12;
        const int lit = (minimumEnd + cap) / 2, unlit = (cap + maximumEnd) / 2;
        const auto at = [&](int along)
        { return horizontal ? image.getPixelAt(along, 15) : image.getPixelAt(15, along); };
        const auto name = juce::String(horizontal ? "horizontal " : "vertical ") + juce::String(c.value);

        EXPECT_TRUE(mv::test::coloursNear(at(lit), track, 10))
            << name << ": between the minimum and the cap, got " << at(lit).toDisplayString(true);
        EXPECT_FALSE(mv::test::coloursNear(at(unlit), track, 60))
            << name << ": between the cap and the maximum, got " << at(unlit).toDisplayString(true);
        fader.setLookAndFeel(nullptr);
    }
}

// A control on a window of its own, fed with mouse events through that window as the system would.
// Whether a component is under the mouse is judged against the system's pointer, so the window
// is placed with the control's centre under it: the test never moves the pointer, which other
// test programs on the same display share.
class LookAndFeelOnDesktop : public LookAndFeelDrawing
{
protected:
    static constexpr int kMargin = 20;

    // A slider of the given style and size, shown on its window.
    juce::Slider& show(juce::Slider::SliderStyle style, int width, int height)
    {
        slider = std::make_unique<juce::Slider>(style, juce::Slider::NoTextBox);
        slider->setLookAndFeel(&lookAndFeel);
        slider->setSize(width, height);
        screen = std::make_unique<Backdrop>(*slider, kMargin);
        const auto pointer =
            juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        screen->setTopLeftPosition(pointer - slider->getBounds().getCentre());
        screen->addToDesktop(0);
        screen->setVisible(true);
        return *slider;
    }

    void TearDown() override
    {
        if (screen != nullptr)
        {
            mouse({-kMargin / 2.0f, -kMargin / 2.0f}, {});
            slider->setLookAndFeel(nullptr);
            screen = nullptr;
        }
    }

    // A mouse event at (x, y) of the shown control with the given buttons held.
    void mouse(juce::Point<float> position, juce::ModifierKeys buttons)
    {
        screen->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                            position + juce::Point<float>(kMargin, kMargin), buttons, 1.0f,
                                            0.0f, juce::Time::currentTimeMillis());
    }

    // The shown control as it looks on the window, in its own coordinates.
    juce::Image look() { return mv::test::snapshot(*screen, 1.0f).getClippedImage(slider->getBounds()); }

    static const juce::ModifierKeys leftButton;
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<Backdrop> screen;
};

const juce::ModifierKeys LookAndFeelOnDesktop::leftButton{juce::ModifierKeys::leftButtonModifier};

TEST_F(LookAndFeelOnDesktop, DraggedSliderShowsItsValueInABubbleUntilReleased)
{
    // A 300 x 40 fader: the bubble is centred on it, its top at y 12.5, 15 high, as wide as the
    // value's text plus 10. Row 16 is above the rail, so beside the bubble only the backdrop shows.
    auto& fader = show(juce::Slider::LinearHorizontal, 300, 40);
    fader.setRange(-30.0, 6.0, 0.1);
    fader.setNumDecimalPlacesToDisplay(1);
    fader.setTextValueSuffix(" dB");

    const auto bubble = kBackdrop.overlaidWith(Theme::black.withAlpha((juce::uint8)184));
    EXPECT_TRUE(pixelIs(look(), 150, 16, kBackdrop, 2)) << "no bubble before the press";

    // Pressed in the middle, then dragged to either end, where the cap keeps clear of the bubble;
    // the texts read "3.7 dB" and "-27.7 dB", so the bubble's width follows the value.
    mouse({150.0f, 20.0f}, leftButton);

    for (const float dragX : {270.0f, 30.0f})
    {
        mouse({dragX, 20.0f}, leftButton);
        ASSERT_TRUE(fader.isMouseButtonDown());

        const auto text = fader.getTextFromValue(fader.getValue());
        const float width = juce::Font(11.0f, juce::Font::bold).getStringWidthFloat(text) + 10.0f;
        const int left = (int)std::ceil(150.0f - width / 2.0f),
                  right = (int)std::floor(150.0f + width / 2.0f);
        const auto image = look();

        EXPECT_TRUE(pixelIs(image, left + 1, 16, bubble, 3)) << text << ": inside the left edge";
        EXPECT_TRUE(pixelIs(image, right - 1, 16, bubble, 3)) << text << ": inside the right edge";
        EXPECT_TRUE(pixelIs(image, left - 2, 16, kBackdrop, 2)) << text << ": outside the left edge";
        EXPECT_TRUE(pixelIs(image, right + 2, 16, kBackdrop, 2)) << text << ": outside the right edge";

        float brightest = 0.0f;
        for (int x = left; x <= right; ++x)
            for (int y = 13; y < 27; ++y)
                brightest = juce::jmax(brightest, image.getPixelAt(x, y).getBrightness());
        EXPECT_GT(brightest, 0.7f) << text << ": the text in the bubble";
    }

    mouse({30.0f, 20.0f}, {});
    ASSERT_FALSE(fader.isMouseButtonDown());
    EXPECT_TRUE(pixelIs(look(), 150, 16, kBackdrop, 2)) << "the bubble goes with the release";
}

TEST_F(LookAndFeelOnDesktop, KnobShowsItsValueInPlaceOfThePointerWhileHoveredOrPressed)
{
    // A 100 x 100 knob: body radius kr = 33.48 around (50, 50). At 0.75 of 0 ... 1.5 the pointer
    // points straight up, from y 37.3 to 19.2; the value's text "0.75" (bold, 16.7 high) is centred.
    auto& knob = show(juce::Slider::RotaryHorizontalVerticalDrag, 100, 100);
    knob.setRange(0.0, 1.5, 0.001);
    knob.setNumDecimalPlacesToDisplay(2);
    knob.setValue(0.75, juce::dontSendNotification);
    ASSERT_FALSE(knob.isMouseOver());

    const float kr = 41.4f - 1.1f * 7.2f;
    const float textWidth = juce::Font(0.5f * kr, juce::Font::bold).getStringWidthFloat("0.75");

    // Bright pixels across the middle rows of the body, and on the pointer's path.
    const auto white = [](juce::Colour c) { return std::min({c.getRed(), c.getGreen(), c.getBlue()}) > 150; };
    const auto textMask = [&](const juce::Image& image)
    {
        std::string mask;
        for (int x = 20; x < 80; ++x)
            for (int y = 45; y < 56; ++y)
                mask += white(image.getPixelAt(x, y)) ? '#' : '.';
        return mask;
    };
    const auto textSpan = [&](const juce::Image& image)
    {
        const auto mask = textMask(image);
        const auto first = mask.find('#'), last = mask.rfind('#');
        return first == std::string::npos ? 0 : (int)(last / 11 - first / 11 + 1);
    };
    const auto pointerShown = [&](const juce::Image& image) { return white(image.getPixelAt(50, 27)); };

    auto image = look();
    EXPECT_TRUE(pointerShown(image)) << "the pointer while the mouse is elsewhere";
    EXPECT_EQ(textSpan(image), 0) << "and no text";

    const struct
    {
        const char* name;
        juce::ModifierKeys buttons;
    } cases[] = {{"hovered", {}}, {"pressed", leftButton}};

    for (const auto& c : cases)
    {
        mouse({50.0f, 50.0f}, c.buttons);
        ASSERT_TRUE(knob.isMouseOver()) << c.name;
        ASSERT_DOUBLE_EQ(knob.getValue(), 0.75) << c.name;
        image = look();
        EXPECT_FALSE(pointerShown(image)) << c.name << ": no pointer";
        EXPECT_NEAR(textSpan(image), textWidth, 2.5) << c.name << ": the value's text";
        mouse({50.0f, 50.0f}, {});
    }

    // Still hovered, the text follows a value set from elsewhere.
    const auto before = textMask(look());
    knob.setValue(0.2, juce::dontSendNotification);
    EXPECT_NE(textMask(look()), before) << "0.20 does not read like 0.75";
    EXPECT_NEAR(textSpan(look()), textWidth, 2.5);
    knob.setValue(0.75, juce::dontSendNotification);

    mouse({-10.0f, -10.0f}, {});
    image = look();
    EXPECT_TRUE(pointerShown(image)) << "the pointer again once the mouse has left";
    EXPECT_EQ(textSpan(image), 0);
}

} // namespace
