#include "app/ExitWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace mv
{

ExitWatchdog::ExitWatchdog(int boundMs, int exitCode)
{
    thread = std::thread(
        [this, boundMs, exitCode]
        {
            std::unique_lock<std::mutex> guard(lock);

            if (finished.wait_for(guard, std::chrono::milliseconds(boundMs), [this] { return done; }))
                return;

            std::fprintf(stderr,
                         "Marvolt: background work did not end within %d ms of the exit; ending now\n",
                         boundMs);
            std::fflush(stderr);
            // No destructors, no atexit handlers: they would wait for the same stuck threads.
            std::_Exit(exitCode);
        });
}

ExitWatchdog::~ExitWatchdog()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        done = true;
    }

    finished.notify_all();
    thread.join();
}

} // namespace mv
