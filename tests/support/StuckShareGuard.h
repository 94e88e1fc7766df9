#pragma once

#include "StuckShareControl.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mv::test
{

// Keeps a test of "the message thread never waits on a stuck share" from hanging when it does:
// if the share is still stuck `limitMs` after the guard was made, the guard lets it answer, so a
// call that waited for it returns, and says so (hadToRelease). Calls made under the guard that
// return while hadToRelease() is false cannot have waited for the share. Make it after the share
// and stick the share before it.
class StuckShareGuard
{
public:
    static constexpr int kDefaultLimitMs = 10000;

    explicit StuckShareGuard(StuckShareControl& shareToWatch, int limitMs = kDefaultLimitMs)
        : share(shareToWatch)
    {
        thread = std::thread(
            [this, limitMs]
            {
                std::unique_lock<std::mutex> guard(lock);
                if (!changed.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return disarmed; }))
                {
                    released = true;
                    share.release();
                }
            });
    }

    ~StuckShareGuard()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            disarmed = true;
        }
        changed.notify_all();
        thread.join();
    }

    // The share had to be let go: something waited for it.
    bool hadToRelease()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return released;
    }

private:
    StuckShareControl& share;
    std::mutex lock;
    std::condition_variable changed;
    bool disarmed = false;
    bool released = false;
    std::thread thread;

    StuckShareGuard(const StuckShareGuard&) = delete;
    StuckShareGuard& operator=(const StuckShareGuard&) = delete;
};

} // namespace mv::test
