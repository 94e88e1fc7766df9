/*
 * Runs a watchdog thread that ends the process when a stretch of the program's exit runs over its
 * bound. Signal handlers and other threads report in through file-level atomics (quitSignalled,
 * noteStep) or through time points kept under the mutex (exitBegun, finalSaveBegun,
 * finalSaveEnded), and most calls also write a byte to one shared pipe so that the thread looks
 * again at once. run copies those time points and picks the stretch that applies: an unfinished
 * final save first, then a begun exit, then a pending signal. It then sleeps in poll until the
 * nearest deadline or a wake-up, and endProcess writes one line on stderr and calls _Exit.
 */
#include "app/ExitWatchdog.h"

#include "base/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mv
{

namespace
{
// How often the watchdog looks at the final save's progress.
constexpr int kProgressPollMs = 100;

// What a signal handler may touch: lock-free atomics and write(). The pipe wakes the watchdog's
// thread; it is made once and never closed, so a handler never writes into a descriptor that has
// been closed and reused.
std::atomic<bool> quitSignal{false};
// Stays -1 if pipe2 failed; wake() then writes to -1, the write fails and nothing else happens.
std::atomic<int> wakeWriteFd{-1};
// Plain int: no signal handler reads it, only the constructor and the watchdog's thread.
int wakeReadFd = -1;

// The text last passed to noteStep, or null; endProcess prints it in place of its own default
// step.
std::atomic<const char*> currentStep{nullptr};

void makeWakePipeOnce()
{
    // A function-local static runs its initialiser once per process, so later watchdogs reuse the
    // same pipe and a failed pipe2 is not tried again.
    static const bool made = []
    {
        int fds[2];
        // O_NONBLOCK keeps wake() from blocking inside a signal handler when the pipe is full, and
        // lets drainWakePipe stop once it is empty.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        wakeReadFd = fds[0];
        wakeWriteFd.store(fds[1]);
        return true;
    }();
    (void)made;
}

void wake() noexcept
{
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(wakeWriteFd.load(), &byte, 1);
}

void drainWakePipe()
{
    char buffer[64];
    // Reads until read returns 0 or -1 (EAGAIN once empty), so any number of queued wake-ups costs
    // one pass of run's loop.
    while (::read(wakeReadFd, buffer, sizeof(buffer)) > 0)
    {
    }
}

// A short write to a pipe or terminal is taken up where it stopped; an error gives up, since there
// is nowhere left to say so.
void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0)
    {
        const auto written = ::write(fd, text, length);
        // EINTR means a signal came before anything was written, so the same write is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (size_t)written;
    }
}

std::chrono::milliseconds ms(int count)
{
    return std::chrono::milliseconds(count);
}
} // namespace

ExitWatchdog::ExitWatchdog(Bounds boundsToUse, std::function<std::uint64_t()> saveProgressToUse)
    : bounds(boundsToUse), saveProgress(std::move(saveProgressToUse))
{
    makeWakePipeOnce();
    // Bytes, a quit flag or a step left from an earlier watchdog in this process would otherwise
    // fire or mislabel this one at once.
    if (wakeReadFd >= 0)
        drainWakePipe();
    quitSignal.store(false);
    currentStep.store(nullptr);

    // Started last, because run reads bounds, saveProgress and the state reset above straight
    // away.
    thread = std::thread(
        [this]
        {
            nameCurrentThread("Exit watchdog");
            run();
        });
}

ExitWatchdog::~ExitWatchdog()
{
    {
        // done is set under the lock and the thread is woken, so run returns on its next pass and
        // join does not wait out a deadline.
        const std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    wake();
    thread.join();
}

// Touches only an atomic and write(); run stamps the signal's time itself on the pass that first
// sees the flag.
void ExitWatchdog::quitSignalled() noexcept
{
    quitSignal.store(true);
    wake();
}

void ExitWatchdog::exitBegun()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Only the first call counts, so repeating it never moves the exit's deadline later.
        if (!exitBegunAt.has_value())
            exitBegunAt = Clock::now();
    }
    wake();
}

void ExitWatchdog::finalSaveBegun()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto now = Clock::now();
        // A final save started without exitBegun still starts the exit; clearing saveEndedAt makes
        // a second final save watched again from its own start.
        if (!exitBegunAt.has_value())
            exitBegunAt = now;
        saveBegunAt = now;
        saveEndedAt.reset();
    }
    wake();
}

void ExitWatchdog::finalSaveEnded()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        saveEndedAt = Clock::now();
    }
    wake();
}

void ExitWatchdog::noteStep(const char* whatRuns) noexcept
{
    currentStep.store(whatRuns);
}

void ExitWatchdog::run()
{
    // Local to this thread: when the signal was first seen, and when saveProgress last changed.
    std::optional<Clock::time_point> signalledAt, lastProgressAt;
    std::uint64_t progressSeen = 0;

    for (;;)
    {
        std::optional<Clock::time_point> begun, saveBegun, saveEnded;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (done)
                return;
            begun = exitBegunAt;
            saveBegun = saveBegunAt;
            saveEnded = saveEndedAt;
        }

        const auto now = Clock::now();
        if (!signalledAt.has_value() && quitSignal.load())
            signalledAt = now;

        std::optional<Clock::time_point> wakeBy;

        if (saveBegun.has_value() && !saveEnded.has_value())
        {
            const auto progress = saveProgress ? saveProgress() : 0;
            // A new save (the last progress mark is older than its start) restarts the stall clock
            // at the save's start and takes the current count as its baseline.
            if (!lastProgressAt.has_value() || *lastProgressAt < *saveBegun)
            {
                lastProgressAt = *saveBegun;
                progressSeen = progress;
            }
            else if (progress != progressSeen)
            {
                lastProgressAt = now;
                progressSeen = progress;
            }

            // With kProgramBounds, a save begun at t=0 whose count last changed at 30 s ends the
            // process at 50 s for stalling; any save still running at 120 s ends it regardless.
            const auto limitAt = *saveBegun + ms(bounds.finalSaveLimitMs);
            const auto stalledAt = *lastProgressAt + ms(bounds.saveStallMs);
            if (now >= limitAt)
                endProcess("the final save did not end within %d ms", bounds.finalSaveLimitMs,
                           "the final save");
            if (now >= stalledAt)
                endProcess("the final save made no progress for %d ms", bounds.saveStallMs, "the final save");

            // Progress never writes to the pipe, so the loop also looks every kProgressPollMs.
            wakeBy = std::min({limitAt, stalledAt, now + ms(kProgressPollMs)});
        }
        else if (begun.has_value())
        {
            // After a final save the bound counts from the save's end, otherwise from exitBegun: a
            // save ending at 40 s with exitMs 5000 leaves until 45 s.
            const auto endBy = (saveEnded.has_value() ? *saveEnded : *begun) + ms(bounds.exitMs);
            if (now >= endBy)
                endProcess(saveEnded.has_value() ? "the exit did not end within %d ms of the final save"
                                                 : "the exit did not end within %d ms",
                           bounds.exitMs, "the exit");
            wakeBy = endBy;
        }
        else if (signalledAt.has_value())
        {
            const auto beginBy = *signalledAt + ms(bounds.signalToExitMs);
            if (now >= beginBy)
                endProcess("asked to quit by a signal, the window did not begin its exit within %d ms",
                           bounds.signalToExitMs, "the window's message thread, which does not answer");
            wakeBy = beginBy;
        }

        int timeoutMs = -1;
        // ceil rounds up (2.3 ms left waits 3 ms), so poll never wakes just short of the deadline
        // and spins on a zero timeout.
        if (wakeBy.has_value())
            timeoutMs = (int)std::chrono::ceil<std::chrono::milliseconds>(*wakeBy - now).count();
        // Without its pipe the thread cannot be woken and looks again every so often instead.
        if (wakeReadFd < 0 && (timeoutMs < 0 || timeoutMs > kProgressPollMs))
            timeoutMs = kProgressPollMs;

        pollfd readable{wakeReadFd, POLLIN, 0};
        // poll ignores an entry with a negative descriptor, so without the pipe it only sleeps out
        // the timeout.
        if (::poll(&readable, 1, std::max(-1, timeoutMs)) > 0)
            drainWakePipe();
    }
}

void ExitWatchdog::endProcess(const char* whatHappened, int boundMs, const char* defaultStep)
{
    // Straight to the descriptor: stdio's stream lock may be held by the very thread that is stuck.
    const char* step = currentStep.load();
    char what[200];
    std::snprintf(what, sizeof(what), whatHappened, boundMs);
    char line[512];
    const int length = std::snprintf(line, sizeof(line),
                                     "Marvolt: %s; still running: %s. Ending now with status %d; library.xml "
                                     "and midimap.xml keep their last completed save.\n",
                                     what, step != nullptr ? step : defaultStep, kStuckExitStatus);
    // snprintf returns the length it wanted, which can exceed the buffer; the clamp writes only
    // what was stored, and nothing on an error result.
    writeAll(STDERR_FILENO, line, (size_t)std::clamp(length, 0, (int)sizeof(line) - 1));
    // _Exit skips destructors and atexit handlers, which could wait on the same stuck threads.
    std::_Exit(kStuckExitStatus);
}

} // namespace mv
