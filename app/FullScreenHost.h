#pragma once

namespace juce
{
class Component;
}

namespace mv
{

// Implemented by the top-level window so that its content can switch it to borderless full
// screen without knowing the window's class.
class FullScreenHost
{
public:
    virtual ~FullScreenHost() = default;

    virtual void setFullScreen(bool shouldBeFullScreen) = 0;
    virtual bool isFullScreen() const = 0;

    // The first ancestor of the component (starting with its parent) that is a host, or nullptr.
    static FullScreenHost* findFor(const juce::Component& component);
};

} // namespace mv
