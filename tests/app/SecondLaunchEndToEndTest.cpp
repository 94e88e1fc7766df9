// A second start of the real application while one runs: it says so on the terminal, leaves with
// status 0 without a window or an audio client of its own, and the running window comes to the
// front with the keyboard focus.

#include "EndToEndFixture.h"

#include <sys/wait.h>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::SpawnedProcess;

constexpr int kFocusTimeoutMs = 30000;

class SecondLaunchEndToEnd : public EndToEndFixture
{
protected:
    bool waitForMainWindowFocus(bool focused)
    {
        for (const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kFocusTimeoutMs;
             juce::Time::getMillisecondCounter() < deadline;)
        {
            if (mainWindowHasKeyboardFocus() == focused)
                return true;
            juce::Thread::sleep(100);
        }

        return mainWindowHasKeyboardFocus() == focused;
    }
};

TEST_F(SecondLaunchEndToEnd, SaysSoAndBringsTheRunningWindowToTheFront)
{
    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    ASSERT_TRUE(waitForMainWindowFocus(true)) << "the main window never took the keyboard focus";

    // Something else takes the keyboard: here the screen's root window.
    juce::String root;
    ASSERT_TRUE(xdotool({"search", "--maxdepth", "0", ""}, &root));
    ASSERT_TRUE(xdotool({"windowfocus", root.trim()}));
    ASSERT_TRUE(waitForMainWindowFocus(false));

    SpawnedProcess second;
    const auto secondLog = temp.getChildFile("marvolt-second.log");
    ASSERT_TRUE(
        second.start({juce::File(MARVOLT_APP_PATH).getFullPathName()}, applicationEnvironment(), secondLog));
    const auto status = second.waitForExit(kExitTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "the second start kept running";
    ASSERT_TRUE(WIFEXITED(*status)) << tail(secondLog);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << tail(secondLog);
    EXPECT_TRUE(secondLog.loadFileAsString().contains("Marvolt is already running.")) << tail(secondLog);

    EXPECT_TRUE(waitForMainWindowFocus(true)) << "the running window did not come to the front";
    EXPECT_TRUE(application.isRunning());

    int exitCode = -1;
    EXPECT_EQ(listPorts(exitCode).indexOf("Marvolt-01:out_1"), -1) << "the second start opened the device";

    ASSERT_TRUE(quitWithSigterm());
}

} // namespace
