#include "app/MarvoltApplication.h"

#include "analysis/DataFolder.h"
#include "app/MainComponent.h"
#include "base/SafeFiles.h"

#include <cstdio>

MarvoltApplication::~MarvoltApplication() = default;

void MarvoltApplication::initialise(const juce::String&)
{
    // First of all: a second copy with the same data folder would write over this one's files.
    instanceLock = std::make_unique<mv::InstanceLock>(mv::getDataFolder());
    if (instanceLock->getState() == mv::InstanceLock::State::heldByCopy)
    {
        reportRunningInstance();
        quit();
        return;
    }

    // From here to the very end of the process, whatever goes first on the way out: a save left
    // to finish on a slow disk runs under it, so a copy started meanwhile cannot write over it.
    if (instanceLock->getState() == mv::InstanceLock::State::acquired)
        instanceLock->holdUntilProcessEnds();
    else if (instanceLock->getState() == mv::InstanceLock::State::unavailable)
        std::fprintf(stderr, "Marvolt: cannot make sure that it runs only once: %s\n",
                     instanceLock->getProblem().toRawUTF8());

    // Without a display (no X server, or one that refuses us) no window can exist, and the
    // framework would fail on the first one it centres.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fputs("Marvolt cannot open a display: set DISPLAY to a running X server\n", stderr);
        setApplicationReturnValue(1);
        quit();
        return;
    }

    // Before the signals are taken over: a signal must end the program even when the message
    // thread never gets to it.
    exitWatchdog =
        std::make_unique<mv::ExitWatchdog>(mv::ExitWatchdog::kProgramBounds, mv::getWriteProgressInProcess);
    quitSignals = std::make_unique<mv::QuitSignals>([this] { systemRequestedQuit(); },
                                                    &mv::ExitWatchdog::quitSignalled);

    // Listening before the window is built: a start in the meantime brings it up once it shows.
    if (const auto& channelName = instanceLock->getChannelName(); channelName.isNotEmpty())
        instanceChannel =
            std::make_unique<mv::InstanceChannel>(channelName, [this] { anotherInstanceStarted({}); });

    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    eventDrain = std::make_unique<mv::X11EventDrain>(*mainWindow);
}

void MarvoltApplication::shutdown()
{
    if (exitWatchdog != nullptr)
        exitWatchdog->exitBegun();

    if (mainWindow != nullptr)
        saveUserFiles();

    mv::ExitWatchdog::noteStep("closing the window");
    instanceChannel.reset();
    eventDrain.reset();
    mainWindow.reset();
    quitSignals.reset();

    // The watchdog and the lock stay until the application object goes.
}

void MarvoltApplication::saveUserFiles()
{
    auto* content = dynamic_cast<MainComponent*>(mainWindow->getContentComponent());
    if (content == nullptr)
        return;

    exitWatchdog->finalSaveBegun();
    mv::ExitWatchdog::noteStep("the final save of library.xml and midimap.xml");
    const auto saved = content->saveBeforeExit(kFinalSaveWaitMs);
    exitWatchdog->finalSaveEnded();

    // The window is going: the terminal and the exit status are all that can still tell.
    if (!saved.notSaved.isEmpty())
    {
        std::fprintf(stderr, "Marvolt: could not save %s; this session's changes to %s are lost.\n",
                     saved.notSaved.joinIntoString(" and ").toRawUTF8(),
                     saved.notSaved.size() > 1 ? "them" : "it");
        std::fflush(stderr);
        setApplicationReturnValue(kSaveFailedExitStatus);
    }

    // The exit goes on without a write that has not ended: it is cut short, as when the watchdog
    // ends it, and the disk keeps the last save that completed unless the write lands before the
    // process has gone.
    if (!saved.stillWriting.isEmpty())
    {
        const auto files = saved.stillWriting.joinIntoString(" and ");
        std::fprintf(
            stderr,
            "Marvolt: the final save of %s had not ended when its wait ran out; ending with status %d; "
            "%s %s the last completed save unless that write ends first.\n",
            files.toRawUTF8(), mv::ExitWatchdog::kStuckExitStatus, files.toRawUTF8(),
            saved.stillWriting.size() > 1 ? "keep" : "keeps");
        std::fflush(stderr);
        setApplicationReturnValue(mv::ExitWatchdog::kStuckExitStatus);
    }
}

void MarvoltApplication::reportRunningInstance()
{
    std::fprintf(stderr, "%s\n", kAlreadyRunningMessage);
    std::fflush(stderr);

    if (const auto& channelName = instanceLock->getChannelName(); channelName.isNotEmpty())
        mv::InstanceChannel::notifyRunningInstance(channelName);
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
