#include "base/ActiveJobLimit.h"

#include <algorithm>

namespace mv
{

namespace
{
std::uint32_t nowMs() noexcept
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

ActiveJobLimit::ActiveJobLimit(int maxActiveJobs, int stalledAfter)
    : maxActive(juce::jmax(1, maxActiveJobs)), stalledAfterMs((std::uint32_t)juce::jmax(1, stalledAfter))
{
}

ActiveJobLimit::Slot::Slot(ActiveJobLimit& limitToUse, std::list<Holder>::iterator holderToUse)
    : limit(limitToUse), holder(holderToUse)
{
}

ActiveJobLimit::Slot::~Slot()
{
    {
        const std::lock_guard<std::mutex> guard(limit.lock);
        limit.holders.erase(holder);
    }
    limit.changed.notify_all();
}

void ActiveJobLimit::Slot::beat() noexcept
{
    holder->lastBeatMs.store(nowMs());
}

int ActiveJobLimit::countActive(std::uint32_t now) const
{
    int active = 0;
    for (const auto& h : holders)
        if (now - h.lastBeatMs.load() < stalledAfterMs)
            ++active;
    return active;
}

std::unique_ptr<ActiveJobLimit::Slot> ActiveJobLimit::acquire(const std::function<bool()>& shouldStop)
{
    std::unique_lock<std::mutex> guard(lock);
    const auto ticket = nextTicket++;
    waiting.push_back(ticket);

    for (;;)
    {
        if (shouldStop && shouldStop())
        {
            waiting.erase(std::find(waiting.begin(), waiting.end(), ticket));
            guard.unlock();
            changed.notify_all();
            return nullptr;
        }

        const auto now = nowMs();
        if (waiting.front() == ticket && countActive(now) < maxActive)
        {
            waiting.pop_front();
            holders.emplace_front(now);
            const auto holder = holders.begin();
            guard.unlock();
            changed.notify_all(); // the next in line may fit too
            return std::unique_ptr<Slot>(new Slot(*this, holder));
        }

        changed.wait_for(guard, std::chrono::milliseconds(kWaitPollMs));
    }
}

int ActiveJobLimit::getNumActive() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return countActive(nowMs());
}

int ActiveJobLimit::getNumHolding() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return (int)holders.size();
}

} // namespace mv
