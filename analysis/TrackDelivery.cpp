/*
 * Request numbering and pushing use separate locks: beginRequest only raises the counter under
 * requestLock, while deliver runs wholly under pushLock, drops any sequence not newer than the
 * last one delivered, and retries a full queue with short sleeps.
 */
#include "analysis/TrackDelivery.h"

#include <thread>

namespace mv
{

std::uint64_t TrackDelivery::beginRequest() noexcept
{
    const std::lock_guard<std::mutex> guard(requestLock);
    return ++latestRequest;
}

TrackDelivery::Outcome TrackDelivery::deliver(std::uint64_t sequence, const TrackBuffer::Ptr& track,
                                              const std::function<bool()>& shouldStop,
                                              const std::function<void()>& announce)
{
    const std::lock_guard<std::mutex> guard(pushLock);

    // Equal or older sequences are refused; with 5 delivered, a late 4 returns superseded without
    // pushing.
    if (sequence <= lastDelivered)
        return Outcome::superseded;

    for (int attempt = 0; attempt < kPushAttempts; ++attempt)
    {
        // The first push is tried at once; only retries check shouldStop and sleep, giving at most
        // 49 waits of 10 ms.
        if (attempt > 0)
        {
            if (shouldStop && shouldStop())
                return Outcome::stopped;

            std::this_thread::sleep_for(std::chrono::milliseconds(kPushRetryMs));
        }

        // The queue takes its own reference; on a full queue only that extra reference is dropped.
        if (queue.push(track))
        {
            lastDelivered = sequence;
            if (announce)
                announce();
            return Outcome::delivered;
        }
    }

    return Outcome::queueFull;
}

} // namespace mv
