#include "app/MarvoltApplication.h"

MarvoltApplication::~MarvoltApplication() = default;

void MarvoltApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void MarvoltApplication::shutdown()
{
    mainWindow.reset();
}

void MarvoltApplication::systemRequestedQuit()
{
    quit();
}
