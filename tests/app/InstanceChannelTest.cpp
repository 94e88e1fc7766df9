// The channel through which a second start reaches the running instance.

#include "app/InstanceChannel.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{

using mv::InstanceChannel;
using mv::test::pumpMessagesUntil;

// A name no running program uses.
juce::String uniqueName()
{
    return "marvolt-test-" + juce::String(juce::Time::currentTimeMillis()) + "-" +
           juce::String(juce::Random::getSystemRandom().nextInt64());
}

TEST(InstanceChannel, ASecondStartReachesTheListeningInstanceOnTheMessageThread)
{
    const auto name = uniqueName();
    int starts = 0;
    bool onMessageThread = false;
    {
        InstanceChannel channel(name,
                                [&]
                                {
                                    ++starts;
                                    onMessageThread =
                                        juce::MessageManager::getInstance()->isThisTheMessageThread();
                                });
        ASSERT_TRUE(channel.isListening());

        // A second channel cannot take the same name while the first holds it.
        InstanceChannel rival(name, [] {});
        EXPECT_FALSE(rival.isListening());

        EXPECT_TRUE(InstanceChannel::notifyRunningInstance(name));
        EXPECT_TRUE(pumpMessagesUntil([&] { return starts == 1; }, 10000));
        EXPECT_TRUE(onMessageThread);

        EXPECT_TRUE(InstanceChannel::notifyRunningInstance(name));
        EXPECT_TRUE(pumpMessagesUntil([&] { return starts == 2; }, 10000));
    }

    // Once the running instance is gone, nobody answers, and a new one can take the name.
    EXPECT_FALSE(InstanceChannel::notifyRunningInstance(name));
    InstanceChannel next(name, [] {});
    EXPECT_TRUE(next.isListening());
}

TEST(InstanceChannel, NamesThatCannotBeUsedListenToNothing)
{
    EXPECT_FALSE(InstanceChannel::notifyRunningInstance({}));
    EXPECT_FALSE(InstanceChannel(juce::String::repeatedString("x", 200), [] {}).isListening());
    EXPECT_NE(InstanceChannel::nameFor("Marvolt"), InstanceChannel::nameFor("Other"));
}

} // namespace
