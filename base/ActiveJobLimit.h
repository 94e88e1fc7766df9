#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace mv
{

// Counts the jobs that work at once, so that at most a given number do, without letting a job
// that is stuck hold its place: a job reports progress with Slot::beat between steps, and one
// that has not done so for stalledAfterMs (a read from a dead network share, which may never
// return) no longer counts, so another may start. A stuck job that reports progress again counts
// again, for as long as it goes on doing so. Never waits. Any thread.
class ActiveJobLimit
{
public:
    // Milliseconds from any fixed point; may wrap.
    using Clock = std::function<std::uint32_t()>;

    // The clock is the framework's millisecond counter when empty.
    ActiveJobLimit(int maxActiveJobs, int stalledAfterMs, Clock clock = {});

    // A place among the working jobs, given up when destroyed.
    class Slot
    {
    public:
        ~Slot();
        // Between steps: the job is making progress.
        void beat() noexcept;
        // No progress for the limit's stall time.
        bool isStalled() const noexcept;
        // Milliseconds left until the slot counts as stalled unless it reports progress first;
        // 0 once it does.
        int getMsUntilStalled() const noexcept;

    private:
        friend class ActiveJobLimit;
        struct Holder;
        Slot(ActiveJobLimit& limit, std::list<Holder>::iterator holder);

        ActiveJobLimit& limit;
        std::list<Holder>::iterator holder;
    };

    // A place, when fewer than the limit work now; null otherwise.
    std::unique_ptr<Slot> tryAcquire();

    // Jobs holding a place that have reported progress recently.
    int getNumActive() const;
    // Jobs holding a place, stuck or not.
    int getNumHolding() const;
    // Places that a job could take now.
    int getNumFree() const;
    // Milliseconds until the next working job counts as stalled unless it reports progress first;
    // -1 when no job works.
    int getMsUntilNextStall() const;

    int getMaxActive() const noexcept { return maxActive; }
    int getStalledAfterMs() const noexcept { return (int)stalledAfterMs; }

private:
    std::uint32_t now() const { return clock(); }
    bool isStalledAt(std::uint32_t lastBeatMs, std::uint32_t nowMs) const noexcept
    {
        return nowMs - lastBeatMs >= stalledAfterMs;
    }
    int countActive(std::uint32_t nowMs) const;

    const int maxActive;
    const std::uint32_t stalledAfterMs;
    const Clock clock;

    mutable std::mutex lock;
    std::list<Slot::Holder> holders;

    JUCE_DECLARE_NON_COPYABLE(ActiveJobLimit)
};

struct ActiveJobLimit::Slot::Holder
{
    std::atomic<std::uint32_t> lastBeatMs;
    explicit Holder(std::uint32_t nowMs) : lastBeatMs(nowMs) {}
};

} // namespace mv
