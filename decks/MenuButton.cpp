#include "decks/MenuButton.h"

namespace mv
{

MenuButton::MenuButton() : juce::TextButton(juce::String(), juce::String()) {}

MenuButton::~MenuButton() = default;

void MenuButton::mouseDown(const juce::MouseEvent& event)
{
    // A right-click never presses, toggles or clicks the button.
    if (event.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick();
        return;
    }

    juce::TextButton::mouseDown(event);
}

void MenuButton::mouseDrag(const juce::MouseEvent& event)
{
    // The framework's button would press itself on a drag with any button held.
    if (event.mods.isRightButtonDown())
        return;

    juce::TextButton::mouseDrag(event);
}

} // namespace mv
