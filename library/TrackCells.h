#pragma once

#include <juce_graphics/juce_graphics.h>

namespace mv
{

// Texts and small drawings of the browser's track table, kept apart from the table so that they
// can be checked on their own.

// A track's length as minutes and seconds ("4:05", "75:00"), "-" when not measured.
juce::String formatTime(double seconds);

// A tempo with two decimals ("128.00"), "-" when there is none.
juce::String formatBpm(double bpm);

// A padlock filling the middle of the area: the shackle's upper half circle over a rounded body.
void drawLockIcon(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

// Black or white, whichever reads better on the given colour (its perceived brightness; its alpha
// plays no part).
juce::Colour textColourOn(juce::Colour background);

} // namespace mv
