#pragma once

#include <functional>

namespace mv
{

// Turns SIGTERM, SIGHUP (a desktop logout, a service manager) and SIGINT (Ctrl+C in a terminal)
// into an ordinary quit on the message thread, so the program saves its files and closes a
// recording as it does when the window is closed. The signal handler only writes a byte into a
// pipe that the message loop watches, and calls `alsoInHandler` when given: that one runs inside
// the handler, on whichever thread the signal lands, so it must be async-signal-safe. One instance
// at a time; the previous handlers come back when it goes.
class QuitSignals
{
public:
    using InHandler = void (*)() noexcept;

    explicit QuitSignals(std::function<void()> onQuitRequested, InHandler alsoInHandler = nullptr);
    ~QuitSignals();

private:
    std::function<void()> onQuitRequested;
    bool active = false; // the handlers are installed (not when the pipe could not be made)

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
};

} // namespace mv
