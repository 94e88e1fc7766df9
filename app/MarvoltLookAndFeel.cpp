/*
 * Paints the application's buttons, linear and rotary sliders, drag-time value bubbles and alert
 * boxes in the theme's colours. The constructor installs the theme colours once; each draw method
 * then reads colours back from the component so that a component's own colour overrides still
 * apply. Per-component hints read from ComponentHints choose the variants: an LED colour, a
 * chevron glyph instead of text, or a rail-style fader. Button text goes through layOutButtonText,
 * linear sliders through faderGeometry, railColourFor, drawFaderThumb and drawValueBubble, and
 * alert boxes through alertIconArea, so these helpers can be checked apart from the drawing.
 */
#include "app/MarvoltLookAndFeel.h"

#include "decks/ComponentHints.h"
#include "decks/Theme.h"

#include <cmath>

namespace mv
{

namespace
{
// The knob body's vertical gradient, running from the top of the body circle to its bottom.
const juce::Colour kKnobBodyTop{0xff353b45};
const juce::Colour kKnobBodyBottom{0xff1a1e26};

constexpr float kButtonCorner = 4.0f;
constexpr float kMaxButtonFontHeight = 16.0f;
// Button font height is this share of the button height, capped at kMaxButtonFontHeight: a 20 px
// button gets 12, a 30 px one gets 16 rather than 18.
constexpr float kButtonFontShare = 0.6f;
// A vertical fader's cap is min(36, 0.82 × width) wide and 14 px thick along the travel: a 30 px
// slider gets a 24.6 px cap, a 50 px one 36.
constexpr float kMaxCapWidth = 36.0f;
constexpr float kCapThickness = 14.0f;
constexpr float kCapShare = 0.82f;
constexpr float kKnobMargin = 5.0f;
constexpr int kMaxButtonTextLines = 2;
constexpr int kNarrowTextIndent = 4;
// Text that does not fit shrinks by half a point at a time down to this floor: from 12 that is at
// most six steps.
constexpr float kMinFittedFontHeight = 9.0f;
constexpr float kFontShrinkStep = 0.5f;

// A rail-style fader's rail is the slider's background brightened this much: about 3 : 1 against
// the panels' gradient, so the rail reads as the fader's path and not as a lone cap.
constexpr float kRailBrightening = 0.7f;

// The framework's alert window puts its text this far from the left when it has an icon, and
// this far from the top.
constexpr int kAlertIconColumnWidth = 80;
constexpr int kAlertTextTop = 30;
// The icon's side is the column width minus this margin twice, 52 px, unless the box is too short
// for it.
constexpr int kAlertIconMargin = 14;
constexpr int kAlertButtonGap = 10;
constexpr int kAlertTextBottomGap = 20;
constexpr float kAlertCornerSize = 4.0f;
constexpr float kAlertOutlineThickness = 2.0f;
constexpr float kAlertIconCornerSize = 5.0f;
constexpr float kAlertIconGlyphShare = 0.9f;
const juce::Colour kWarningIconColour{0x66ff2a00};
const juce::Colour kInfoIconColour = juce::Colour(0xff00b0b9).withAlpha(0.4f);
} // namespace

// Colours set here become the defaults for every component drawn with this look and feel that does
// not set its own.
MarvoltLookAndFeel::MarvoltLookAndFeel()
{
    setColour(juce::ResizableWindow::backgroundColourId, Theme::windowBackground);
    setColour(juce::PopupMenu::backgroundColourId, Theme::panelBottom);
    setColour(juce::TextButton::buttonColourId, Theme::controlBody);
    setColour(juce::TextButton::buttonOnColourId, Theme::accent.withAlpha((juce::uint8)0x38));
    setColour(juce::TextButton::textColourOffId, Theme::textDim);
    setColour(juce::TextButton::textColourOnId, Theme::accent);
    setColour(juce::Slider::backgroundColourId, Theme::controlBody);
    setColour(juce::Slider::trackColourId, Theme::accent);
    setColour(juce::Slider::rotarySliderFillColourId, Theme::accent);
    setColour(juce::Slider::thumbColourId, Theme::textBright);
    setColour(juce::Label::textColourId, Theme::textDim);
}

// The body is inset by one pixel on each side and clamped at zero so that tiny buttons do not get
// a negative rectangle.
void MarvoltLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = (float)button.getWidth();
    const auto h = (float)button.getHeight();
    const juce::Rectangle<float> body(1.0f, 1.0f, juce::jmax(w - 2.0f, 0.0f), juce::jmax(h - 2.0f, 0.0f));

    juce::Colour top, bottom;

    // Pressed buttons invert the gradient, darker on top, and get dark lines along the top and
    // left edges to look sunken; raised ones get a faint light line along the top.
    if (shouldDrawButtonAsDown)
    {
        const auto base = backgroundColour.darker(0.35f);
        top = base.darker(0.15f);
        bottom = base.brighter(0.05f);
    }
    else
    {
        const auto base = shouldDrawButtonAsHighlighted ? backgroundColour.brighter(0.13f) : backgroundColour;
        top = base.brighter(0.11f);
        bottom = base.darker(0.11f);
    }

    g.setGradientFill(juce::ColourGradient(top, w * 0.5f, 1.0f, bottom, w * 0.5f, h - 1.0f, false));
    g.fillRoundedRectangle(body, kButtonCorner);

    if (shouldDrawButtonAsDown)
    {
        g.setColour(Theme::black.withAlpha((juce::uint8)0x61));
        g.drawLine(3.0f, 2.3f, w - 3.0f, 2.3f, 1.6f);
        g.drawLine(2.3f, 3.0f, 2.3f, h - 3.0f, 1.6f);
    }
    else
    {
        g.setColour(Theme::white.withAlpha((juce::uint8)0x17));
        g.drawLine(4.0f, 2.0f, w - 4.0f, 2.0f, 1.0f);
    }

    // An LED colour of zero means none; a button with an LED shows a wash, an outer halo and an
    // inner ring, and the toggle outline below is drawn only for buttons without one.
    const auto led = ComponentHints::getLedColour(button);

    if (led != 0)
    {
        const juce::Colour ledColour(led);
        g.setColour(ledColour.withAlpha(shouldDrawButtonAsDown ? 0.3f : 0.18f));
        g.fillRoundedRectangle({2.0f, 2.0f, juce::jmax(w - 4.0f, 0.0f), juce::jmax(h - 4.0f, 0.0f)},
                               kButtonCorner);

        g.setColour(ledColour.withAlpha((juce::uint8)0x38));
        g.drawRoundedRectangle({0.0f, 0.0f, w, h}, 5.0f, 2.5f);

        g.setColour(ledColour);
        g.drawRoundedRectangle({1.6f, 1.6f, juce::jmax(w - 3.2f, 0.0f), juce::jmax(h - 3.2f, 0.0f)},
                               kButtonCorner, 1.8f);
    }
    else if (button.getToggleState())
    {
        g.setColour(Theme::accent.withAlpha((juce::uint8)0xe6));
        g.drawRoundedRectangle(body, kButtonCorner, 1.2f);
    }
}

void MarvoltLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool,
                                        bool shouldDrawButtonAsDown)
{
    // Content moves one pixel right and down while the button is held, in step with the sunken
    // background.
    const int d = shouldDrawButtonAsDown ? 1 : 0;
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    const auto led = ComponentHints::getLedColour(button);

    // LED text is a brightened LED colour; otherwise the on or off text colour is chosen by toggle
    // state and drawn at half alpha when disabled.
    if (led != 0)
        g.setColour(juce::Colour(led).brighter(0.45f));
    else
        g.setColour(button
                        .findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                        .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    const int glyph = ComponentHints::getGlyph(button);

    // A glyph replaces the text with a chevron. With s = 0.26 × min(w, h), a 30 × 40 button gets s
    // = 7.8; for kGlyphLeft k is negative, so the middle point lies left of the two ends and the
    // chevron points left; any other non-zero glyph points right.
    if (glyph != 0)
    {
        const float s = 0.26f * (float)juce::jmin(w, h);
        const float k = glyph == ComponentHints::kGlyphLeft ? -s / 2.0f : s / 2.0f;
        const float cx = (float)w / 2.0f + (float)d;
        const float cy = (float)h / 2.0f + (float)d;

        juce::Path chevron;
        chevron.startNewSubPath(cx - k, cy - s);
        chevron.lineTo(cx + k, cy);
        chevron.lineTo(cx - k, cy + s);
        g.strokePath(chevron, juce::PathStrokeType(juce::jmax(0.34f * s, 1.2f), juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
        return;
    }

    // On a very narrow button the area's width can be zero or less, and then no text is drawn.
    const auto text = layOutButtonText(button);

    if (text.area.getWidth() > 0)
    {
        g.setFont(text.font);
        g.drawFittedText(button.getButtonText(), text.area.translated(d, d), juce::Justification::centred,
                         kMaxButtonTextLines);
    }
}

// Indents follow the framework's text button: the smaller of 0.6 × font height and 2 plus half the
// corner size, or a quarter on a connected side. For a 60 × 24 button the font is 14.4, the
// vertical indent min(4, 7) = 4 and each side min(9, 2 + 6) = 8.
MarvoltLookAndFeel::ButtonTextLayout MarvoltLookAndFeel::layOutButtonText(const juce::TextButton& button)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto text = button.getButtonText();

    juce::Font font(juce::jmin(kMaxButtonFontHeight, kButtonFontShare * (float)h), juce::Font::plain);

    const int yIndent = juce::jmin(4, juce::roundToInt(0.3f * (float)h));
    const int cornerSize = juce::jmin(w, h) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    // The framework's fitted text turns a word that does not fit, even squeezed to its minimum
    // horizontal scale, into an ellipsis, which leaves small buttons reading "...". Such a text
    // gets the narrow indents the button's corners allow, then a smaller font down to a floor;
    // a text that fits is laid out exactly as the framework's text button does.
    const auto fits = [&]
    {
        juce::StringArray words;
        // Words are split on spaces only, and the widest one, squeezed by the framework's default
        // minimum horizontal scale, must be narrower than the area between the indents.
        words.addTokens(text, " ", {});
        float widest = 0.0f;

        for (const auto& word : words)
            widest = juce::jmax(widest, font.getStringWidthFloat(word));

        return widest * juce::Font::getDefaultMinimumHorizontalScaleFactor() <
               (float)(w - leftIndent - rightIndent);
    };

    if (!fits())
    {
        leftIndent = juce::jmin(leftIndent, kNarrowTextIndent);
        rightIndent = juce::jmin(rightIndent, kNarrowTextIndent);

        // If the text still does not fit at the floor, it is laid out at the floor size anyway.
        while (!fits() && font.getHeight() - kFontShrinkStep >= kMinFittedFontHeight)
            font.setHeight(font.getHeight() - kFontShrinkStep);
    }

    return {font, {leftIndent, yIndent, w - leftIndent - rightIndent, h - 2 * yIndent}};
}

juce::Colour MarvoltLookAndFeel::railColourFor(juce::Colour sliderBackground) noexcept
{
    return sliderBackground.brighter(kRailBrightening);
}

// A pure function of the slider's bounds and thumb position, so the cap rectangle can be computed
// without painting. The rail is 3 px in rail style, otherwise 30% of the cross extent up to 6 px;
// a horizontal cap's height is 0.82 × height with no 36 px cap.
MarvoltLookAndFeel::FaderGeometry MarvoltLookAndFeel::faderGeometry(float x, float y, float width,
                                                                    float height, float sliderPos,
                                                                    bool vertical, bool rail) noexcept
{
    FaderGeometry geometry;

    if (vertical)
    {
        geometry.railWidth = rail ? 3.0f : juce::jmin(0.3f * width, 6.0f);
        const float cx = x + width / 2.0f;
        const float c = juce::jmin(kMaxCapWidth, kCapShare * width);
        geometry.cap = {cx - c / 2.0f, sliderPos - kCapThickness / 2.0f, c, kCapThickness};
    }
    else
    {
        geometry.railWidth = rail ? 3.0f : juce::jmin(0.3f * height, 6.0f);
        const float cy = y + height / 2.0f;
        const float c = kCapShare * height;
        geometry.cap = {sliderPos - kCapThickness / 2.0f, cy - c / 2.0f, kCapThickness, c};
    }

    return geometry;
}

void MarvoltLookAndFeel::drawLinearSlider(juce::Graphics& g, int xi, int yi, int widthi, int heighti,
                                          float sliderPos, float, float, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    const auto x = (float)xi, y = (float)yi, width = (float)widthi, height = (float)heighti;
    const auto background = slider.findColour(juce::Slider::backgroundColourId);
    const auto track = slider.findColour(juce::Slider::trackColourId);
    const bool rail = ComponentHints::hasRailStyle(slider);
    // Only LinearVertical is drawn upright; every other linear style takes the horizontal branch.
    const bool vertical = style == juce::Slider::LinearVertical;
    const auto railColour = rail ? railColourFor(background) : background;
    // The pixel position of the value halfway between minimum and maximum, where rail-style faders
    // draw a centre tick across 62% of their cross extent.
    const auto middle = (float)slider.getPositionOfValue((slider.getMinimum() + slider.getMaximum()) / 2.0);
    const auto geometry = faderGeometry(x, y, width, height, sliderPos, vertical, rail);
    const float r = geometry.railWidth;

    if (vertical)
    {
        const float cx = x + width / 2.0f;
        g.setColour(railColour);
        g.fillRoundedRectangle({cx - r / 2.0f, y, r, height}, r / 2.0f);

        if (rail)
        {
            g.setColour(Theme::white.withAlpha((juce::uint8)0x80));
            g.fillRect(juce::Rectangle<float>(x + (width - 0.62f * width) / 2.0f, middle - 0.75f,
                                              0.62f * width, 1.5f));
        }
        else
        {
            // A vertical fill runs from the thumb down to the bottom; a horizontal one runs from
            // the left edge to the thumb.
            g.setColour(track);
            g.fillRoundedRectangle({cx - r / 2.0f, sliderPos, r, juce::jmax(y + height - sliderPos, 0.0f)},
                                   r / 2.0f);
        }
    }
    else
    {
        const float cy = y + height / 2.0f;
        g.setColour(railColour);
        g.fillRoundedRectangle({x, cy - r / 2.0f, width, r}, r / 2.0f);

        if (rail)
        {
            g.setColour(Theme::white.withAlpha((juce::uint8)0x80));
            g.fillRect(juce::Rectangle<float>(middle - 0.75f, y + (height - 0.62f * height) / 2.0f, 1.5f,
                                              0.62f * height));
        }
        else
        {
            g.setColour(track);
            g.fillRoundedRectangle(
                {juce::jmin(sliderPos, x), cy - r / 2.0f, juce::jmax(sliderPos - x, 0.0f), r}, r / 2.0f);
        }
    }

    drawFaderThumb(g, geometry.cap, slider);

    // The value bubble appears only while the mouse button is held on the slider.
    if (slider.isMouseButtonDown())
        drawValueBubble(g, xi, yi, widthi, heighti, slider);
}

// Draws a drop shadow, then the cap in the thumb colour, then a 2 px line in the track colour
// across 70% of the cap's width at its centre.
void MarvoltLookAndFeel::drawFaderThumb(juce::Graphics& g, juce::Rectangle<float> area,
                                        const juce::Slider& slider)
{
    juce::Path capShape;
    capShape.addRoundedRectangle(area, 3.0f);
    juce::DropShadow(Theme::black.withAlpha((juce::uint8)140), 6, {0, 2}).drawForPath(g, capShape);

    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillPath(capShape);

    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.fillRect(juce::Rectangle<float>(0.7f * area.getWidth(), 2.0f).withCentre(area.getCentre()));
}

// A 15 px high bubble, ten pixels wider than its text, centred in the slider's bounds.
void MarvoltLookAndFeel::drawValueBubble(juce::Graphics& g, int x, int y, int width, int height,
                                         juce::Slider& slider)
{
    const auto text = slider.getTextFromValue(slider.getValue());
    const juce::Font font(11.0f, juce::Font::bold);
    const float bubbleWidth = font.getStringWidthFloat(text) + 10.0f;
    const juce::Rectangle<float> bubble((float)x + ((float)width - bubbleWidth) / 2.0f,
                                        (float)y + (float)height / 2.0f - 7.5f, bubbleWidth, 15.0f);

    g.setColour(Theme::black.withAlpha((juce::uint8)184));
    g.fillRoundedRectangle(bubble, 3.0f);
    g.setColour(Theme::textBright);
    g.setFont(font);
    g.drawText(text, bubble, juce::Justification::centred, false);
}

void MarvoltLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider& slider)
{
    // Five pixels of margin on every side; the radius is half the smaller remaining side. A 60 ×
    // 60 knob gives radius 25, arc thickness t = 4 and arc centre line ra = 23, so the stroke
    // stays inside.
    const float aw = juce::jmax((float)width - 2.0f * kKnobMargin, 0.0f);
    const float ah = juce::jmax((float)height - 2.0f * kKnobMargin, 0.0f);
    const float cx = (float)x + kKnobMargin + aw / 2.0f;
    const float cy = (float)y + kKnobMargin + ah / 2.0f;
    const float radius = juce::jmin(aw, ah) / 2.0f;
    const float t = 0.16f * radius;
    const float ra = radius - t / 2.0f;
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType arcStroke(t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path trackArc;
    trackArc.addCentredArc(cx, cy, ra, ra, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(Theme::controlBody);
    g.strokePath(trackArc, arcStroke);

    // At zero there is no value arc; otherwise it is stroked twice, first 2.4 times as wide and
    // translucent as a glow, then solid.
    if (sliderPosProportional > 0.0f)
    {
        juce::Path valueArc;
        valueArc.addCentredArc(cx, cy, ra, ra, 0.0f, rotaryStartAngle, angle, true);
        const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);
        g.setColour(fill.withAlpha((juce::uint8)0x38));
        g.strokePath(valueArc, juce::PathStrokeType(2.4f * t, juce::PathStrokeType::curved,
                                                    juce::PathStrokeType::rounded));
        g.setColour(fill);
        g.strokePath(valueArc, arcStroke);
    }

    // The body sits 1.1 × t inside the arc's centre line, 18.6 px in the 60 × 60 example, and is
    // skipped when that leaves no positive radius.
    const float kr = ra - 1.1f * t;
    const juce::Rectangle<float> bodyBounds(cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);

    if (kr > 0.0f)
    {
        g.setGradientFill(
            juce::ColourGradient(kKnobBodyTop, cx, cy - kr, kKnobBodyBottom, cx, cy + kr, false));
        g.fillEllipse(bodyBounds);
        g.setColour(Theme::black.withAlpha((juce::uint8)0x59));
        g.drawEllipse(bodyBounds, 1.0f);
    }

    // At rest a pointer runs from 38% to 92% of the body radius; with x from sin and y from minus
    // cos, angle zero points straight up. While hovered or pressed, the value text takes its
    // place, at least 9 points high.
    if (!slider.isMouseButtonDown() && !slider.isMouseOver())
    {
        const float s = std::sin(angle), c = std::cos(angle);
        g.setColour(Theme::textBright);
        g.drawLine(cx + 0.38f * kr * s, cy - 0.38f * kr * c, cx + 0.92f * kr * s, cy - 0.92f * kr * c,
                   0.6f * t);
    }
    else
    {
        g.setColour(Theme::textBright);
        g.setFont(juce::Font(juce::jmax(0.5f * kr, 9.0f), juce::Font::bold));
        g.drawText(slider.getTextFromValue(slider.getValue()), bodyBounds, juce::Justification::centred,
                   false);
    }
}

// The icon's side is 52 px or whatever fits between the text top and the buttons with two gaps,
// never negative. The icon is centred in the 80 px column: a 200 px box with 28 px buttons leaves
// 122, so the icon is 52 px at x offset 14.
juce::Rectangle<float> MarvoltLookAndFeel::alertIconArea(juce::Rectangle<int> alertBounds,
                                                         int buttonHeight) noexcept
{
    const int below = alertBounds.getHeight() - kAlertTextTop - buttonHeight - 2 * kAlertButtonGap;
    const int size = juce::jmax(0, juce::jmin(kAlertIconColumnWidth - 2 * kAlertIconMargin, below));
    return juce::Rectangle<int>(alertBounds.getX() + (kAlertIconColumnWidth - size) / 2,
                                alertBounds.getY() + kAlertTextTop, size, size)
        .toFloat();
}

// As the framework's V4 alert box, but with the icon inside the box: the framework draws it
// larger than the box's corner, partly outside the window, where its edges are cut off.
void MarvoltLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                      const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // The framework's text area is not used; the text rectangle is worked out below from the same
    // constants as the icon.
    juce::ignoreUnused(textArea);

    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), kAlertCornerSize, kAlertOutlineThickness);

    const auto bounds = alert.getLocalBounds().reduced(1);
    // The clip and the fill are one pixel inside the outline, so the background leaves the
    // outline's inner edge visible.
    g.reduceClipRegion(bounds);

    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), kAlertCornerSize);

    int iconSpaceUsed = 0;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto icon = alertIconArea(bounds, getAlertWindowButtonHeight());
        const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
        juce::Path shape;

        if (warning)
        {
            shape.addTriangle(icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(),
                              icon.getBottom());
            shape = shape.createPathWithRoundedCorners(kAlertIconCornerSize);
        }
        else
        {
            shape.addEllipse(icon);
        }

        // Warnings show '!', info boxes 'i' and every other icon type '?'.
        const char character =
            warning ? '!' : (alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?');
        juce::GlyphArrangement glyph;
        glyph.addFittedText({icon.getHeight() * kAlertIconGlyphShare, juce::Font::bold},
                            juce::String::charToString((juce::juce_wchar)(juce::uint8)character), icon.getX(),
                            icon.getY(), icon.getWidth(), icon.getHeight(), juce::Justification::centred,
                            false);
        glyph.createPath(shape);

        // The glyph's outline goes into the same path as the shape, and even-odd filling turns it
        // into a hole cut through the icon.
        shape.setUsingNonZeroWinding(false);
        g.setColour(warning ? kWarningIconColour : kInfoIconColour);
        g.fillPath(shape);

        // Any icon pushes the text right by the whole column, whatever the icon's actual size.
        iconSpaceUsed = kAlertIconColumnWidth;
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));

    // The text starts at the same top as the icon and stops short of the buttons by
    // kAlertTextBottomGap.
    const juce::Rectangle<int> alertText(bounds.getX() + iconSpaceUsed, kAlertTextTop, bounds.getWidth(),
                                         bounds.getHeight() - getAlertWindowButtonHeight() -
                                             kAlertTextBottomGap);
    textLayout.draw(g, alertText.toFloat());
}

} // namespace mv
