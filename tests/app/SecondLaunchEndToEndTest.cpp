// A second start of the real application by the same user while one runs: it says so on the
// terminal, leaves with status 0 without a window or an audio client of its own, and the running
// window comes to the front with the keyboard focus. The framework's machine-wide lock in /var/tmp,
// left and held there by another user's copy, neither stops the first start nor lets the second
// one run beside it, whether the user is root (who can open that lock) or not (who cannot).

#include "EndToEndFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using mv::test::EndToEndFixture;
using mv::test::SpawnedProcess;

constexpr int kFocusTimeoutMs = 60000;
constexpr uid_t kUnprivilegedUser = 65534; // nobody
constexpr uid_t kOtherUsersId = 4242;      // the owner of the framework's lock: neither of the above

// The framework's single-instance lock file as another user's running copy leaves it: owned by
// that user, readable by no one else, and locked. Whatever was there before comes back afterwards.
class ForeignFrameworkLock
{
public:
    static constexpr const char* kPath = "/var/tmp/juceAppLock_Marvolt";

    ForeignFrameworkLock()
    {
        keptOriginal = ::rename(kPath, aside.toRawUTF8()) == 0;

        fd = ::open(kPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        planted = fd >= 0 && ::fchown(fd, kOtherUsersId, kOtherUsersId) == 0 && ::fchmod(fd, 0600) == 0 &&
                  ::fcntl(fd, F_SETLK, &whole) == 0;
    }

    ~ForeignFrameworkLock()
    {
        if (fd >= 0)
        {
            ::close(fd);
            ::unlink(kPath);
        }
        if (keptOriginal)
            ::rename(aside.toRawUTF8(), kPath);
    }

    bool isPlanted() const noexcept { return planted; }

private:
    const juce::String aside = juce::String(kPath) + ".kept-by-test-" + juce::String((int)::getpid());
    bool keptOriginal = false, planted = false;
    int fd = -1;

    ForeignFrameworkLock(const ForeignFrameworkLock&) = delete;
    ForeignFrameworkLock& operator=(const ForeignFrameworkLock&) = delete;
};

struct LaunchCase
{
    const char* name;
    bool asUnprivilegedUser;
};

// The name, not the bytes, in the test's listing and its failures.
void PrintTo(const LaunchCase& c, std::ostream* os)
{
    *os << c.name;
}

const LaunchCase kLaunchCases[] = {{"ByThisUser", false}, {"ByAnUnprivilegedUser", true}};

class SecondLaunchEndToEnd : public EndToEndFixture, public ::testing::WithParamInterface<LaunchCase>
{
protected:
    // Only root can leave a file owned by another user; others start without it.
    std::unique_ptr<ForeignFrameworkLock> foreignLock;

    void beforeApplicationStarts() override
    {
        if (::geteuid() != 0)
            return;
        foreignLock = std::make_unique<ForeignFrameworkLock>();
        ASSERT_TRUE(foreignLock->isPlanted()) << "cannot plant " << ForeignFrameworkLock::kPath;
    }

    void TearDown() override
    {
        // Before the cross-test lock goes: the next test's run finds /var/tmp as it was.
        foreignLock.reset();
        EndToEndFixture::TearDown();
    }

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

TEST_P(SecondLaunchEndToEnd, SaysSoAndBringsTheRunningWindowToTheFront)
{
    const bool root = ::geteuid() == 0;
    if (GetParam().asUnprivilegedUser)
    {
        if (!root)
            GTEST_SKIP() << "starting the program as another user needs root";
        applicationUser = kUnprivilegedUser;
    }

    launch(1920, 1080, {"setpriv"});
    if (IsSkipped() || HasFatalFailure())
        return;

    ASSERT_TRUE(waitForMainWindowFocus(true)) << "the main window never took the keyboard focus";

    // Something else takes the keyboard: here the screen's root window.
    juce::String rootWindow;
    ASSERT_TRUE(xdotool({"search", "--maxdepth", "0", ""}, &rootWindow));
    ASSERT_TRUE(xdotool({"windowfocus", rootWindow.trim()}));
    ASSERT_TRUE(waitForMainWindowFocus(false)) << "the main window kept the focus or took it back";

    SpawnedProcess second;
    const auto secondLog = temp.getChildFile("marvolt-second.log");
    ASSERT_TRUE(second.start(applicationCommand(), applicationEnvironment(), secondLog));
    const auto status = second.waitForExit(kExitTimeoutMs);
    ASSERT_TRUE(status.has_value()) << "the second start kept running:\n" << tail(secondLog);
    ASSERT_TRUE(WIFEXITED(*status)) << tail(secondLog);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << tail(secondLog);
    EXPECT_TRUE(secondLog.loadFileAsString().contains("Marvolt is already running.")) << tail(secondLog);

    EXPECT_TRUE(waitForMainWindowFocus(true)) << "the running window did not come to the front";
    EXPECT_TRUE(application.isRunning());

    int exitCode = -1;
    EXPECT_EQ(listPorts(exitCode).indexOf("Marvolt-01:out_1"), -1) << "the second start opened the device";

    ASSERT_TRUE(quitWithSigterm());
}

INSTANTIATE_TEST_SUITE_P(Starts, SecondLaunchEndToEnd, ::testing::ValuesIn(kLaunchCases),
                         [](const ::testing::TestParamInfo<LaunchCase>& info)
                         { return std::string(info.param.name); });

} // namespace
