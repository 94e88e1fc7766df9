// The displays' shared frame clock: one timer that calls its members' frame steps in order.

#include "decks/FrameClock.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

class Display : public juce::Timer
{
public:
    Display(std::string& logToUse, char nameToUse) : log(logToUse), name(nameToUse) {}

    void timerCallback() override
    {
        log += name;
        if (onFrame)
            onFrame();
    }

    std::function<void()> onFrame;

private:
    std::string& log;
    char name;

public:
    mv::FrameClock::Member frame{*this};
};

TEST(FrameClock, TicksItsMembersInJoiningOrderAndStopsWhenTheLastLeaves)
{
    mv::test::initialiseJuceForTests();
    juce::SharedResourcePointer<mv::FrameClock> clock;
    std::string log;

    auto a = std::make_unique<Display>(log, 'a');
    auto b = std::make_unique<Display>(log, 'b');
    auto c = std::make_unique<Display>(log, 'c');
    EXPECT_TRUE(clock->isRunning());
    EXPECT_FALSE(a->isTimerRunning()) << "a member runs no timer of its own";

    clock->tick();
    EXPECT_EQ(log, "abc");

    // One that leaves during a frame is not called in it; one that joins takes its place.
    std::unique_ptr<Display> d;
    a->onFrame = [&]
    {
        c.reset();
        if (d == nullptr)
            d = std::make_unique<Display>(log, 'd');
    };
    log.clear();
    clock->tick();
    EXPECT_EQ(log, "abd");
    EXPECT_EQ(clock->getNumMembers(), 3);

    b.reset();
    d.reset();
    EXPECT_TRUE(clock->isRunning());
    a.reset();
    EXPECT_FALSE(clock->isRunning());
    EXPECT_EQ(clock->getNumMembers(), 0);
}

} // namespace
