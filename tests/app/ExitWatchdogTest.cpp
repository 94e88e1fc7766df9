#include "app/ExitWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

TEST(ExitWatchdog, AnExitThatEndsInTimeGoesOnAndOneThatHangsIsEndedWithItsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    const auto started = std::chrono::steady_clock::now();
    {
        const mv::ExitWatchdog watchdog(60000, 3);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
        << "disarming waited for the bound";

    EXPECT_EXIT(
        {
            const mv::ExitWatchdog watchdog(200, 3);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        ::testing::ExitedWithCode(3), "did not end within 200 ms");
}

} // namespace
