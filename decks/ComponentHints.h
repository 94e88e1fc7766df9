#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// Drawing hints that the panels set on buttons and sliders and the look-and-feel reads. A missing
// property reads as 0 or false.
namespace ComponentHints
{
// int: a colour's ARGB value stored as a signed int (juce::var has no unsigned form); 0 = no LED.
inline const juce::Identifier ledColour{"ledColour"};
// int: 1 draws a chevron pointing left instead of the text, any other non-zero value one pointing right.
inline const juce::Identifier glyph{"glyph"};
// bool: the linear slider is drawn as a cap on a thin, centre-marked rail without a value fill.
inline const juce::Identifier railStyle{"railStyle"};

constexpr int kGlyphLeft = 1;
constexpr int kGlyphRight = 2;

inline juce::uint32 getLedColour(const juce::Component& c)
{
    return (juce::uint32)(int)c.getProperties().getWithDefault(ledColour, 0);
}

// Stores the LED colour and repaints only when it changed. Returns whether it changed.
inline bool setLedColour(juce::Component& c, juce::uint32 argb)
{
    if (getLedColour(c) == argb && c.getProperties().contains(ledColour))
        return false;

    c.getProperties().set(ledColour, (int)argb);
    c.repaint();
    return true;
}

inline int getGlyph(const juce::Component& c)
{
    return (int)c.getProperties().getWithDefault(glyph, 0);
}

inline bool hasRailStyle(const juce::Component& c)
{
    return (bool)c.getProperties().getWithDefault(railStyle, false);
}
} // namespace ComponentHints

} // namespace mv
