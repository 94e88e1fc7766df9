#include "decks/IconButton.h"

namespace mv
{

IconButton::IconButton(const juce::String& name, juce::DrawableButton::ButtonStyle style)
    : juce::DrawableButton(name, style)
{
}

IconButton::~IconButton() = default;

void IconButton::buttonStateChanged()
{
    const bool pressed = getState() == juce::Button::buttonDown;

    // Only on a change, so that moving the pointer off and on while held never adds offsets.
    if (pressed != pressedShift)
    {
        pressedShift = pressed;
        setTransform(pressed ? juce::AffineTransform::translation(1.0f, 1.0f) : juce::AffineTransform());
    }

    juce::DrawableButton::buttonStateChanged();
}

} // namespace mv
