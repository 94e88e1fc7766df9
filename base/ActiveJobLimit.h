#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace mv
{

// Lets at most a given number of jobs work at once, in the order they asked, without letting a
// job that is stuck hold its place: a job reports progress with Slot::beat between blocks, and
// one that has not done so for stalledAfterMs (a read from a dead network share, which may never
// return) no longer counts, so the next job may start. Pools that use it keep spare threads for
// stuck jobs. Any thread.
class ActiveJobLimit
{
public:
    ActiveJobLimit(int maxActiveJobs, int stalledAfterMs);

    // A place among the active jobs, given up when destroyed.
    class Slot
    {
    public:
        ~Slot();
        // Between blocks: the job is making progress.
        void beat() noexcept;

    private:
        friend class ActiveJobLimit;
        struct Holder;
        Slot(ActiveJobLimit& limit, std::list<Holder>::iterator holder);

        ActiveJobLimit& limit;
        std::list<Holder>::iterator holder;
    };

    // Waits for a place, checking shouldStop while it waits; null when shouldStop became true.
    std::unique_ptr<Slot> acquire(const std::function<bool()>& shouldStop);

    // Jobs holding a place that have reported progress recently.
    int getNumActive() const;
    // Jobs holding a place, stuck or not.
    int getNumHolding() const;

    // How often a waiting job looks again: a stuck job gives up its place by the passing of time.
    static constexpr int kWaitPollMs = 50;

private:
    int countActive(std::uint32_t nowMs) const;

    const int maxActive;
    const std::uint32_t stalledAfterMs;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::list<Slot::Holder> holders;
    std::deque<std::uint64_t> waiting; // tickets in the order they asked
    std::uint64_t nextTicket = 0;

    JUCE_DECLARE_NON_COPYABLE(ActiveJobLimit)
};

struct ActiveJobLimit::Slot::Holder
{
    std::atomic<std::uint32_t> lastBeatMs;
    explicit Holder(std::uint32_t nowMs) : lastBeatMs(nowMs) {}
};

} // namespace mv
