// The stand-in for a stuck share that other tests rely on: if its wrappers did not take hold,
// tests of "nothing freezes" would pass without anything ever being stuck.

#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace
{
using mv::test::StuckShareControl;
using mv::test::TempFolder;

TEST(StuckShare, CallsUnderTheShareWaitUntilItAnswersAndOthersGoOn)
{
    TempFolder temp;
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("track.wav");
    const auto local = temp.getChildFile("local.wav");
    ASSERT_TRUE(shared.replaceWithText("shared"));
    ASSERT_TRUE(local.replaceWithText("local"));

    struct Case
    {
        const char* kinds;
        std::function<void()> call;
    };
    const auto path = shared.getFullPathName().toStdString();
    const Case cases[] = {
        {"stat",
         [path]
         {
             struct stat info;
             ::stat(path.c_str(), &info);
         }},
        {"stat", [&shared] { (void)shared.existsAsFile(); }},
        {"open", [path] { ::close(::open(path.c_str(), O_RDONLY)); }},
        {"", [&shared] { (void)shared.loadFileAsString(); }},
        {"sync",
         [path]
         {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ::fdatasync(fd);
             ::close(fd);
         }},
        {"write",
         [path]
         {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             (void)::write(fd, "x", 1);
             ::close(fd);
         }},
        // A folder's listing, as the framework makes it (opendir, readdir) and as the standard
        // library does (openat, fdopendir, readdir); and by the whole share when nothing is named.
        {"list", [&share] { (void)share.folder().getNumberOfChildFiles(juce::File::findFiles); }},
        {"list",
         [&share]
         {
             for ([[maybe_unused]] const auto& entry :
                  std::filesystem::directory_iterator(share.folder().getFullPathName().toStdString()))
             {
             }
         }},
        {"", [&share] { (void)share.folder().findChildFiles(juce::File::findDirectories, false); }},
        // Free space, as the framework asks it (statfs) and as POSIX does.
        {"statfs", [&share] { (void)share.folder().getBytesFreeOnVolume(); }},
        {"statfs",
         [&share]
         {
             struct statvfs info;
             ::statvfs(share.folder().getFullPathName().toRawUTF8(), &info);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kinds);
        share.stick(c.kinds);
        std::atomic<bool> returned{false};
        std::thread caller(
            [&]
            {
                c.call();
                returned = true;
            });

        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(local.loadFileAsString(), "local"); // a file elsewhere answers at once

        share.release();
        caller.join();
        EXPECT_TRUE(returned.load());
    }

    // Kinds are whole words: "stat" and "statfs" each stop only their own calls.
    const auto returnsWhileStuck = [&share](const char* kinds, const std::function<void()>& call)
    {
        share.stick(kinds);
        std::atomic<bool> returned{false};
        std::thread caller(
            [&]
            {
                call();
                returned = true;
            });
        for (int waitedMs = 0; !returned.load() && waitedMs < 5000; ++waitedMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool result = returned.load();
        share.release();
        caller.join();
        return result;
    };
    const auto folderPath = share.folder().getFullPathName().toStdString();
    EXPECT_TRUE(returnsWhileStuck("stat",
                                  [&]
                                  {
                                      struct statvfs volume;
                                      ::statvfs(folderPath.c_str(), &volume);
                                  }));
    EXPECT_TRUE(returnsWhileStuck("statfs",
                                  [&]
                                  {
                                      struct stat info;
                                      ::stat(folderPath.c_str(), &info);
                                  }));

    // A file opened while the share answered gets stuck on its next read.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    share.stick("read");
    std::atomic<bool> returned{false};
    std::thread reader(
        [&]
        {
            char byte;
            (void)::read(fd, &byte, 1);
            returned = true;
        });
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
    EXPECT_FALSE(returned.load());
    share.release();
    reader.join();
    ::close(fd);

    // So does a listing begun while the share answered, on its next entry.
    DIR* folder = ::opendir(share.folder().getFullPathName().toRawUTF8());
    ASSERT_NE(folder, nullptr);
    share.stick("list");
    std::atomic<bool> listed{false};
    std::thread lister(
        [&]
        {
            (void)::readdir(folder);
            listed = true;
        });
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
    EXPECT_FALSE(listed.load());
    share.release();
    lister.join();
    ::closedir(folder);
}

// A stream's descriptor is closed inside the C library, past the wrapper of close(): the number
// must not stay marked for the pipe that gets it next.
TEST(StuckShare, ADescriptorReusedAfterAStreamOnTheShareClosedIsNotHeld)
{
    TempFolder temp;
    StuckShareControl share(temp.getChildFile("share"));
    const auto shared = share.folder().getChildFile("track.wav");
    ASSERT_TRUE(shared.replaceWithText("shared"));

    FILE* stream = std::fopen(shared.getFullPathName().toRawUTF8(), "r");
    ASSERT_NE(stream, nullptr);
    const int streamFd = ::fileno(stream);
    std::fclose(stream);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(pipeFds[0], streamFd) << "the pipe did not get the stream's number";
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);

    share.stick("read");
    std::atomic<bool> returned{false};
    std::thread reader(
        [&]
        {
            char byte;
            (void)::read(pipeFds[0], &byte, 1);
            returned = true;
        });
    while (!returned && StuckShareControl::stuckCalls() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(returned.load()) << "a read of the pipe was held as if it were on the share";

    share.release();
    reader.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
} // namespace
