#include "EndToEndFixture.h"
#include "app/InstanceLock.h"
#include "library/BrowserPanel.h"
#include "support/SignalGenerators.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::test
{

namespace
{
// The main component's layout (MainComponent::resized).
constexpr int kWindowMargin = 10;
constexpr float kBrowserShare = 0.28f;
constexpr int kMinBrowserHeight = 170;
constexpr int kMaxBrowserHeight = 320;
constexpr int kGapAboveBrowser = 8;
constexpr int kMinWaveformHeight = 170;
constexpr int kMaxWaveformHeight = 240;
constexpr int kGapBelowWaveforms = 8;
constexpr int kMinMixerWidth = 250;
constexpr int kMaxMixerWidth = 360;
constexpr int kColumnInset = 3;

// Deck A's panel down to its transport row (DeckPanel::resized); its tempo column is on the left.
constexpr int kDeckMargin = 8;
constexpr int kDeckHeaderHeight = 18;
constexpr int kDeckHeaderGap = 4;
constexpr int kTempoColumnWidth = 52;
constexpr int kTempoColumnGap = 8;
constexpr int kDeckInfoHeight = 46;
constexpr int kTransportGap = 6;
constexpr int kTransportHeight = 34;
constexpr int kTransportUnits = 8;

// The browser panel's layout (BrowserPanel::resized) and its table.
constexpr int kPanelMargin = 8;
constexpr int kToolbarHeight = 26;
constexpr int kBrowseWidth = 86;
constexpr int kAllWidth = 48;
constexpr int kLoadWidth = 64;
constexpr int kRecordWidth = 92;
constexpr int kFullScreenWidth = 92;
constexpr int kMidiWidth = 76;
constexpr int kGapBelowToolbar = 4;
constexpr int kStatusHeight = 16;
constexpr int kGapBelowStatus = 2;
constexpr int kTreeWidth = 150;
constexpr int kGapBesideTree = 4;
constexpr int kTreeBorder = 2;
constexpr int kTreeRowHeight = 22;
constexpr int kTableOutline = 1;
constexpr int kTableHeaderHeight = 28;           // the framework's default
constexpr int kTitleColumnOffset = 54 + 22 + 40; // past "#" and the lock column
// The table hands its spare width to the columns in proportion to how far each may still grow;
// the title column may grow without end, so on a table wider than its columns "#" keeps its width.
constexpr int kNumberColumnWidth = 54;
constexpr int kLockColumnWidth = 22;

constexpr int kServerStartTimeoutMs = 15000;
constexpr int kFirstDisplayNumber = 200;
constexpr int kDisplayNumberRange = 600;
constexpr int kDisplayAttempts = 50;
constexpr int kDisplayTimeoutMs = 10000;
// A copy with the test's data folder that is still saving on its way out is waited for this long;
// a fresh data folder is never waited for.
constexpr int kStaleInstanceWaitMs = 120000;
constexpr int kCommandTimeoutMs = 20000;
constexpr int kFocusTimeoutMs = 60000;
constexpr int kSettleMs = 500;
constexpr int kCaptureStartTimeoutMs = 15000;
constexpr int kExpectedOutputPorts = 4;
constexpr int kPeriodFrames = 512;
// A sanitised build on a loaded machine can miss a period now and then; the server must not throw
// it out for that.
constexpr int kClientTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 15000;

// The JACK server's name. The registry of servers on a machine has room for a few names only, and
// a server that did not end cleanly keeps its entry until a server of the same name starts again:
// one name for every run keeps the registry from filling up. The tests never run side by side (see
// kTestLockName).
const char* const kServerName = "marvolt-end-to-end";

// Held by every end-to-end test, whichever build folder or test process it runs from; the tests of
// one program wait for each other under ctest -j.
const char* const kTestLockName = "marvoltEndToEndTest";
constexpr int kOtherTestRunWaitMs = 600000;

juce::uint32 deadlineAfter(int ms)
{
    return juce::Time::getMillisecondCounter() + (juce::uint32)ms;
}

bool before(juce::uint32 deadline)
{
    return juce::Time::getMillisecondCounter() < deadline;
}
} // namespace

//==============================================================================
MainWindowLayout::MainWindowLayout(juce::Rectangle<int> windowOnScreen) : window(windowOnScreen)
{
    auto area = juce::Rectangle<int>(window.getWidth(), window.getHeight()).reduced(kWindowMargin);
    const int browserHeight =
        juce::jmin(area.getHeight(), juce::jlimit(kMinBrowserHeight, kMaxBrowserHeight,
                                                  juce::roundToInt(kBrowserShare * (float)area.getHeight())));
    browser = area.removeFromBottom(browserHeight);
    area.removeFromBottom(kGapAboveBrowser);
    waveforms =
        area.removeFromTop(juce::jlimit(kMinWaveformHeight, kMaxWaveformHeight, area.getHeight() / 3));

    area.removeFromTop(kGapBelowWaveforms);
    const int mixerWidth = juce::jlimit(kMinMixerWidth, kMaxMixerWidth, area.getWidth() / 4);
    const int deckWidth = (area.getWidth() - mixerWidth) / 2;
    deckA = area.removeFromLeft(deckWidth).reduced(kColumnInset, 0);
    area.removeFromRight(deckWidth);
    mixer = area.reduced(kColumnInset, 0);
    auto deckBody = deckA.reduced(kDeckMargin);
    deckBody.removeFromTop(kDeckHeaderHeight + kDeckHeaderGap);
    deckBody.removeFromLeft(kTempoColumnWidth + kTempoColumnGap);
    deckBody.removeFromTop(kDeckInfoHeight + kTransportGap);
    deckALoadButton =
        window.getPosition() + juce::Point<int>(deckBody.getX() + deckBody.getWidth() / kTransportUnits / 2,
                                                deckBody.getY() + kTransportHeight / 2);

    browser += window.getPosition();
    waveforms += window.getPosition();
    deckA += window.getPosition();
    mixer += window.getPosition();

    auto inside = browser.reduced(kPanelMargin);
    auto toolbar = inside.removeFromTop(kToolbarHeight);
    const int toolbarMiddle = toolbar.getCentreY();
    loadAButton = {toolbar.getX() + kBrowseWidth + kAllWidth + kLoadWidth / 2, toolbarMiddle};
    loadBButton = loadAButton.translated(kLoadWidth, 0);
    midiButton = {toolbar.getRight() - kRecordWidth - kFullScreenWidth - kMidiWidth / 2, toolbarMiddle};

    inside.removeFromTop(kGapBelowToolbar);
    statusLine = inside.removeFromTop(kStatusHeight);
    inside.removeFromTop(kGapBelowStatus);
    tree = inside.removeFromLeft(kTreeWidth);
    inside.removeFromLeft(kGapBesideTree);
    table = inside;
}

juce::Point<int> MainWindowLayout::treeRow(int row) const
{
    return {tree.getCentreX(), tree.getY() + kTreeBorder + row * kTreeRowHeight + kTreeRowHeight / 2};
}

juce::Point<int> MainWindowLayout::tableRow(int row) const
{
    const int rowHeight = BrowserPanel::kRowHeight;
    return {table.getX() + kTitleColumnOffset,
            table.getY() + kTableOutline + kTableHeaderHeight + row * rowHeight + rowHeight / 2};
}

juce::Point<int> MainWindowLayout::lockCell(int row) const
{
    return {table.getX() + kTableOutline + kNumberColumnWidth + kLockColumnWidth / 2, tableRow(row).y};
}

juce::Point<int> MainWindowLayout::background() const
{
    return {window.getCentreX(), window.getY() + kWindowMargin / 2};
}

juce::Rectangle<int> MainWindowLayout::deckALane() const
{
    auto lane = waveforms.reduced(30, 8);
    return lane.removeFromTop(waveforms.getHeight() / 4);
}

//==============================================================================
EndToEndFixture::EndToEndFixture()
{
    home.createDirectory();
    configHome.createDirectory();
    tracks.createDirectory();
}

EndToEndFixture::~EndToEndFixture() = default;

void EndToEndFixture::TearDown()
{
    endRun();
    testLock.reset();
}

void EndToEndFixture::endRun()
{
    // Clients first and politely: a server whose client vanished mid-period waits out its client
    // timeout, and a server killed for taking too long leaves its entry in the machine's JACK
    // registry.
    recorder.stop();
    application.terminate(kStopTimeoutMs);
    windowManager.terminate(kStopTimeoutMs);
    jackServer.terminate(kStopTimeoutMs + kClientTimeoutMs);
    stopXServer();
}

void EndToEndFixture::notServedInTime(const juce::String& what)
{
    unjudged.add(what);
}

void EndToEndFixture::repeatUntilServedInTime(const std::function<void()>& scenario)
{
    juce::StringArray tries;
    for (int attempt = 1; attempt <= kTimedScenarioTries; ++attempt)
    {
        if (attempt > 1)
        {
            endRun();
            for (const auto& folder : {home, configHome})
            {
                folder.deleteRecursively();
                folder.createDirectory();
            }
            SetUp();
            if (HasFatalFailure())
                return;
        }

        unjudged.clear();
        scenario();
        if (HasFatalFailure() || IsSkipped())
            return;

        tries.add(
            "try " + juce::String(attempt) + ": " + describeCapture() +
            (unjudged.isEmpty() ? juce::String() : "; not served in time: " + unjudged.joinIntoString(", ")));
        if (unjudged.isEmpty())
        {
            // Kept in the test's output: how busy the machine was, and how often it had to try.
            std::cout << "[  timed   ] served in time at " << tries.joinIntoString("; ") << std::endl;
            return;
        }
    }

    ADD_FAILURE() << "the server served no stretch that the test judges in time in " << kTimedScenarioTries
                  << " tries; the machine was too busy to tell:\n"
                  << tries.joinIntoString("\n");
}

void EndToEndFixture::launch(int screenWidth, int screenHeight, const juce::StringArray& morePrograms)
{
    juce::StringArray programs{"Xvfb", "xdotool"};
    if (withJackServer)
        programs.addArray({"jackd", "jack_lsp"});
    programs.addArray(morePrograms);
    if (underWindowManager)
        programs.add("openbox");
    if (const auto missing = missingPrograms(programs); missing.isNotEmpty())
        GTEST_SKIP() << "the end-to-end test needs " << missing
                     << " (Debian packages jackd2, jack-capture, xvfb, xdotool, imagemagick; "
                        "scripts/install-deps.sh installs them)";

    ASSERT_TRUE(claimSingleInstance());

    const auto started = startServers(screenWidth, screenHeight);
    if (serverUnusable)
        GTEST_SKIP() << started.message();
    ASSERT_TRUE(started);

    if (underWindowManager)
        ASSERT_TRUE(startWindowManager());

    beforeApplicationStarts();
    if (HasFatalFailure() || IsSkipped())
        return;

    ASSERT_TRUE(startApplication());
}

::testing::AssertionResult EndToEndFixture::startWindowManager()
{
    // Openbox runs its start-up command once it manages the screen.
    const auto ready = temp.getChildFile("window-manager-ready");
    auto env = applicationEnvironment();
    if (!windowManager.start({SpawnedProcess::findProgram("openbox"), "--startup",
                              SpawnedProcess::findProgram("touch") + " " + ready.getFullPathName()},
                             env, temp.getChildFile("openbox.log")))
        return ::testing::AssertionFailure() << "openbox did not start";

    for (const auto deadline = deadlineAfter(kServerStartTimeoutMs);
         before(deadline) && windowManager.isRunning();)
    {
        if (ready.existsAsFile())
            return ::testing::AssertionSuccess();
        juce::Thread::sleep(50);
    }

    return ::testing::AssertionFailure() << "openbox never managed the screen:\n"
                                         << tail(temp.getChildFile("openbox.log"));
}

juce::String EndToEndFixture::missingPrograms(const juce::StringArray& names)
{
    juce::StringArray missing;
    for (auto& name : names)
        if (SpawnedProcess::findProgram(name).isEmpty())
            missing.add(name);

    return missing.joinIntoString(" ");
}

::testing::AssertionResult EndToEndFixture::claimSingleInstance()
{
    testLock = std::make_unique<juce::InterProcessLock>(kTestLockName);
    if (!testLock->enter(kOtherTestRunWaitMs))
        return ::testing::AssertionFailure() << "another end-to-end test kept " << kTestLockName;

    // A second copy with the same data folder exits at once with code 0, which would look like a
    // clean run: no copy may hold this test's data folder when ours starts (one still saving on its
    // way out of an earlier start of this test is waited for).
    dataFolder.createDirectory();
    const auto deadline = deadlineAfter(kStaleInstanceWaitMs);
    auto probe = std::make_unique<InstanceLock>(dataFolder);
    while (probe->getState() == InstanceLock::State::heldByCopy && before(deadline))
    {
        probe.reset();
        juce::Thread::sleep(200);
        probe = std::make_unique<InstanceLock>(dataFolder);
    }
    if (probe->getState() != InstanceLock::State::acquired)
        return ::testing::AssertionFailure() << "a Marvolt copy holds " << dataFolder.getFullPathName()
                                             << ", or it cannot be locked: " << probe->getProblem();

    return ::testing::AssertionSuccess();
}

// Servers of other sandboxes on this machine leave no lock file in our /tmp, but they hold their
// abstract socket, which clients try first: a client of such a display would reach the other
// server, and our input events would land in someone else's windows.
static bool isDisplayFree(int number)
{
    if (juce::File("/tmp/.X" + juce::String(number) + "-lock").exists())
        return false;

    const auto socketName = " @/tmp/.X11-unix/X" + juce::String(number);
    for (auto& line : juce::StringArray::fromLines(juce::File("/proc/net/unix").loadFileAsString()))
        if (line.endsWith(socketName))
            return false;

    return true;
}

int EndToEndFixture::unusedDisplayNumber()
{
    for (int number = kFirstDisplayNumber + juce::Random::getSystemRandom().nextInt(kDisplayNumberRange);;
         ++number)
        if (isDisplayFree(number))
            return number;
}

::testing::AssertionResult EndToEndFixture::startXServer(int screenWidth, int screenHeight)
{
    // Always a display of our own: real input events on a display shared with other tests would
    // land in their windows.
    const auto log = temp.getChildFile("xvfb.log");
    int number = kFirstDisplayNumber + juce::Random::getSystemRandom().nextInt(kDisplayNumberRange);

    for (int attempt = 0; attempt < kDisplayAttempts; ++attempt, ++number)
    {
        if (!isDisplayFree(number))
            continue;

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "no pipe";

        xServer = std::make_unique<SpawnedProcess>();
        const bool started =
            xServer->start({SpawnedProcess::findProgram("Xvfb"), ":" + juce::String(number), "-displayfd",
                            juce::String(fds[1]), "-screen", "0",
                            juce::String(screenWidth) + "x" + juce::String(screenHeight) + "x24", "-nolisten",
                            "tcp", "-noreset"},
                           {}, log, {fds[1]});
        close(fds[1]);

        // The server writes its number once it listens, and again later (when it is ready, and
        // after every reset, which -noreset prevents); a write into a pipe nobody holds any more
        // ends it, so the read end stays open as long as the server runs.
        juce::String ready;
        pollfd readable{fds[0], POLLIN, 0};
        char text[32] = {};
        if (started && poll(&readable, 1, kDisplayTimeoutMs) > 0)
            if (const auto count = read(fds[0], text, sizeof(text) - 1); count > 0)
                ready = juce::String(text, (size_t)count).trim();
        displayNumberPipe = fds[0];

        // Another server took the number meanwhile, or holds a listener we could not create.
        if (ready.getIntValue() != number || log.loadFileAsString().contains("CreateListener"))
        {
            stopXServer();
            continue;
        }

        display = ":" + ready;
        return ::testing::AssertionSuccess();
    }

    return ::testing::AssertionFailure() << "Xvfb found no free display:\n" << tail(log);
}

void EndToEndFixture::stopXServer()
{
    if (xServer != nullptr)
        xServer->terminate(kStopTimeoutMs);
    xServer.reset();

    if (displayNumberPipe >= 0)
        close(displayNumberPipe);
    displayNumberPipe = -1;
}

::testing::AssertionResult EndToEndFixture::startServers(int screenWidth, int screenHeight)
{
    if (auto started = startXServer(screenWidth, screenHeight); !started || !withJackServer)
        return started;

    // Under the lock no other run has a server of this name; one that answers was left by a run that
    // was killed, and the test would talk to it instead of to its own.
    if (int exitCode = -1; listPorts(exitCode), exitCode == 0)
        return ::testing::AssertionFailure() << "a JACK server named " << kServerName
                                             << " is still running, left by an earlier run: end it first";

    // The dummy driver with four playback ports: the application registers one output port per
    // playback port of the server it connects to.
    if (!jackServer.start({SpawnedProcess::findProgram("jackd"), "--no-realtime", "--timeout",
                           juce::String(kClientTimeoutMs), "-d", "dummy", "-r", juce::String(kSampleRate),
                           "-p", juce::String(kPeriodFrames), "-P", juce::String(kExpectedOutputPorts)},
                          jackEnvironment(), temp.getChildFile("jackd.log")))
        return ::testing::AssertionFailure() << "jackd did not start";

    for (const auto deadline = deadlineAfter(kServerStartTimeoutMs);
         before(deadline) && jackServer.isRunning();)
    {
        int exitCode = -1;
        if (listPorts(exitCode).contains("system:playback_1") && exitCode == 0)
            return ::testing::AssertionSuccess();
        juce::Thread::sleep(100);
    }

    serverUnusable = true;
    return ::testing::AssertionFailure() << "jackd could not run its dummy driver here:\n" << jackLogTail();
}

::testing::AssertionResult EndToEndFixture::startApplication()
{
    const juce::File appBinary(MARVOLT_APP_PATH);
    if (!appBinary.existsAsFile())
        return ::testing::AssertionFailure() << "no application at " << appBinary.getFullPathName();

    if (applicationUser.has_value())
        if (auto handedOver = handOverFolders(*applicationUser); !handedOver)
            return handedOver;

    if (!application.start(applicationCommand(), applicationEnvironment(), temp.getChildFile("marvolt.log")))
        return ::testing::AssertionFailure() << "the application did not start";

    juce::StringArray ports;
    bool connected = applicationUser.has_value() || !withJackServer;
    for (const auto deadline = deadlineAfter(kPortsTimeoutMs); !connected && before(deadline);)
    {
        if (!application.isRunning())
            return ::testing::AssertionFailure()
                   << "the application ended at start on display " << display << ":\n"
                   << applicationLogTail() << "\nX server:\n"
                   << tail(temp.getChildFile("xvfb.log"));

        int exitCode = -1;
        ports = listPorts(exitCode);
        // The ports exist as soon as the device object does; the connections show that it opened
        // and runs.
        connected = true;
        for (int k = 1; k <= kExpectedOutputPorts; ++k)
            connected = connected && isConnected(ports, "Marvolt:out_" + juce::String(k),
                                                 "system:playback_" + juce::String(k));
        if (!connected)
            juce::Thread::sleep(250);
    }
    if (!connected)
        return ::testing::AssertionFailure() << "ports and connections on the server:\n"
                                             << ports.joinIntoString("\n") << "\napplication output:\n"
                                             << applicationLogTail();

    // The window first appears small and then takes the size its content asks for; clicks are
    // aimed once it has stopped moving.
    auto bounds = waitForMainWindow([](auto b) { return b.getWidth() >= 1000; }, kPortsTimeoutMs);
    for (const auto deadline = deadlineAfter(kPortsTimeoutMs); bounds.has_value() && before(deadline);)
    {
        juce::Thread::sleep(kSettleMs);
        const auto again = findWindow("Marvolt");
        if (again == bounds)
            return ::testing::AssertionSuccess();
        bounds = again;
    }

    return ::testing::AssertionFailure() << "no main window that stays put:\n" << applicationLogTail();
}

juce::StringArray EndToEndFixture::applicationCommand() const
{
    juce::StringArray command;
    if (applicationUser.has_value())
    {
        const auto id = juce::String((int)*applicationUser);
        command.addArray({SpawnedProcess::findProgram("setpriv"), "--reuid=" + id, "--regid=" + id,
                          "--clear-groups", "--"});
    }
    command.add(juce::File(MARVOLT_APP_PATH).getFullPathName());
    return command;
}

::testing::AssertionResult EndToEndFixture::handOverFolders(uid_t user)
{
    for (const auto& folder : {home, configHome})
    {
        folder.createDirectory();
        auto entries = folder.findChildFiles(juce::File::findFilesAndDirectories, true);
        entries.add(folder);
        for (const auto& entry : entries)
            if (::lchown(entry.getFullPathName().toRawUTF8(), user, user) != 0)
                return ::testing::AssertionFailure()
                       << "cannot hand " << entry.getFullPathName() << " to user " << (int)user;
    }
    return ::testing::AssertionSuccess();
}

bool EndToEndFixture::signalXServer(int signalNumber)
{
    return xServer != nullptr && xServer->sendSignal(signalNumber);
}

::testing::AssertionResult EndToEndFixture::quitWithSigterm()
{
    if (!application.sendSignal(SIGTERM))
        return ::testing::AssertionFailure() << "the application was no longer running:\n"
                                             << applicationLogTail();

    const auto status = application.waitForExit(kExitTimeoutMs);
    if (!status.has_value())
        return ::testing::AssertionFailure() << "no exit within " << kExitTimeoutMs << " ms after SIGTERM:\n"
                                             << applicationLogTail();
    if (!WIFEXITED(*status))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status) << ":\n"
                                             << applicationLogTail();
    if (WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status) << ":\n"
                                             << applicationLogTail();

    return ::testing::AssertionSuccess();
}

//==============================================================================
std::optional<juce::Rectangle<int>> EndToEndFixture::findWindow(const juce::String& name,
                                                                juce::String* windowId)
{
    juce::String ids;
    if (!xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &ids))
        return std::nullopt;

    std::optional<juce::Rectangle<int>> largest;
    for (auto& id : juce::StringArray::fromLines(ids.trim()))
    {
        juce::String geometry;
        if (!xdotool({"getwindowgeometry", "--shell", id.trim()}, &geometry))
            continue;

        juce::StringPairArray values;
        for (auto& line : juce::StringArray::fromLines(geometry))
            values.set(line.upToFirstOccurrenceOf("=", false, false),
                       line.fromFirstOccurrenceOf("=", false, false));

        const juce::Rectangle<int> bounds(values["X"].getIntValue(), values["Y"].getIntValue(),
                                          values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue());
        if (!largest.has_value() ||
            bounds.getWidth() * bounds.getHeight() > largest->getWidth() * largest->getHeight())
        {
            largest = bounds;
            if (windowId != nullptr)
                *windowId = id.trim();
        }
    }

    return largest;
}

bool EndToEndFixture::mainWindowHasKeyboardFocus()
{
    juce::String mainWindow, focused;
    return findWindow("Marvolt", &mainWindow).has_value() && xdotool({"getwindowfocus"}, &focused) &&
           focused.trim() == mainWindow;
}

std::optional<juce::Rectangle<int>>
EndToEndFixture::waitForMainWindow(std::function<bool(juce::Rectangle<int>)> condition, int timeoutMs)
{
    std::optional<juce::Rectangle<int>> bounds;
    for (const auto deadline = deadlineAfter(timeoutMs); before(deadline) && application.isRunning();)
    {
        bounds = findWindow("Marvolt");
        if (bounds.has_value() && condition(*bounds))
            return bounds;
        juce::Thread::sleep(200);
    }

    return bounds.has_value() && condition(*bounds) ? bounds : std::nullopt;
}

std::optional<MainWindowLayout> EndToEndFixture::mainWindowLayout()
{
    if (const auto bounds = findWindow("Marvolt"))
        return MainWindowLayout(*bounds);

    return std::nullopt;
}

::testing::AssertionResult EndToEndFixture::xdotool(const juce::StringArray& arguments, juce::String* output)
{
    const auto outputFile = temp.getChildFile("xdotool.txt");
    juce::StringArray command{SpawnedProcess::findProgram("xdotool")};
    command.addArray(arguments);

    juce::StringPairArray env;
    env.set("DISPLAY", display);
    const int exitCode = SpawnedProcess::run(command, env, outputFile, kCommandTimeoutMs);

    if (output != nullptr)
        *output = outputFile.loadFileAsString();

    if (exitCode != 0)
        return ::testing::AssertionFailure() << "xdotool " << arguments.joinIntoString(" ") << " ended with "
                                             << exitCode << ": " << outputFile.loadFileAsString();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult EndToEndFixture::click(juce::Point<int> where, int clicks)
{
    // One xdotool run: the server takes the motion and the clicks in order. (Its --sync would wait
    // for ever when the pointer is there already.)
    return xdotool({"mousemove", juce::String(where.x), juce::String(where.y), "click", "--repeat",
                    juce::String(clicks), "--delay", "80", "1"});
}

::testing::AssertionResult EndToEndFixture::restPointer()
{
    const auto layout = mainWindowLayout();
    if (!layout.has_value())
        return ::testing::AssertionFailure() << "no main window";

    const auto spot = layout->background();
    return xdotool({"mousemove", juce::String(spot.x), juce::String(spot.y)});
}

::testing::AssertionResult EndToEndFixture::pressKeys(const juce::String& keys)
{
    // The window takes the keyboard focus itself once it is shown, and again each time it is made
    // anew (full screen); keys sent before that would go astray.
    bool focused = mainWindowHasKeyboardFocus();
    for (const auto deadline = deadlineAfter(kFocusTimeoutMs); !focused && before(deadline);)
    {
        juce::Thread::sleep(100);
        focused = mainWindowHasKeyboardFocus();
    }
    if (!focused)
        return ::testing::AssertionFailure() << "the main window never took the keyboard focus";

    // The pointer rests on the window's background, where no control shows a tooltip.
    const auto layout = mainWindowLayout();
    if (!layout.has_value())
        return ::testing::AssertionFailure() << "no main window";

    const auto spot = layout->background();
    return xdotool({"mousemove", juce::String(spot.x), juce::String(spot.y), "key", "--delay", "60", keys});
}

juce::Image EndToEndFixture::screenshot(const juce::String& name)
{
    const auto file = temp.getChildFile(name + ".png");
    file.deleteFile();

    juce::StringPairArray env;
    env.set("DISPLAY", display);
    if (SpawnedProcess::run(
            {SpawnedProcess::findProgram("import"), "-window", "root", file.getFullPathName()}, env,
            temp.getChildFile("import.txt"), kCommandTimeoutMs) != 0)
        return {};

    if (const auto keep = juce::SystemStats::getEnvironmentVariable("MARVOLT_SCREENSHOT_DIR", {});
        juce::File::isAbsolutePath(keep))
    {
        juce::File(keep).createDirectory();
        file.copyFileTo(juce::File(keep).getChildFile(file.getFileName()));
    }

    return juce::ImageFileFormat::loadFrom(file);
}

bool EndToEndFixture::waitForScreen(std::function<bool(const juce::Image&)> condition, int timeoutMs)
{
    for (const auto deadline = deadlineAfter(timeoutMs); before(deadline) && application.isRunning();)
    {
        const auto image = screenshot("waiting");
        if (image.isValid() && condition(image))
            return true;
        juce::Thread::sleep(300);
    }

    return false;
}

//==============================================================================
bool EndToEndFixture::waitUntil(std::function<bool()> condition, int timeoutMs, int pollMs)
{
    for (const auto deadline = deadlineAfter(timeoutMs); before(deadline) && application.isRunning();)
    {
        if (condition())
            return true;
        juce::Thread::sleep(pollMs);
    }

    return condition();
}

::testing::AssertionResult EndToEndFixture::startCapture()
{
    recorder.stop();
    heardPositions.clear();
    if (const auto error =
            recorder.start(kServerName, {"Marvolt:out_1", "Marvolt:out_2"}, kLongestCaptureSeconds);
        error.isNotEmpty())
        return ::testing::AssertionFailure() << "no capture of the master outputs: " << error << "\n"
                                             << jackLogTail();

    // The connections hold from the next period on; wait for one so that the capture begins with
    // the master.
    const auto periods = recorder.getPeriods();
    if (!waitUntil([&] { return recorder.getPeriods() > periods + 1; }, kCaptureStartTimeoutMs, 10))
        return ::testing::AssertionFailure() << "the server ran no period for the capture:\n"
                                             << jackLogTail();

    return ::testing::AssertionSuccess();
}

juce::AudioBuffer<float> EndToEndFixture::stopCapture()
{
    recorder.stop();
    return recorder.getRecording();
}

juce::AudioBuffer<float> EndToEndFixture::capturedSoFar() const
{
    return recorder.getRecording();
}

double EndToEndFixture::capturedSeconds() const
{
    return recorder.getSecondsRecorded();
}

bool EndToEndFixture::waitForCapture(std::function<bool(const juce::AudioBuffer<float>&)> condition,
                                     int timeoutMs)
{
    return waitUntil([&] { return condition(recorder.getRecording()); }, timeoutMs, 200);
}

::testing::AssertionResult
EndToEndFixture::waitUntilHeard(const juce::String& what,
                                std::function<bool(const std::vector<mv::test::Run>&)> condition)
{
    std::vector<mv::test::Run> runs;
    if (waitForCapture(
            [&](const juce::AudioBuffer<float>& capture)
            {
                appendTrackPositions(capture, kSampleRate, heardPositions);
                runs = continuousRuns(heardPositions);
                return condition(runs);
            },
            kHeardTimeoutMs))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "never heard " << what << " (" << describeCapture() << "):\n"
                                         << describeRuns(runs) << applicationLogTail();
}

::testing::AssertionResult EndToEndFixture::waitUntilCapturedFor(double seconds)
{
    const double until = capturedSeconds() + seconds;
    if (waitUntil([&] { return capturedSeconds() >= until; }, kHeardTimeoutMs))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "the capture stopped short of " << until << " s (" << describeCapture() << "):\n"
           << applicationLogTail();
}

UnservedTime EndToEndFixture::unservedTimeOfCapture() const
{
    return {recorder.getLateSeconds(), recorder.getMissedSeconds(),
            recorder.getSampleRate() > 0.0 ? kPeriodFrames / recorder.getSampleRate() : 0.0};
}

juce::String EndToEndFixture::describeCapture() const
{
    juce::String text;
    text << juce::String(recorder.getSecondsRecorded(), 2) << " s captured in " << recorder.getPeriods()
         << " periods; the server reported " << recorder.getServerXruns() << " late periods";
    if (const auto lost = recorder.getLostFrames(); lost > 0)
        text << "; the capture missed " << juce::String((double)lost / recorder.getSampleRate(), 2)
             << " s in " << (int)recorder.getMissedSeconds().size() << " stretches, left silent";
    if (recorder.wasShutDown())
        text << "; the server threw the capture out";
    if (recorder.overflowed())
        text << "; the capture ran out of room";
    return text;
}

//==============================================================================
juce::StringPairArray EndToEndFixture::jackEnvironment() const
{
    juce::StringPairArray env;
    env.set("JACK_DEFAULT_SERVER", kServerName);
    env.set("JACK_NO_START_SERVER", "1");
    env.set("JACK_NO_AUDIO_RESERVATION", "1");
    return env;
}

juce::StringPairArray EndToEndFixture::applicationEnvironment() const
{
    auto env = jackEnvironment();
    env.set("HOME", home.getFullPathName());
    env.set("XDG_CONFIG_HOME", configHome.getFullPathName());
    env.set("DISPLAY", display);
    env.addArray(moreApplicationEnvironment);
    return env;
}

juce::StringArray EndToEndFixture::listPorts(int& exitCode)
{
    const auto output = temp.getChildFile("jack_lsp.txt");
    exitCode = SpawnedProcess::run({SpawnedProcess::findProgram("jack_lsp"), "-c"}, jackEnvironment(), output,
                                   10000);
    return juce::StringArray::fromLines(output.loadFileAsString().trimEnd());
}

bool EndToEndFixture::isConnected(const juce::StringArray& listing, const juce::String& port,
                                  const juce::String& peer)
{
    for (int i = listing.indexOf(port) + 1; i > 0 && i < listing.size() && listing[i].startsWithChar(' ');
         ++i)
        if (listing[i].trim() == peer)
            return true;

    return false;
}

juce::String EndToEndFixture::tail(const juce::File& log) const
{
    auto lines = juce::StringArray::fromLines(log.loadFileAsString());
    // The framework logs every refused window property under a server without a window manager.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith("ERROR: X returned BadAtom"))
            lines.remove(i);
    lines.removeRange(0, juce::jmax(0, lines.size() - 40));
    return lines.joinIntoString("\n");
}

//==============================================================================
double EndToEndFixture::brightShare(const juce::Image& shot, juce::Rectangle<int> area)
{
    area = area.getIntersection(shot.getBounds());
    if (area.isEmpty())
        return 0.0;

    int bright = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = shot.getPixelAt(x, y); juce::jmax(p.getRed(), p.getGreen(), p.getBlue()) > 140)
                ++bright;

    return (double)bright / (area.getWidth() * area.getHeight());
}

const juce::XmlElement* EndToEndFixture::findTrack(const juce::XmlElement& library, const juce::File& file)
{
    for (auto* track : library.getChildWithTagNameIterator("TRACK"))
        if (juce::File(track->getStringAttribute("path")) == file)
            return track;

    return nullptr;
}

juce::String EndToEndFixture::describeMainWindow()
{
    const auto bounds = findWindow("Marvolt");
    return bounds.has_value() ? bounds->toString() : juce::String("no main window");
}

::testing::AssertionResult EndToEndFixture::waitUntilDeckAShowsItsTrack(const MainWindowLayout& layout)
{
    double share = 0.0;
    if (waitForScreen(
            [&](const juce::Image& shot)
            {
                share = brightShare(shot, layout.deckALane());
                return share > kLoadedWaveformShare;
            },
            kLoadTimeoutMs))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "deck A never showed its track (" << share * 100.0 << " % of its lane lit; window "
           << describeMainWindow() << ", expected " << layout.window.toString() << "):\n"
           << applicationLogTail();
}

} // namespace mv::test
