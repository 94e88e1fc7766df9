// The exit's last word: each run below is an exit in a child process, with short bounds, and ends
// either by itself (status 0, nothing on stderr) or by the watchdog (its status and one line on
// stderr saying what overran and what was still running).

#include "app/ExitWatchdog.h"
#include "app/QuitSignals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

namespace
{

using mv::ExitWatchdog;
using namespace std::chrono_literals;

// Wide enough that a busy machine's scheduling never looks like a stall.
constexpr ExitWatchdog::Bounds kTestBounds{/* signalToExitMs */ 1000, /* saveStallMs */ 1000,
                                           /* finalSaveLimitMs */ 6000, /* exitMs */ 1000};

// What the disk has taken of the save, as the watchdog sees it grow on a slow disk.
std::atomic<std::uint64_t> diskProgress{0};

// Stuck far longer than any bound; a watchdog that let it be would see the exit end with 0.
void hangLongerThanAnyBound()
{
    std::this_thread::sleep_for(60s);
    std::_Exit(0);
}

// The disk takes some of the save every `everyMs`, `count` times (or for ever, for a negative count).
void writeSlowly(int count, int everyMs)
{
    for (int i = 0; count < 0 || i < count; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        ++diskProgress;
    }
}

struct ExitCase
{
    const char* name;
    std::function<void(ExitWatchdog&)> exit;
    bool endedByWatchdog;
    const char* stderrText; // what the line says; empty when the exit ends by itself
};

// Each exit runs with a watchdog of its own; one that ends by itself disarms it and leaves with 0.
void runExit(const ExitCase& c)
{
    {
        ExitWatchdog watchdog(kTestBounds, [] { return diskProgress.load(); });
        c.exit(watchdog);
    }
    std::_Exit(0);
}

const ExitCase kExits[] = {
    {"an exit that ends in time",
     [](ExitWatchdog& w)
     {
         w.finalSaveBegun();
         writeSlowly(1, 50);
         w.finalSaveEnded();
         std::this_thread::sleep_for(50ms);
     },
     false, ""},

    {"a final save on a slow disk: every write ends, long after the exit's own bound",
     [](ExitWatchdog& w)
     {
         w.finalSaveBegun();
         writeSlowly(8, 300);
         w.finalSaveEnded();
     },
     false, ""},

    {"a final save stuck on a dead disk",
     [](ExitWatchdog& w)
     {
         w.finalSaveBegun();
         ExitWatchdog::noteStep("the final save of library.xml");
         writeSlowly(2, 100);
         hangLongerThanAnyBound();
     },
     true, "the final save made no progress for 1000 ms; still running: the final save of library.xml"},

    {"a final save that keeps writing past its limit",
     [](ExitWatchdog& w)
     {
         w.finalSaveBegun();
         writeSlowly(-1, 100);
     },
     true, "the final save did not end within 6000 ms"},

    {"something stuck after the final save",
     [](ExitWatchdog& w)
     {
         w.finalSaveBegun();
         w.finalSaveEnded();
         ExitWatchdog::noteStep("closing the audio device");
         hangLongerThanAnyBound();
     },
     true, "the exit did not end within 1000 ms of the final save; still running: closing the audio device"},

    {"a quit by signal that the window never begins",
     [](ExitWatchdog&)
     {
         ExitWatchdog::quitSignalled();
         hangLongerThanAnyBound();
     },
     true, "asked to quit by a signal, the window did not begin its exit within 1000 ms"},

    {"a quit by signal that the window begins in time, with a slow save",
     [](ExitWatchdog& w)
     {
         ExitWatchdog::quitSignalled();
         std::this_thread::sleep_for(100ms);
         w.exitBegun();
         w.finalSaveBegun();
         writeSlowly(6, 300);
         w.finalSaveEnded();
     },
     false, ""},

    {"a thread stuck while it holds stderr's stream lock (a write to a terminal that stopped reading)",
     [](ExitWatchdog& w)
     {
         static std::atomic<bool> locked{false};
         std::thread(
             []
             {
                 ::flockfile(stderr);
                 locked = true;
                 hangLongerThanAnyBound();
             })
             .detach();
         while (!locked)
             std::this_thread::yield();
         w.exitBegun();
         hangLongerThanAnyBound();
     },
     true, "the exit did not end within 1000 ms"},

    {"SIGTERM with the message thread stuck: the handler reaches the watchdog",
     [](ExitWatchdog&)
     {
         const mv::QuitSignals signals([] {}, &ExitWatchdog::quitSignalled);
         ::kill(::getpid(), SIGTERM);
         hangLongerThanAnyBound();
     },
     true, "asked to quit by a signal"},
};

TEST(ExitWatchdog, EachExitEndsByItselfOrAtItsBoundWithTheStuckStatusAndALineSayingWhatRan)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    for (const auto& c : kExits)
    {
        SCOPED_TRACE(c.name);

        if (c.endedByWatchdog)
            EXPECT_EXIT(runExit(c), ::testing::ExitedWithCode(ExitWatchdog::kStuckExitStatus),
                        ::testing::AllOf(::testing::HasSubstr(std::string("Marvolt: ") + c.stderrText),
                                         ::testing::HasSubstr("Ending now with status 3")));
        else
            EXPECT_EXIT(runExit(c), ::testing::ExitedWithCode(0),
                        ::testing::Not(::testing::HasSubstr("Marvolt")));
    }
}

TEST(ExitWatchdog, DisarmingDoesNotWaitForTheBound)
{
    const auto started = std::chrono::steady_clock::now();
    {
        ExitWatchdog watchdog({60000, 60000, 60000, 60000}, {});
        watchdog.exitBegun();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

} // namespace
