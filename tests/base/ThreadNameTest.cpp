// Thread names as a stack dump or a bug report shows them: a name that fits is kept whole, a
// longer one is cut to the system's 15 bytes (never split inside a character) instead of being
// refused, and the pool's threads carry the names given to it.

#include "base/ThreadName.h"
#include "base/StallTolerantPool.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
juce::String currentThreadName()
{
    return juce::File("/proc/thread-self/comm").loadFileAsString().trimEnd();
}

juce::StringArray threadNamesOfProcess()
{
    juce::StringArray names;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        names.add(task.getChildFile("comm").loadFileAsString().trimEnd());
    return names;
}

TEST(ThreadName, FitsTheNameToWhatTheSystemKeeps)
{
    const std::string x13(13, 'x'), x14(14, 'x');
    const std::string e = "\xc3\xa9";        // a letter of two bytes
    const std::string euro = "\xe2\x82\xac"; // a sign of three bytes
    struct Case
    {
        std::string given, shown;
    };
    const Case cases[] = {
        {"Loader", "Loader"},
        {"Recording files", "Recording files"},  // 15 bytes: whole
        {"Marvolt Recorder", "Marvolt Recorde"}, // 16 bytes: cut, not refused
        {x13 + e, x13 + e},                      // 15 bytes, the last letter two of them
        {x14 + e, x14},                          // the cut would split the letter
        {x13 + e + e, x13 + e},                  // the cut falls between two letters
        {x13 + euro, x13},                       // the cut would split the sign
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.given);
        juce::String shown;
        std::thread named(
            [&]
            {
                mv::nameCurrentThread(c.given.c_str());
                shown = currentThreadName();
            });
        named.join();
        EXPECT_EQ(shown.toStdString(), c.shown);
    }
}

TEST(ThreadName, APoolsThreadsCarryItsNameAndItsWatchTheNameWithWatch)
{
    mv::StallTolerantPool pool("Loader", 1, 1000, 0);
    std::atomic<bool> done{false};
    juce::String jobThread;

    pool.add({},
             [&](const mv::StallTolerantPool::ShouldStop&)
             {
                 jobThread = currentThreadName();
                 done = true;
             });
    while (!done.load())
        juce::Thread::sleep(1);

    EXPECT_EQ(jobThread, "Loader");
    EXPECT_TRUE(threadNamesOfProcess().contains("Loader watch"));
    pool.stop(1000);
}
} // namespace
