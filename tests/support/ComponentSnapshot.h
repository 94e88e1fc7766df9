#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace mv::test
{

// The component rendered offscreen at `scale`, as the framework would paint it.
juce::Image snapshot(juce::Component& component, float scale);

// True when red, green and blue each differ by at most `tolerance`; alpha is not compared.
inline bool coloursNear(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

} // namespace mv::test
