#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace mv
{

namespace
{
constexpr std::array<int, 2> kQuitSignals{SIGTERM, SIGHUP};

// The write end is read by the signal handler, so it lives in a plain global.
volatile std::sig_atomic_t signalWriteFd = -1;
int signalReadFd = -1;
std::array<struct sigaction, kQuitSignals.size()> previousActions{};

void handleQuitSignal(int)
{
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending request.
    [[maybe_unused]] const auto written = ::write(signalWriteFd, &byte, 1);
}

void drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof(buffer)) > 0)
    {
    }
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> callback) : onQuitRequested(std::move(callback))
{
    jassert(signalReadFd < 0);

    int fds[2];
    if (signalReadFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalReadFd = fds[0];
    signalWriteFd = fds[1];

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

    juce::LinuxEventLoop::unregisterFdCallback(signalReadFd);
    ::close(signalReadFd);
    ::close(signalWriteFd);
    signalReadFd = -1;
    signalWriteFd = -1;
}

} // namespace mv
