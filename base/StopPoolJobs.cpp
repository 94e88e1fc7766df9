#include "base/StopPoolJobs.h"

#include <mutex>
#include <vector>

namespace mv
{

namespace
{
// Reachable for the whole run, never destroyed: leak checkers see the pools as still in use, and
// no destructor waits for a stuck thread when the process ends.
struct AbandonedPools
{
    std::mutex lock;
    std::vector<juce::ThreadPool*> pools;
};

AbandonedPools& abandonedPools()
{
    static auto* pools = new AbandonedPools();
    return *pools;
}
} // namespace

bool stopPoolJobsWithin(juce::ThreadPool& pool, int timeoutMs, const std::function<bool()>& onlyStuckJobsLeft)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax(0, timeoutMs);

    for (;;)
    {
        if (pool.removeAllJobs(true, kPoolJobPollMs))
            return true;

        if (juce::Time::getMillisecondCounter() >= deadline || (onlyStuckJobsLeft && onlyStuckJobsLeft()))
            return pool.getNumJobs() == 0;
    }
}

void abandonPool(std::unique_ptr<juce::ThreadPool> pool)
{
    if (pool == nullptr)
        return;

    auto& abandoned = abandonedPools();
    const std::lock_guard<std::mutex> guard(abandoned.lock);
    abandoned.pools.push_back(pool.release());
}

void stopOrAbandonPool(std::unique_ptr<juce::ThreadPool>& pool, int timeoutMs,
                       const std::function<bool()>& onlyStuckJobsLeft)
{
    if (pool == nullptr)
        return;

    if (stopPoolJobsWithin(*pool, timeoutMs, onlyStuckJobsLeft))
        pool.reset();
    else
        abandonPool(std::move(pool));
}

} // namespace mv
