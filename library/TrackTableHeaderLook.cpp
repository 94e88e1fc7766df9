/*
 * Paints one header column: a highlight fill while the mouse is down, or a fainter one while it is
 * only over the column, then a sort arrow in the header's text colour when the column is sorted,
 * then the bold column name in whatever width the arrow leaves.
 */
#include "library/TrackTableHeaderLook.h"

namespace mv
{

namespace
{
constexpr float kHoverAlphaScale = 0.625f;
constexpr int kTextInset = 4;
constexpr float kTitleShare = 0.5f;
constexpr float kArrowHeightShare = 0.8f;
} // namespace

void TrackTableHeaderLook::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                                 const juce::String& columnName, int, int width, int height,
                                                 bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour(juce::TableHeaderComponent::highlightColourId);
    const auto text = header.findColour(juce::TableHeaderComponent::textColourId);

    if (isMouseDown)
        g.fillAll(highlight);
    else if (isMouseOver)
        g.fillAll(highlight.withMultipliedAlpha(kHoverAlphaScale));

    auto area = juce::Rectangle<int>(width, height).reduced(kTextInset, 0);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0)
    {
        juce::Path arrow;
        // The unit triangle's tip sits 0.8 above its base when sorted forwards and 0.8 below it
        // when sorted backwards, so a forwards sort points up.
        arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -kArrowHeightShare : kArrowHeightShare, 1.0f, 0.0f);

        g.setColour(text);
        // removeFromRight cuts a strip half the height wide off the text area, so the title never
        // runs under the arrow. For height 24 the strip is 12 wide, 8 by 20 after reduced(2), and
        // the 1 by 0.8 triangle scales to 8 by 6.4, keeping its shape.
        g.fillPath(arrow, arrow.getTransformToScaleToFit(
                              area.removeFromRight(height / 2).reduced(2).toFloat(), true));
    }

    g.setColour(text);
    g.setFont(juce::Font((float)height * kTitleShare, juce::Font::bold));
    g.drawFittedText(columnName, area, juce::Justification::centredLeft, 1);
}

} // namespace mv
