#include "decks/PanelBackground.h"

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
    g.drawRoundedRectangle(getPanelArea(bounds).reduced(0.5f), kPanelCornerSize, 1.0f);
}

} // namespace mv
