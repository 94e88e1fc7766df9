#include "app/MarvoltApplication.h"

MarvoltApplication::~MarvoltApplication() = default;

void MarvoltApplication::initialise(const juce::String&)
{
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
