/*
 * Builds synthetic mouse events that tests pass straight to a component's handlers. Each event
 * uses the desktop's main mouse source, the current time as both event and mouse-down time, and
 * the same position as both current and mouse-down position.
 */
#include "support/ComponentInput.h"

namespace mv::test
{

juce::MouseEvent mouseEventAt(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                              int clicks)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> position(x, y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                            position, now, clicks, false);
}

juce::MouseEvent mouseEventAtCentre(juce::Component& component, juce::ModifierKeys mods, int clicks)
{
    return mouseEventAt(component, (float)component.getWidth() / 2.0f, (float)component.getHeight() / 2.0f,
                        mods, clicks);
}

} // namespace mv::test
