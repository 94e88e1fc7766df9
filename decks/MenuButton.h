#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace mv
{

// A text button that answers a right-click with a callback instead of a press.
class MenuButton : public juce::TextButton
{
public:
    MenuButton();
    ~MenuButton() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;

    std::function<void()> onRightClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MenuButton)
};

} // namespace mv
