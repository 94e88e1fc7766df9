#pragma once

#include "decks/Theme.h"

#include <juce_graphics/juce_graphics.h>

namespace mv
{

// The background the panels share: a vertical gradient from `top` down to Theme::panelBottom in
// the component's bounds less one pixel, with rounded corners.
void fillPanelBackground(juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour top = Theme::panelTop);

// Its faint white outline, one pixel wide.
void drawPanelOutline(juce::Graphics& g, juce::Rectangle<int> bounds);

// The rounded rectangle both are drawn in.
juce::Rectangle<float> getPanelArea(juce::Rectangle<int> bounds) noexcept;

// The part of that rectangle that the background covers with opaque colour: all of it but its
// rounded corners. What lies behind it need not be painted.
juce::RectangleList<int> getPanelOpaqueArea(juce::Rectangle<int> bounds);

constexpr float kPanelCornerSize = 8.0f;

} // namespace mv
