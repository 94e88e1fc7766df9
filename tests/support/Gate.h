#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace mv::test
{

// Opened once by a test; background work waits on it. Share it (std::shared_ptr) with work that
// may outlive the test's worker or pool. Header-only.
struct Gate
{
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;

    void open()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            isOpen = true;
        }
        opened.notify_all();
    }

    // Without asking whether to stop: what a call into a dead share looks like.
    void waitSilently()
    {
        std::unique_lock<std::mutex> guard(lock);
        opened.wait(guard, [this] { return isOpen; });
    }

    // Asking whether to stop all the while, and ending when told to: work that goes on.
    void waitWorking(const std::function<bool()>& shouldStop)
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!isOpen && !shouldStop())
            opened.wait_for(guard, std::chrono::milliseconds(5));
    }
};

} // namespace mv::test
