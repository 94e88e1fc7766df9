/*
 * Draws the rounded gradient background and faint outline that the panels share, and reports which
 * part of it is opaque. All three start from getPanelArea, the bounds less one pixel, so the fill,
 * the outline and the opaque region line up.
 */
#include "decks/PanelBackground.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr juce::uint8 kPanelOutlineAlpha = 0x0f;
} // namespace

juce::Rectangle<float> getPanelArea(juce::Rectangle<int> bounds) noexcept
{
    return bounds.toFloat().reduced(1.0f);
}

juce::RectangleList<int> getPanelOpaqueArea(juce::Rectangle<int> bounds)
{
    // A pixel in from the edges of the background, where its anti-aliasing may leave a trace of
    // what lies behind.
    const auto inside = bounds.reduced(2);
    // The opaque area is a cross of two rectangles that leaves out the rounded corners: a 100x60
    // panel gives 80x56 at (10,2) and 96x40 at (2,10).
    const auto corner = (int)std::ceil(kPanelCornerSize);
    juce::RectangleList<int> area(inside.reduced(corner, 0));
    area.add(inside.reduced(0, corner));
    return area;
}

void fillPanelBackground(juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour top)
{
    const auto area = getPanelArea(bounds);
    g.setGradientFill(juce::ColourGradient(top, area.getCentreX(), area.getY(), Theme::panelBottom,
                                           area.getCentreX(), area.getBottom(), false));
    g.fillRoundedRectangle(area, kPanelCornerSize);
}

void drawPanelOutline(juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.setColour(Theme::white.withAlpha(kPanelOutlineAlpha));
    // Half a pixel in, so the one-pixel stroke falls inside the filled area rather than straddling
    // its edge.
    g.drawRoundedRectangle(getPanelArea(bounds).reduced(0.5f), kPanelCornerSize, 1.0f);
}

} // namespace mv
