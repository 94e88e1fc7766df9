// The window system's own headers and the framework's connection to it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/X11EventDrain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
// The framework's hook for running the handler it registered for a file descriptor.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace mv
{

X11EventDrain::X11EventDrain(int periodMs)
{
    startTimer(juce::jmax(1, periodMs));
}

X11EventDrain::~X11EventDrain()
{
    stopTimer();
}

int X11EventDrain::countWaitingEvents()
{
#if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return 0;

    // QueuedAlready only counts what the library holds: no read, no round trip.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready);
#else
    return 0;
#endif
}

bool X11EventDrain::dispatchWaitingEvents()
{
#if JUCE_LINUX
    if (countWaitingEvents() <= 0)
        return false;

    // The handler the framework registered for the connection reads and dispatches until the
    // queue and the socket are empty, exactly as when the socket wakes the message loop.
    auto* display = juce::XWindowSystem::getInstanceWithoutCreating()->getDisplay();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(
        juce::X11Symbols::getInstance()->xConnectionNumber(display));
    return true;
#else
    return false;
#endif
}

void X11EventDrain::timerCallback()
{
    dispatchWaitingEvents();
}

} // namespace mv
