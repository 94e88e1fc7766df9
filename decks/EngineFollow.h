#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace mv
{

// Whether a polled control showing `controlValue` is far enough from `engineValue` to be moved.
inline bool differsFromEngine(double controlValue, double engineValue, double threshold) noexcept
{
    return std::abs(controlValue - engineValue) > threshold;
}

// Moves a polled slider to the engine's value, without a notification, when it is off by more
// than `threshold`. The user's drag wins over every other writer until the button is released.
inline void followEngine(juce::Slider& slider, double engineValue, double threshold)
{
    if (!slider.isMouseButtonDown() && differsFromEngine(slider.getValue(), engineValue, threshold))
        slider.setValue(engineValue, juce::dontSendNotification);
}

} // namespace mv
