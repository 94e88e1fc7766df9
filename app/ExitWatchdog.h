#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace mv
{

// The last word on how long the program takes to end, on a thread of its own, so that it still
// works when the message thread does not. It watches the exit in three stretches:
//  1. a quit asked for by a signal, until the window begins its exit: at most signalToExitMs (a
//     message thread stuck in a call that never returns would never get there);
//  2. the final save of the user's files: the one wait the user would choose to make, so it may
//     take as long as it makes progress (the disk takes some bytes or ends a flush at least every
//     saveStallMs, however large the file), up to finalSaveLimitMs in all;
//  3. the rest of the exit (closing the window, stopping background work): exitMs from the end of
//     the final save.
// When a stretch runs over, it writes one line on stderr saying what was still running and ends
// the process at once with kStuckExitStatus, without destructors or atexit handlers, which would
// wait for the same stuck threads. Files are only ever replaced whole, so the disk then holds the
// last save that completed.
class ExitWatchdog
{
public:
    struct Bounds
    {
        int signalToExitMs;
        int saveStallMs;
        int finalSaveLimitMs;
        int exitMs;
    };

    // The program's own: a few seconds for what should take none, and for a save on a slow disk
    // or USB stick a generous while.
    static constexpr Bounds kProgramBounds{5000, 20000, 120000, 5000};

    // The status of a process that the watchdog ended.
    static constexpr int kStuckExitStatus = 3;

    // `saveProgress` counts what the disk has taken so far (any thread may ask, and it must not
    // wait for a lock that a stuck writer holds); the final save makes progress while it grows.
    // One watchdog at a time.
    ExitWatchdog(Bounds bounds, std::function<std::uint64_t()> saveProgress);
    // Disarms the watchdog: the exit finished in time.
    ~ExitWatchdog();

    // From a signal handler (async-signal-safe): a quit was asked for; the exit must begin within
    // signalToExitMs. Reaches the watchdog that exists, if any.
    static void quitSignalled() noexcept;

    void exitBegun();
    void finalSaveBegun();
    void finalSaveEnded();

    // What the exit is doing now, for the line on stderr. The text must live as long as the
    // program (a literal). Any thread; works with no watchdog too.
    static void noteStep(const char* whatRuns) noexcept;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    [[noreturn]] void endProcess(const char* whatHappened, int boundMs, const char* defaultStep);

    const Bounds bounds;
    const std::function<std::uint64_t()> saveProgress;

    std::mutex lock;
    bool done = false;
    std::optional<Clock::time_point> exitBegunAt, saveBegunAt, saveEndedAt;

    std::thread thread;

    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;
};

} // namespace mv
