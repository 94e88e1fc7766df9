/*
 * Tests the main window and its MainComponent content: the starting size taken from the main
 * display's user area, centring, resize limits, and full screen switched on the window or from the
 * content by F11, Escape and toggleFullScreen. MainWindowTest builds a fresh
 * MarvoltApplication::MainWindow for each test and pumps the message loop after creating and after
 * destroying it, so asynchronous window-system events settle in between. The fixture's tests need
 * an X display, and a MainComponent with no hosting window ignores full-screen requests.
 */
#include "app/MainComponent.h"
#include "app/MarvoltApplication.h"

#include <gtest/gtest.h>

namespace
{

using MainWindow = MarvoltApplication::MainWindow;

// Runs the JUCE dispatch loop for the given time, 50 ms by default, so queued window-system
// messages are handled before the next check.
void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Keyboard focus follows the window system's focus events, which arrive asynchronously.
bool waitForKeyboardFocus(juce::Component& component)
{
    // At most 40 rounds of 50 ms, about two seconds, before reporting that focus never arrived.
    for (int i = 0; i < 40 && !component.hasKeyboardFocus(false); ++i)
        pumpMessages();

    return component.hasKeyboardFocus(false);
}

const juce::Displays::Display* mainDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}

TEST(MainComponentSize, FollowsTheMainDisplaysUserArea)
{
    struct Case
    {
        int userWidth, userHeight, expectedWidth, expectedHeight;
    };

    // The cases expect the user area less 20 in width and 60 in height, held within 1000 x 640 and
    // 1320 x 940: 1280 x 720 gives 1260 x 660, 1024 x 600 gives 1004 x 640, and 1920 x 1080 is
    // capped at 1320 x 940.
    for (const auto& c : {Case{1280, 720, 1260, 660}, Case{1920, 1080, 1320, 940}, Case{1024, 600, 1004, 640},
                          Case{800, 480, 1000, 640}, Case{3840, 2160, 1320, 940}})
    {
        juce::Displays::Display display;
        display.userArea = {0, 0, c.userWidth, c.userHeight};
        display.totalArea = display.userArea;
        display.isMain = true;

        EXPECT_EQ(MainComponent::initialSizeFor(&display),
                  juce::Rectangle<int>(c.expectedWidth, c.expectedHeight))
            << c.userWidth << " x " << c.userHeight;
    }

    // Without a display the largest size is used.
    EXPECT_EQ(MainComponent::initialSizeFor(nullptr), juce::Rectangle<int>(1320, 940));
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(mainDisplay(), nullptr) << "needs an X display (run under xvfb-run)";
        window = std::make_unique<MainWindow>("Marvolt");
        pumpMessages();
    }

    void TearDown() override
    {
        // The window goes before the pump, so its closing messages are handled before the next
        // test opens another.
        window.reset();
        pumpMessages();
    }

    // Dereferences the cast unchecked; OpensCentredOnTheMainDisplayAtTheContentsSize checks that
    // the content is a MainComponent.
    MainComponent& content() { return *dynamic_cast<MainComponent*>(window->getContentComponent()); }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpensCentredOnTheMainDisplayAtTheContentsSize)
{
    const auto expectedSize = MainComponent::initialSizeFor(mainDisplay());
    const auto bounds = window->getBounds();

    EXPECT_EQ(window->getName(), "Marvolt");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_NE(dynamic_cast<MainComponent*>(window->getContentComponent()), nullptr);
    EXPECT_EQ(bounds.getWidth(), expectedSize.getWidth());
    EXPECT_EQ(bounds.getHeight(), expectedSize.getHeight());
    EXPECT_EQ(bounds.getCentre(), mainDisplay()->userArea.getCentre());
    EXPECT_FALSE(window->isFullScreen());
}

TEST_F(MainWindowTest, CannotBeResizedOutsideItsLimits)
{
    struct Case
    {
        int requestedWidth, requestedHeight, expectedWidth, expectedHeight;
    };

    // Each axis is clamped on its own between 1000 x 640 and 6000 x 4000, so 999 x 4001 becomes
    // 1000 x 4000.
    for (const auto& c : {Case{500, 300, 1000, 640}, Case{1200, 700, 1200, 700}, Case{9000, 7000, 6000, 4000},
                          Case{999, 4001, 1000, 4000}})
    {
        window->setBoundsConstrained({0, 0, c.requestedWidth, c.requestedHeight});
        EXPECT_EQ(window->getWidth(), c.expectedWidth) << c.requestedWidth << " x " << c.requestedHeight;
        EXPECT_EQ(window->getHeight(), c.expectedHeight) << c.requestedWidth << " x " << c.requestedHeight;
    }

    EXPECT_TRUE(window->isResizable());
    EXPECT_NE(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
}

TEST_F(MainWindowTest, FullScreenCoversTheWholeDisplayWithoutFrameAndRestoresTheWindow)
{
    const juce::Rectangle<int> windowed{40, 50, 1100, 700};
    window->setBounds(windowed);
    pumpMessages();

    window->setFullScreen(true);
    pumpMessages();

    // Full screen covers the display holding the windowed bounds, and its total area rather than
    // its user area.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(windowed);
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(window->getBounds(), display->totalArea);
    // Both the flags the component asks for and the ones its peer actually has must drop the
    // frame.
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & MainWindow::kFramedWindowFlags, 0);
    ASSERT_NE(window->getPeer(), nullptr);
    EXPECT_EQ(window->getPeer()->getStyleFlags() & MainWindow::kFramedWindowFlags, 0);
    EXPECT_TRUE(waitForKeyboardFocus(content()));

    // A second request for the same state changes nothing, so the first saved bounds survive.
    window->setFullScreen(true);
    pumpMessages();
    EXPECT_EQ(window->getBounds(), display->totalArea);

    window->setFullScreen(false);
    pumpMessages();

    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->getBounds(), windowed);
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & MainWindow::kFramedWindowFlags,
              MainWindow::kFramedWindowFlags);
    ASSERT_NE(window->getPeer(), nullptr);
    EXPECT_NE(window->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_TRUE(waitForKeyboardFocus(content()));
}

TEST_F(MainWindowTest, ContentSwitchesFullScreenWithF11AndLeavesItWithEscape)
{
    const auto windowed = window->getBounds();
    const juce::KeyPress f11(juce::KeyPress::F11Key), escape(juce::KeyPress::escapeKey);

    // Returning false while windowed leaves Escape to other key handlers.
    EXPECT_FALSE(content().keyPressed(escape)) << "Escape while windowed is not ours";
    EXPECT_FALSE(window->isFullScreen());

    EXPECT_TRUE(content().keyPressed(f11));
    pumpMessages();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_TRUE(content().isHostFullScreen());
    EXPECT_TRUE(waitForKeyboardFocus(content()));

    EXPECT_TRUE(content().keyPressed(escape));
    pumpMessages();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->getBounds(), windowed);

    // Two toggles before any pump end windowed again, with the bounds unchanged.
    content().toggleFullScreen();
    content().toggleFullScreen();
    pumpMessages();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->getBounds(), windowed);
}

TEST(MainComponentWithoutHost, FullScreenRequestsDoNothing)
{
    // Only a plain parent component holds it, so no window carries out full-screen requests.
    MainComponent component;
    juce::Component parent;
    parent.addAndMakeVisible(component);

    component.toggleFullScreen();
    EXPECT_FALSE(component.isHostFullScreen());
    EXPECT_FALSE(component.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    parent.removeChildComponent(&component);
}

} // namespace
