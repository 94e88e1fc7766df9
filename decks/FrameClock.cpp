/*
 * Runs the shared frame timer. Members add their owners to a list, and the timer starts with the
 * first owner and stops when none remain. Each tick calls every owner's step in turn. Leaving
 * during a tick only blanks the entry, and the tick removes it once it ends.
 */
#include "decks/FrameClock.h"

#include <algorithm>

namespace mv
{

FrameClock::~FrameClock()
{
    stopTimer();
}

void FrameClock::tick()
{
    ticking = true;

    // By index: a member that joins during the tick may move the vector.
    for (size_t i = 0; i < members.size(); ++i)
        if (auto* member = members[i])
            member->timerCallback();

    ticking = false;
    // The vector is compacted only after the loop, so indices stay valid while the loop runs.
    members.erase(std::remove(members.begin(), members.end(), nullptr), members.end());
}

int FrameClock::getNumMembers() const noexcept
{
    return (int)std::count_if(members.begin(), members.end(), [](auto* m) { return m != nullptr; });
}

void FrameClock::join(juce::Timer& member)
{
    members.push_back(&member);

    if (!isTimerRunning())
        startTimer(kIntervalMs);
}

void FrameClock::leave(juce::Timer& member)
{
    const auto found = std::find(members.begin(), members.end(), &member);

    if (found == members.end())
        return;

    if (ticking)
        *found = nullptr;
    else
        members.erase(found);

    // Counts only non-null entries, since an entry blanked during this tick is still in the
    // vector.
    if (getNumMembers() == 0)
        stopTimer();
}

FrameClock::Member::Member(juce::Timer& ownerToTick) : owner(ownerToTick)
{
    clock->join(owner);
}

FrameClock::Member::~Member()
{
    leave();
}

void FrameClock::Member::leave()
{
    if (joined)
        clock->leave(owner);

    joined = false;
}

} // namespace mv
