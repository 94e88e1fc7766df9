#pragma once

#include <juce_events/juce_events.h>

namespace mv
{

// Hands the framework X events that the window system's client library has read but nobody
// looks at.
//
// The client library reads whatever the server has sent whenever a call waits for a reply
// (a pointer query, a sync) and keeps the events it finds in a queue of its own. The framework's
// message loop looks at that queue only when the connection's socket has something new to read.
// A key press or a click that arrives during such a call therefore waits in the queue until the
// server next sends anything, which, in a window that paints nothing at rest, may be never: the
// key is lost and the DJ presses it again. A short timer looks at the queue, without reading the
// socket, and passes anything waiting to the framework's own X handler.
class X11EventDrain : private juce::Timer
{
public:
    // Message thread. Looks every `periodMs` milliseconds.
    explicit X11EventDrain(int periodMs = kDefaultPeriodMs);
    ~X11EventDrain() override;

    // Message thread: events waiting in the queue now (0 without an X connection).
    static int countWaitingEvents();

    // Message thread: dispatches the events waiting in the queue, if any; true if there were.
    static bool dispatchWaitingEvents();

    // A waiting key is late by at most this, a fraction of a frame at 30 frames per second.
    static constexpr int kDefaultPeriodMs = 20;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(X11EventDrain)
};

} // namespace mv
