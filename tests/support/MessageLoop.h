#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace mv::test
{

// Processes messages posted to the message thread until `done` is true or the time runs out;
// returns the last value of `done`. Header-only, so that using it links in no other fixture.
inline bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Processes messages posted to the message thread for a while: what is delivered late arrives.
inline void pumpMessagesFor(int ms)
{
    pumpMessagesUntil([] { return false; }, ms);
}

} // namespace mv::test
