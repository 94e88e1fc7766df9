// A key that the X client library read into its queue during a round trip reaches the window
// although nothing more arrives on the connection.

// Google Test first: the X headers define names (None, Bool) that it uses for its own.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/X11EventDrain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{

struct KeyRecorder : juce::Component
{
    KeyRecorder()
    {
        setWantsKeyboardFocus(true);
        setSize(200, 100);
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.add(key);
        return true;
    }

    juce::Array<juce::KeyPress> keys;
};

// X's KeyPress event type, whose name the framework's headers take back for their own class.
constexpr int kXKeyPressEvent = 2;

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Sends the window a press of `keysym` and waits for the server's answer to a sync, which makes the
// client library read the press into its queue, as any call waiting for a reply would.
bool pressKeyDuringARoundTrip(juce::Component& window, KeySym keysym)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto handle = (::Window)(juce::pointer_sized_uint)window.getPeer()->getNativeHandle();

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XEvent event{};
    event.xkey.type = kXKeyPressEvent;
    event.xkey.display = display;
    event.xkey.window = handle;
    event.xkey.root = x->xRootWindow(display, x->xDefaultScreen(display));
    event.xkey.time = CurrentTime;
    event.xkey.x = event.xkey.y = 10;
    event.xkey.keycode = x->xKeysymToKeycode(display, keysym);
    event.xkey.same_screen = True;

    if (event.xkey.keycode == 0 || x->xSendEvent(display, handle, False, KeyPressMask, &event) == 0)
        return false;

    x->xSync(display, False);
    return true;
}

TEST(X11EventDrain, AKeyReadDuringARoundTripReachesTheWindowThoughNothingElseArrives)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";

    KeyRecorder window;
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible(true);
    pumpMessages(300);

    // The press waits in the library's queue; the socket has nothing more to say.
    ASSERT_TRUE(pressKeyDuringARoundTrip(window, XK_a));
    ASSERT_GT(mv::X11EventDrain::countWaitingEvents(), 0);

    const mv::X11EventDrain drain;
    for (int i = 0; i < 50 && window.keys.isEmpty(); ++i)
        pumpMessages(10);

    ASSERT_EQ(window.keys.size(), 1);
    EXPECT_EQ(window.keys[0].getTextCharacter(), 'a');
    EXPECT_EQ(mv::X11EventDrain::countWaitingEvents(), 0);

    window.removeFromDesktop();
}

} // namespace
