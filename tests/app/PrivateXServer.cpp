#include "PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mv::test
{

namespace
{
constexpr int kFirstDisplayNumber = 200;
constexpr int kDisplayNumberRange = 600;
constexpr int kDisplayAttempts = 50;
constexpr int kReadyTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 15000;
} // namespace

PrivateXServer::~PrivateXServer()
{
    stop();
}

// Servers of other sandboxes on this machine leave no lock file in our /tmp, but they hold their
// abstract socket, which clients try first: a client of such a display would reach the other
// server.
bool PrivateXServer::isDisplayFree(int number)
{
    if (juce::File("/tmp/.X" + juce::String(number) + "-lock").exists())
        return false;

    const auto socketName = " @/tmp/.X11-unix/X" + juce::String(number);
    for (auto& line : juce::StringArray::fromLines(juce::File("/proc/net/unix").loadFileAsString()))
        if (line.endsWith(socketName))
            return false;

    return true;
}

::testing::AssertionResult PrivateXServer::start(int screenWidth, int screenHeight, const juce::File& logFile)
{
    stop();
    const auto xvfb = SpawnedProcess::findProgram("Xvfb");
    if (xvfb.isEmpty())
        return ::testing::AssertionFailure() << "no Xvfb (Debian package xvfb; scripts/install-deps.sh)";

    int number = kFirstDisplayNumber + juce::Random::getSystemRandom().nextInt(kDisplayNumberRange);

    for (int attempt = 0; attempt < kDisplayAttempts; ++attempt, ++number)
    {
        if (!isDisplayFree(number))
            continue;

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "no pipe";

        server = std::make_unique<SpawnedProcess>();
        const bool started =
            server->start({xvfb, ":" + juce::String(number), "-displayfd", juce::String(fds[1]), "-screen",
                           "0", juce::String(screenWidth) + "x" + juce::String(screenHeight) + "x24",
                           "-nolisten", "tcp", "-noreset"},
                          {}, logFile, {fds[1]});
        close(fds[1]);

        // The server writes its number once it listens; a later write into a pipe nobody holds
        // would end it, so the read end stays open as long as the server runs.
        juce::String ready;
        pollfd readable{fds[0], POLLIN, 0};
        char text[32] = {};
        if (started && poll(&readable, 1, kReadyTimeoutMs) > 0)
            if (const auto count = read(fds[0], text, sizeof(text) - 1); count > 0)
                ready = juce::String(text, (size_t)count).trim();
        displayNumberPipe = fds[0];

        // Another server took the number meanwhile, or holds a listener we could not create.
        if (ready.getIntValue() != number || logFile.loadFileAsString().contains("CreateListener"))
        {
            stop();
            continue;
        }

        displayName = ":" + ready;
        return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "Xvfb found no free display:\n" << logFile.loadFileAsString();
}

void PrivateXServer::stop()
{
    if (server != nullptr)
        server->terminate(kStopTimeoutMs);
    server.reset();

    if (displayNumberPipe >= 0)
        close(displayNumberPipe);
    displayNumberPipe = -1;
    displayName.clear();
}

} // namespace mv::test
