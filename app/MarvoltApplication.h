#pragma once

#include "app/ExitWatchdog.h"
#include "app/FullScreenHost.h"
#include "app/InstanceChannel.h"
#include "app/InstanceLock.h"
#include "app/QuitSignals.h"
#include "app/X11EventDrain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MarvoltApplication : public juce::JUCEApplication
{
public:
    MarvoltApplication() = default;
    ~MarvoltApplication() override;

    const juce::String getApplicationName() override { return "Marvolt"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    // The framework's own check keeps one lock for every user of the machine; InstanceLock keeps
    // one per data folder instead (see initialise).
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    // A later start with the same data folder (through InstanceChannel): the window comes to the
    // front.
    void anotherInstanceStarted(const juce::String& commandLine) override;

    // The status of an exit whose final save failed. One whose final save had not ended when its
    // wait did was cut short, and ends with the watchdog's status.
    static constexpr int kSaveFailedExitStatus = 1;

    // The line a second start writes to the terminal before it leaves.
    static constexpr const char* kAlreadyRunningMessage = "Marvolt is already running.";

    // The one top-level window. Its content switches it to borderless full screen through
    // mv::FullScreenHost.
    class MainWindow : public juce::DocumentWindow, public mv::FullScreenHost
    {
    public:
        static constexpr int kMinWidth = 1000;
        static constexpr int kMinHeight = 640;
        static constexpr int kMaxWidth = 6000;
        static constexpr int kMaxHeight = 4000;

        // Flags that a borderless full-screen window drops: title bar, resizable, minimise,
        // maximise and close button.
        static constexpr int kFramedWindowFlags =
            juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable |
            juce::ComponentPeer::windowHasMinimiseButton | juce::ComponentPeer::windowHasMaximiseButton |
            juce::ComponentPeer::windowHasCloseButton;

        explicit MainWindow(const juce::String& title);
        ~MainWindow() override;

        void closeButtonPressed() override;
        int getDesktopWindowStyleFlags() const override;
        void focusGained(FocusChangeType cause) override;

        void setFullScreen(bool shouldBeFullScreen) override;
        bool isFullScreen() const override { return fullScreen; }

        // Shows the window again if it was minimised, raises it and gives it the keyboard.
        void bringToFront();

    private:
        bool fullScreen = false;
        juce::Rectangle<int> windowedBounds;
        // The window manager's frame around the windowed window, as it last reported it.
        juce::BorderSize<int> windowedFrame;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    // How long the exit waits for the final save of library.xml. The exit watchdog ends a save
    // that stops making progress long before.
    static constexpr int kFinalSaveWaitMs = mv::ExitWatchdog::kProgramBounds.finalSaveLimitMs;

private:
    // Tells the user, and the running instance, that this start found one running.
    void reportRunningInstance();
    // The user's files, written before anything else of the exit; the exit's bound starts after.
    void saveUserFiles();

    // Held from the start to the end of the process, past this object (see initialise).
    std::unique_ptr<mv::InstanceLock> instanceLock;
    std::unique_ptr<mv::ExitWatchdog> exitWatchdog;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<mv::QuitSignals> quitSignals;
    std::unique_ptr<mv::InstanceChannel> instanceChannel;
    // Keys and clicks that the X library read while the window was quiet reach it at once.
    std::unique_ptr<mv::X11EventDrain> eventDrain;
};
