#include "app/MarvoltApplication.h"

#include <cstdio>

MarvoltApplication::~MarvoltApplication() = default;

void MarvoltApplication::initialise(const juce::String&)
{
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
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void MarvoltApplication::shutdown()
{
    mainWindow.reset();
    quitSignals.reset();
}

void MarvoltApplication::systemRequestedQuit()
{
    quit();
}
