#include "app/MainComponent.h"
#include "app/MarvoltApplication.h"

using MainWindow = MarvoltApplication::MainWindow;

static_assert(MainWindow::kFramedWindowFlags == 0xF8);

MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title,
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

MainWindow::~MainWindow()
{
    // The content goes first so that the audio device is closed while the window still exists.
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

int MainWindow::getDesktopWindowStyleFlags() const
{
    auto flags = juce::DocumentWindow::getDesktopWindowStyleFlags();

    if (fullScreen)
        flags &= ~kFramedWindowFlags;

    return flags;
}

void MainWindow::focusGained(FocusChangeType)
{
    // A native window that was re-created for a full-screen change gives the focus to the window
    // itself once the window system hands it over; the keyboard shortcuts live in the content.
    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
}

void MainWindow::bringToFront()
{
    if (isMinimised())
        setMinimised(false);

    setVisible(true);
    toFront(true);

    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
}

void MainWindow::setFullScreen(bool shouldBeFullScreen)
{
    if (shouldBeFullScreen == fullScreen)
        return;

    if (shouldBeFullScreen)
    {
        windowedBounds = getBounds();
        windowedFrame = {};
        if (auto* peer = getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                windowedFrame = *frame;
    }

    fullScreen = shouldBeFullScreen;

    if (isOnDesktop())
    {
        // Re-creates the native window with or without its frame.
        addToDesktop();
        toFront(true);
    }

    if (fullScreen)
    {
        // The total area, not the user area, so that panels and task bars are covered too.
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
            setBounds(display->totalArea);
    }
    else
    {
        // The bounds are the client area's. A native window made anew has not heard of its frame
        // yet, so the framework would place the frame's corner where the client area belongs and
        // the window manager would hang the client area below its title bar, one title bar lower
        // at every return. The frame it had before is allowed for instead, as long as the new
        // window knows none of its own.
        auto target = windowedBounds;
        if (auto* peer = getPeer(); peer != nullptr && !peer->getFrameSizeIfPresent())
            target.translate(-windowedFrame.getLeft(), -windowedFrame.getTop());

        setBounds(target);
    }

    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
}
