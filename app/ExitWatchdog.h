#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mv
{

// The last word on how long the program takes to end. Every wait at exit has a bound of its own,
// but they add up, and a call that never returns (a write to a dead network share) may sit
// between them. From its construction, a thread of its own gives the orderly exit `boundMs`; if
// the watchdog still exists then, it ends the process at once with `exitCode`. The user's files
// are saved first thing at exit and always replaced whole, so what is cut short is only the
// tidying up of background threads.
class ExitWatchdog
{
public:
    ExitWatchdog(int boundMs, int exitCode);
    // Disarms the watchdog: the exit finished in time.
    ~ExitWatchdog();

    // How long the real program's exit may take, from the start of its shutdown to its end.
    static constexpr int kProgramExitBoundMs = 5000;

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;

    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;
};

} // namespace mv
