#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// A drawable button whose icon moves one pixel right and down while it is held.
class IconButton : public juce::DrawableButton
{
public:
    IconButton(const juce::String& name, juce::DrawableButton::ButtonStyle style);
    ~IconButton() override;

    void buttonStateChanged() override;

private:
    bool pressedShift = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IconButton)
};

} // namespace mv
