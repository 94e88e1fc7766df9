#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv::test
{

// Records every repaint request that reaches `component`: its own, and those of its visible
// children, which the framework passes up to it. Attached for its own lifetime; the component
// must be visible (a hidden component asks for nothing).
class RepaintRecorder
{
public:
    explicit RepaintRecorder(juce::Component& componentToWatch);
    ~RepaintRecorder();

    // The area asked for since the last clear, in the component's coordinates.
    const juce::RectangleList<int>& getArea() const noexcept { return area; }
    int getNumRequests() const noexcept { return numRequests; }
    // Pixels in the area; its rectangles never overlap, as the window gathers them.
    long long getAreaInPixels() const;
    void clear();

private:
    class Hook;

    juce::Component& component;
    juce::RectangleList<int> area;
    int numRequests = 0;

    JUCE_DECLARE_NON_COPYABLE(RepaintRecorder)
};

// `before` (an earlier snapshot of the component at scale 1) with `area` cleared and painted
// again as the component looks now, as the window paints a repaint request.
juce::Image repaintedOver(const juce::Image& before, juce::Component& component,
                          const juce::RectangleList<int>& area);

// The number of pixels in which two images of the same size differ by more than `tolerance` in
// any channel.
int countDifferentPixels(const juce::Image& a, const juce::Image& b, int tolerance);

// Runs one frame of the displays' shared clock, then the callback of every timer that runs on its
// own among the component and its descendants, as one tick of the message loop would (the tooltip
// window excepted, which follows the real mouse).
void tickAllTimers(juce::Component& root);

} // namespace mv::test
