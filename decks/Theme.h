#pragma once

#include <juce_graphics/juce_graphics.h>

namespace mv
{

// The colours every panel paints with. Compile-time constants; nothing changes them at run time.
namespace Theme
{
inline const juce::Colour panelTop{0xff262c36};
inline const juce::Colour panelBottom{0xff171b22};
inline const juce::Colour textDim{0xff9aa4b0};
inline const juce::Colour amber{0xffffb020};
inline const juce::Colour accent{0xff21e6c1};
inline const juce::Colour textBright{0xffe8edf2};
inline const juce::Colour deckB{0xffff5e7a};
inline const juce::Colour white{0xffffffff};
inline const juce::Colour black{0xff000000};
inline const juce::Colour deckA{0xff21e6c1};
inline const juce::Colour loopOrange{0xffff9d3d};
// The window behind the panels, the inside of lists, trees and text fields, and the body of a
// button, knob or pad.
inline const juce::Colour windowBackground{0xff0e1116};
inline const juce::Colour fieldBackground{0xff10141a};
inline const juce::Colour controlBody{0xff2a2f38};
} // namespace Theme

} // namespace mv
