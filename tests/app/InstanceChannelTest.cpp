// The channel through which a second start reaches the running instance.

#include "app/InstanceChannel.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using mv::InstanceChannel;
using mv::test::pumpMessagesUntil;

constexpr uid_t kOtherUser = 65534; // nobody
constexpr int kChildCouldNotSwitchUser = 10;
constexpr int kChildCouldNotConnect = 11;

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
}

TEST(InstanceChannel, AStartByAnotherUserIsNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";

    const auto name = uniqueName();
    int starts = 0;
    InstanceChannel channel(name, [&] { ++starts; });
    ASSERT_TRUE(channel.isListening());

    // The address in the abstract namespace, made before the fork: the child only makes calls
    // that are safe in a child of a process with threads.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto* utf8 = name.toRawUTF8();
    const auto bytes = std::strlen(utf8);
    std::memcpy(address.sun_path + 1, utf8, bytes);
    const auto length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + bytes);

    // The child becomes another user, connects, and waits until the channel has taken the
    // connection and closed it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(kChildCouldNotSwitchUser);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            ::_exit(kChildCouldNotConnect);
        char byte;
        while (::read(fd, &byte, 1) > 0)
        {
        }
        ::_exit(0);
    }

    int status = 0;
    ASSERT_TRUE(pumpMessagesUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }))
        << "the channel never took the other user's connection";
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect as user " << kOtherUser;
    EXPECT_EQ(starts, 0) << "a start by another user was heard";

    // This user's start is heard.
    EXPECT_TRUE(InstanceChannel::notifyRunningInstance(name));
    EXPECT_TRUE(pumpMessagesUntil([&] { return starts == 1; }));
}

} // namespace
