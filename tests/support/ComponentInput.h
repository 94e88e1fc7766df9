#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv::test
{

// A mouse event on `component` at local position (x, y), as the framework would deliver it.
juce::MouseEvent
mouseEventAt(juce::Component& component, float x, float y,
             juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
             int clicks = 1);

// The same at the middle of `component`.
juce::MouseEvent
mouseEventAtCentre(juce::Component& component,
                   juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                   int clicks = 1);

} // namespace mv::test
