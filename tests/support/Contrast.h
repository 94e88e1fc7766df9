#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace mv::test
{

// The relative luminance of an sRGB colour (alpha ignored), 0 for black to 1 for white.
inline double relativeLuminance(juce::Colour c)
{
    auto linear = [](juce::uint8 channel)
    {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white); text wants
// 4.5 : 1 and a control's shape 3 : 1 to be read easily.
inline double contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace mv::test
