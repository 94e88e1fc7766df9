#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace mv
{

// The one 33 ms timer of the window's displays. The framework's timer thread is woken for every
// timer callback it hands to the message thread and posts a message for every moment a timer
// falls due; displays with timers of their own, started at different moments, add to both. On
// one clock they cost one callback and one message a frame. A display keeps juce::Timer as its
// frame step (its timerCallback, which tests call directly) but starts no timer: a
// FrameClock::Member of it joins the shared clock, which calls that step every frame.
class FrameClock : private juce::Timer
{
public:
    static constexpr int kIntervalMs = 33;

    FrameClock() = default;
    ~FrameClock() override;

    // Message thread: calls every member's timerCallback once, in joining order. A member may
    // join or leave others meanwhile; one that has left is not called.
    void tick();

    int getNumMembers() const noexcept;
    bool isRunning() const noexcept { return isTimerRunning(); }

    // Joins its owner to the shared clock for the member's lifetime (message thread). Declare it
    // after everything the owner's timerCallback uses.
    class Member
    {
    public:
        explicit Member(juce::Timer& ownerToTick);
        ~Member();

        // Leaves at once, for an owner whose destructor must stop the frames before it tears
        // anything down.
        void leave();

    private:
        juce::SharedResourcePointer<FrameClock> clock;
        juce::Timer& owner;
        bool joined = true;

        JUCE_DECLARE_NON_COPYABLE(Member)
    };

private:
    void join(juce::Timer& member);
    void leave(juce::Timer& member);
    void timerCallback() override { tick(); }

    std::vector<juce::Timer*> members; // nullptr: left during a tick, removed after it
    bool ticking = false;

    JUCE_DECLARE_NON_COPYABLE(FrameClock)
};

} // namespace mv
