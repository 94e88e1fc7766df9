#pragma once

#include <functional>

namespace mv
{

// Turns SIGTERM and SIGHUP (a desktop logout, a service manager) into an ordinary quit on the
// message thread, so the program saves its files and closes a recording as it does when the
// window is closed. The signal handler only writes a byte into a pipe that the message loop
// watches. One instance at a time; the previous handlers come back when it goes.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onQuitRequested);
    ~QuitSignals();

private:
    std::function<void()> onQuitRequested;
    bool active = false; // the handlers are installed (not when the pipe could not be made)

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
};

} // namespace mv
