#include "app/MarvoltApplication.h"

#include "app/ExitWatchdog.h"

#include <cstdio>

MarvoltApplication::~MarvoltApplication() = default;

void MarvoltApplication::initialise(const juce::String&)
{
    initialised = true;

    // Without a display (no X server, or one that refuses us) no window can exist, and the
    // framework would fail on the first one it centres.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fputs("Marvolt cannot open a display: set DISPLAY to a running X server\n", stderr);
        setApplicationReturnValue(1);
        quit();
        return;
    }

    quitSignals = std::make_unique<mv::QuitSignals>([this] { systemRequestedQuit(); });
    eventDrain = std::make_unique<mv::X11EventDrain>();
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    instanceChannel = std::make_unique<mv::InstanceChannel>(
        mv::InstanceChannel::nameFor(getApplicationName()), [this] { anotherInstanceStarted({}); });
}

void MarvoltApplication::shutdown()
{
    // Without initialise, the framework found its single-instance lock held: another Marvolt runs
    // and this start ends here, with exit code 0.
    if (!initialised)
    {
        reportRunningInstance();
        return;
    }

    // The window saves the user's files before anything else; whatever waits after that may not
    // hold up the end of the program for long.
    const mv::ExitWatchdog watchdog(mv::ExitWatchdog::kProgramExitBoundMs, getApplicationReturnValue());

    instanceChannel.reset();
    mainWindow.reset();
    eventDrain.reset();
    quitSignals.reset();
}

void MarvoltApplication::reportRunningInstance()
{
    std::fprintf(stderr, "%s\n", kAlreadyRunningMessage);
    std::fflush(stderr);

    mv::InstanceChannel::notifyRunningInstance(mv::InstanceChannel::nameFor(getApplicationName()));
}

void MarvoltApplication::anotherInstanceStarted(const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->bringToFront();
}

void MarvoltApplication::systemRequestedQuit()
{
    quit();
}
