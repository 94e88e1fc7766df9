#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
// key is lost and the DJ presses it again. At each of the window's frames, which the framework
// drives anyway, the drain looks at the queue, without reading the socket, and passes anything
// waiting to the framework's own X handler; it adds no wake-up of its own.
class X11EventDrain
{
public:
    // Message thread. Follows `window` to each native window it is given (full screen makes a
    // new one); `window` must outlive the drain.
    explicit X11EventDrain(juce::Component& window);

    // Message thread: events waiting in the queue now (0 without an X connection).
    static int countWaitingEvents();

    // Message thread: dispatches the events waiting in the queue, if any; true if there were.
    static bool dispatchWaitingEvents();

private:
    juce::VBlankAttachment frames;

    JUCE_DECLARE_NON_COPYABLE(X11EventDrain)
};

} // namespace mv
