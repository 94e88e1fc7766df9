// Starts the real application against a JACK server on its dummy driver and ends it the way a
// desktop session does, with SIGTERM.

#include "SpawnedProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using mv::test::SpawnedProcess;

constexpr int kServerStartTimeoutMs = 15000;
constexpr int kPortsTimeoutMs = 60000; // a sanitised build starts slowly
constexpr int kExitTimeoutMs = 30000;
constexpr int kStaleInstanceWaitMs = 10000;
constexpr int kExpectedOutputPorts = 4;
constexpr int kPeriodFrames = 512;
constexpr int kLargerPeriodFrames = 2048;

// The lock the framework's single-instance check takes for an application named "Marvolt".
const char* const kInstanceLockName = "juceAppLock_Marvolt";
const char* const kTestLockName = "marvoltEndToEndTest";
constexpr int kOtherTestRunWaitMs = 300000;

class ApplicationEndToEnd : public ::testing::Test
{
protected:
    mv::test::TempFolder temp;
    juce::String serverName = "marvolt-test-" + juce::String(getpid()) + "-" +
                              juce::String::toHexString(juce::Random::getSystemRandom().nextInt());
    SpawnedProcess xServer, jackServer, application;

    juce::StringPairArray jackEnvironment() const
    {
        juce::StringPairArray env;
        env.set("JACK_DEFAULT_SERVER", serverName);
        env.set("JACK_NO_START_SERVER", "1");
        env.set("JACK_NO_AUDIO_RESERVATION", "1");
        return env;
    }

    // jack_lsp -c: each port on a line of its own, followed by its connections, indented.
    juce::StringArray listPorts(int& exitCode)
    {
        const auto output = temp.getChildFile("jack_lsp.txt");
        exitCode = SpawnedProcess::run({SpawnedProcess::findProgram("jack_lsp"), "-c"}, jackEnvironment(),
                                       output, 10000);
        return juce::StringArray::fromLines(output.loadFileAsString().trimEnd());
    }

    static bool isConnected(const juce::StringArray& listing, const juce::String& port,
                            const juce::String& peer)
    {
        for (int i = listing.indexOf(port) + 1; i > 0 && i < listing.size() && listing[i].startsWithChar(' ');
             ++i)
            if (listing[i].trim() == peer)
                return true;

        return false;
    }

    juce::String tail(const juce::File& log) const
    {
        auto lines = juce::StringArray::fromLines(log.loadFileAsString());
        lines.removeRange(0, juce::jmax(0, lines.size() - 40));
        return lines.joinIntoString("\n");
    }

    // Starts a private X server when the test does not already run under one; returns the
    // DISPLAY value, or an empty string.
    juce::String ensureDisplay()
    {
        const auto existing = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
        if (existing.isNotEmpty())
            return existing;

        const auto xvfb = SpawnedProcess::findProgram("Xvfb");
        if (xvfb.isEmpty())
            return {};

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};

        const bool started = xServer.start(
            {xvfb, "-displayfd", juce::String(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            {}, temp.getChildFile("xvfb.log"), {fds[1]});
        close(fds[1]);

        juce::String number;
        if (started)
        {
            pollfd readable{fds[0], POLLIN, 0};
            char text[32] = {};
            if (poll(&readable, 1, 10000) > 0)
            {
                const auto count = read(fds[0], text, sizeof(text) - 1);
                if (count > 0)
                    number = juce::String(text, (size_t)count).trim();
            }
        }
        close(fds[0]);

        return number.isNotEmpty() ? ":" + number : juce::String();
    }

    void TearDown() override
    {
        application.kill();
        jackServer.terminate(5000);
        xServer.terminate(5000);
    }
};

TEST_F(ApplicationEndToEnd, RunsOnFourJackOutputsFromStartToCleanExitOnSigterm)
{
    const auto jackd = SpawnedProcess::findProgram("jackd");
    const auto jackLsp = SpawnedProcess::findProgram("jack_lsp");
    if (jackd.isEmpty() || jackLsp.isEmpty())
        GTEST_SKIP() << "jackd and jack_lsp (Debian package jackd2) are not installed; the end-to-end audio "
                        "test needs them";

    const juce::File appBinary(MARVOLT_APP_PATH);
    ASSERT_TRUE(appBinary.existsAsFile()) << appBinary.getFullPathName();

    // Only one instance can run per machine, so runs of this test from other build folders wait
    // for each other.
    juce::InterProcessLock testLock(kTestLockName);
    ASSERT_TRUE(testLock.enter(kOtherTestRunWaitMs)) << "another run of this test kept " << kTestLockName;

    // A second instance exits at once with code 0, which would look like a clean run: make sure
    // no other instance holds the lock before starting ours.
    {
        juce::InterProcessLock instanceLock(kInstanceLockName);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kStaleInstanceWaitMs;
        bool free = instanceLock.enter(0);
        while (!free && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep(200);
            free = instanceLock.enter(0);
        }
        ASSERT_TRUE(free) << "Another Marvolt instance is running (it holds /var/tmp/" << kInstanceLockName
                          << "); end it before running this test";
        instanceLock.exit();
    }

    // The dummy driver with four playback ports: the application registers one output port per
    // playback port of the server it connects to.
    const auto jackLog = temp.getChildFile("jackd.log");
    ASSERT_TRUE(jackServer.start({jackd, "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                                  juce::String(kPeriodFrames), "-P", juce::String(kExpectedOutputPorts)},
                                 jackEnvironment(), jackLog));

    bool serverUp = false;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kServerStartTimeoutMs;
         juce::Time::getMillisecondCounter() < deadline && jackServer.isRunning();)
    {
        int exitCode = -1;
        const auto ports = listPorts(exitCode);
        if (exitCode == 0 && ports.contains("system:playback_1"))
        {
            serverUp = true;
            break;
        }
        juce::Thread::sleep(100);
    }
    if (!serverUp)
        GTEST_SKIP() << "jackd could not run its dummy driver here; its output:\n" << tail(jackLog);

    const auto display = ensureDisplay();
    ASSERT_TRUE(display.isNotEmpty()) << "no X display: run under xvfb-run or install Xvfb";

    auto appEnvironment = jackEnvironment();
    appEnvironment.set("XDG_CONFIG_HOME", temp.getChildFile("config").getFullPathName());
    appEnvironment.set("DISPLAY", display);
    ASSERT_TRUE(temp.getChildFile("config").createDirectory());

    const auto appLog = temp.getChildFile("marvolt.log");
    ASSERT_TRUE(application.start({appBinary.getFullPathName()}, appEnvironment, appLog));

    const juce::StringArray expectedPorts{"Marvolt:out_1", "Marvolt:out_2", "Marvolt:out_3", "Marvolt:out_4"};
    static_assert(kExpectedOutputPorts == 4);
    juce::StringArray ports;
    bool portsSeen = false;
    for (auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kPortsTimeoutMs;
         juce::Time::getMillisecondCounter() < deadline && application.isRunning();)
    {
        int exitCode = -1;
        ports = listPorts(exitCode);
        // The ports exist as soon as the device object does; the connections show that it opened
        // and runs.
        portsSeen = true;
        for (int k = 0; k < kExpectedOutputPorts; ++k)
            portsSeen =
                portsSeen && isConnected(ports, expectedPorts[k], "system:playback_" + juce::String(k + 1));
        if (portsSeen)
            break;
        juce::Thread::sleep(250);
    }

    ASSERT_TRUE(application.isRunning()) << "the application ended before its ports appeared:\n"
                                         << tail(appLog);
    ASSERT_TRUE(portsSeen) << "ports and connections on the server:\n"
                           << ports.joinIntoString("\n") << "\napplication output:\n"
                           << tail(appLog);
    EXPECT_FALSE(ports.contains("Marvolt:out_5"));
    EXPECT_FALSE(ports.contains("Marvolt:in_1")) << "no inputs are requested";

    // The server's period grows past the size the application prepared for; JACK does not
    // restart the device for that, so every later callback is a block larger than prepared.
    if (const auto jackBufsize = SpawnedProcess::findProgram("jack_bufsize"); jackBufsize.isNotEmpty())
    {
        const auto output = temp.getChildFile("jack_bufsize.txt");
        ASSERT_EQ(SpawnedProcess::run({jackBufsize, juce::String(kLargerPeriodFrames)}, jackEnvironment(),
                                      output, 10000),
                  0)
            << output.loadFileAsString();

        // About 25 periods of the larger size.
        juce::Thread::sleep(1000);
        ASSERT_TRUE(application.isRunning()) << "the application died on larger blocks:\n" << tail(appLog);

        int exitCode = -1;
        ports = listPorts(exitCode);
        EXPECT_TRUE(isConnected(ports, "Marvolt:out_1", "system:playback_1")) << ports.joinIntoString("\n");
    }

    // A second start hands over to the running instance and leaves at once, opening nothing.
    {
        SpawnedProcess second;
        const auto secondLog = temp.getChildFile("marvolt-second.log");
        ASSERT_TRUE(second.start({appBinary.getFullPathName()}, appEnvironment, secondLog));
        const auto secondStatus = second.waitForExit(kExitTimeoutMs);
        ASSERT_TRUE(secondStatus.has_value()) << "the second instance kept running";
        ASSERT_TRUE(WIFEXITED(*secondStatus)) << tail(secondLog);
        EXPECT_EQ(WEXITSTATUS(*secondStatus), 0) << tail(secondLog);
        EXPECT_TRUE(application.isRunning());

        int exitCode = -1;
        ports = listPorts(exitCode);
        EXPECT_EQ(ports.indexOf("Marvolt-01:out_1"), -1) << "the second instance opened the device";
    }

    ASSERT_TRUE(application.sendSignal(SIGTERM));
    const auto status = application.waitForExit(kExitTimeoutMs);

    ASSERT_TRUE(status.has_value()) << "no exit within " << kExitTimeoutMs << " ms after SIGTERM:\n"
                                    << tail(appLog);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n" << tail(appLog);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << tail(appLog);

    int exitCode = -1;
    ports = listPorts(exitCode);
    EXPECT_FALSE(ports.contains("Marvolt:out_1")) << "the client left its ports behind";
}

} // namespace
