/*
 * Caps how many jobs count as active at once. tryAcquire hands out a Slot only while fewer holders
 * than the limit have beaten within the stall window, so a holder that stops calling beat frees
 * its place without being removed. Each Slot points into the holders list and erases its own entry
 * when destroyed, under the same lock that every counting method takes; beats touch only an
 * atomic.
 */
#include "base/ActiveJobLimit.h"

namespace mv
{

// Limits below 1 become 1, and an empty clock falls back to the millisecond counter.
ActiveJobLimit::ActiveJobLimit(int maxActiveJobs, int stalledAfter, Clock clockToUse)
    : maxActive(juce::jmax(1, maxActiveJobs)), stalledAfterMs((std::uint32_t)juce::jmax(1, stalledAfter)),
      clock(clockToUse ? std::move(clockToUse) : Clock([] { return juce::Time::getMillisecondCounter(); }))
{
}

ActiveJobLimit::Slot::Slot(ActiveJobLimit& limitToUse, std::list<Holder>::iterator holderToUse)
    : limit(limitToUse), holder(holderToUse)
{
}

ActiveJobLimit::Slot::~Slot()
{
    const std::lock_guard<std::mutex> guard(limit.lock);
    limit.holders.erase(holder);
}

void ActiveJobLimit::Slot::beat() noexcept
{
    holder->lastBeatMs.store(limit.now());
}

bool ActiveJobLimit::Slot::isStalled() const noexcept
{
    return limit.isStalledAt(holder->lastBeatMs.load(), limit.now());
}

int ActiveJobLimit::Slot::getMsUntilStalled() const noexcept
{
    // Unsigned subtraction keeps the age right across a wrap of the counter: a beat at 4294967290
    // seen at 10 is 16 ms old.
    const auto sinceBeat = limit.now() - holder->lastBeatMs.load();
    return sinceBeat >= limit.stalledAfterMs ? 0 : (int)(limit.stalledAfterMs - sinceBeat);
}

int ActiveJobLimit::countActive(std::uint32_t nowMs) const
{
    int active = 0;
    for (const auto& h : holders)
        if (!isStalledAt(h.lastBeatMs.load(), nowMs))
            ++active;
    return active;
}

std::unique_ptr<ActiveJobLimit::Slot> ActiveJobLimit::tryAcquire()
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto nowMs = now();

    if (countActive(nowMs) >= maxActive)
        return nullptr;

    // Adding to a list leaves every other iterator valid, so existing slots still point at their
    // own entries; the new holder starts as just beaten.
    holders.emplace_front(nowMs);
    return std::unique_ptr<Slot>(new Slot(*this, holders.begin()));
}

int ActiveJobLimit::getNumActive() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return countActive(now());
}

int ActiveJobLimit::getNumHolding() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return (int)holders.size();
}

int ActiveJobLimit::getNumFree() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return juce::jmax(0, maxActive - countActive(now()));
}

int ActiveJobLimit::getMsUntilNextStall() const
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto nowMs = now();
    // Stays -1 when there are no holders or every one has stalled already.
    int soonest = -1;

    for (const auto& h : holders)
    {
        const auto sinceBeat = nowMs - h.lastBeatMs.load();
        if (sinceBeat >= stalledAfterMs)
            continue;

        const auto remaining = (int)(stalledAfterMs - sinceBeat);
        if (soonest < 0 || remaining < soonest)
            soonest = remaining;
    }

    return soonest;
}

} // namespace mv
