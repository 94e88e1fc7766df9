#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace mv
{

namespace
{
// SIGINT too: the framework's own handler only sets a flag that a stuck message thread never reads.
constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGHUP, SIGINT};

// The write end and the hook are read by the signal handler, so they live in plain globals.
volatile std::sig_atomic_t signalWriteFd = -1;
int signalReadFd = -1;
std::atomic<QuitSignals::InHandler> inHandler{nullptr};
std::array<struct sigaction, kQuitSignals.size()> previousActions{};

void handleQuitSignal(int)
{
    const int savedErrno = errno;

    if (const auto hook = inHandler.load())
        hook();

    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending request.
    [[maybe_unused]] const auto written = ::write(signalWriteFd, &byte, 1);

    errno = savedErrno;
}

void drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof(buffer)) > 0)
    {
    }
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> callback, InHandler alsoInHandler)
    : onQuitRequested(std::move(callback))
{
    jassert(signalReadFd < 0);

    int fds[2];
    if (signalReadFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalReadFd = fds[0];
    signalWriteFd = fds[1];

    inHandler.store(alsoInHandler);

    juce::LinuxEventLoop::registerFdCallback(signalReadFd,
                                             [this](int fd)
                                             {
                                                 drain(fd);
                                                 if (onQuitRequested)
                                                     onQuitRequested();
                                             });

    for (size_t i = 0; i < kQuitSignals.size(); ++i)
    {
        struct sigaction action
        {
        };
        action.sa_handler = handleQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kQuitSignals[i], &action, &previousActions[i]);
    }

    active = true;
}

QuitSignals::~QuitSignals()
{
    if (!active)
        return;

    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &previousActions[i], nullptr);
    inHandler.store(nullptr);

    juce::LinuxEventLoop::unregisterFdCallback(signalReadFd);
    ::close(signalReadFd);
    ::close(signalWriteFd);
    signalReadFd = -1;
    signalWriteFd = -1;
}

} // namespace mv
