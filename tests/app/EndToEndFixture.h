#pragma once

#include "JackPortRecorder.h"
#include "RisingToneTrack.h"
#include "SpawnedProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace mv::test
{

// Where the main window's controls are on the screen, worked out from the window's bounds with the
// layout rules of the main component and the browser panel; nothing is taken from fixed screen
// positions.
struct MainWindowLayout
{
    explicit MainWindowLayout(juce::Rectangle<int> windowOnScreen);

    juce::Rectangle<int> window, waveforms, deckA, mixer, browser, statusLine, tree, table;
    // deckALoadButton opens deck A's Load dialog; the others are the browser's.
    juce::Point<int> loadAButton, loadBButton, midiButton, deckALoadButton;

    // The middle of a row of the track table's title column.
    juce::Point<int> tableRow(int row) const;
    // The middle of a row's grid-lock cell, which a click toggles.
    juce::Point<int> lockCell(int row) const;

    // The middle of a row of the library tree, counted from its top, while no progress bar shows.
    juce::Point<int> treeRow(int row) const;

    // A spot of the main component's own background: no control, no tooltip.
    juce::Point<int> background() const;

    // Deck A's lane of the stacked waveform view, clear of its label.
    juce::Rectangle<int> deckALane() const;
};

// One run of the real application on a display, a JACK server and a home folder of its own,
// driven by real input events through the X test extension (xdotool). Every test holds a lock
// across test processes, so that the tests, which share one JACK server name and load the machine
// heavily, run one at a time; the test ends only the processes it started, by process id.
class EndToEndFixture : public ::testing::Test
{
protected:
    static constexpr int kSampleRate = 48000;
    static constexpr int kPortsTimeoutMs = 60000; // a sanitised build starts slowly
    static constexpr int kExitTimeoutMs = 30000;

    EndToEndFixture();
    ~EndToEndFixture() override;

    void TearDown() override;

    // Ends what launch started (the capture, the application, the window manager and the servers),
    // as at the end of the test, keeping the cross-test lock.
    void endRun();

    // Runs a scenario of the whole application whose timing is judged on its capture until the
    // server has served in time what it judges, at most kTimedScenarioTries times. The scenario
    // launches the application itself and calls notServedInTime when the capture held nothing
    // served in time for one of its timing checks. Between tries the run ends and the test's
    // folders are laid out anew (SetUp). Fails the test when no try was served in time.
    void repeatUntilServedInTime(const std::function<void()>& scenario);
    void notServedInTime(const juce::String& what);
    static constexpr int kTimedScenarioTries = 4;

    // Takes the cross-test lock, starts the servers and the application; skips the test when a
    // program it needs is missing or JACK cannot run its dummy driver here. Callers return when
    // IsSkipped() or HasFatalFailure().
    void launch(int screenWidth, int screenHeight, const juce::StringArray& morePrograms = {});
    // Called by launch under the cross-test lock, just before the application starts: what a test
    // sets up here meets no other test's run. A test skipped here does not start the application.
    virtual void beforeApplicationStarts() {}

    // Set before launch to false for a test that brings a sound server of its own: no JACK server
    // starts, and the application is waited for only until its main window shows.
    bool withJackServer = true;

    // A display number no X server on this machine uses.
    static int unusedDisplayNumber();

    // The names of the programs in the list that are not on PATH, separated by blanks.
    static juce::String missingPrograms(const juce::StringArray& names);

    // Takes the cross-test lock and makes sure no copy of the application runs with this test's
    // data folder (a start would otherwise hand over to it and end at once, with status 0).
    ::testing::AssertionResult claimSingleInstance();

    // A private X server of the given screen size and a JACK server on its dummy driver with
    // four playback ports. A server that cannot run its dummy driver here sets serverUnusable.
    ::testing::AssertionResult startServers(int screenWidth, int screenHeight);
    bool serverUnusable = false;
    juce::String jackLogTail() const { return tail(temp.getChildFile("jackd.log")); }

    // Starts the application and waits until its four outputs are connected (unless it runs as
    // another user) and its main window is shown.
    ::testing::AssertionResult startApplication();
    // The command that starts the application, as applicationUser when that is set.
    juce::StringArray applicationCommand() const;
    juce::String applicationLogTail() const { return tail(temp.getChildFile("marvolt.log")); }

    // Set before launch: the display runs a window manager (openbox, with its own configuration
    // in the test's home folder) from before the application starts; the test is skipped where
    // openbox is missing. Without it the application's windows have no frames.
    bool underWindowManager = false;
    ::testing::AssertionResult startWindowManager();
    SpawnedProcess windowManager;

    // Sends SIGTERM and expects the application to end by itself with status 0.
    ::testing::AssertionResult quitWithSigterm();

    // The bounds of the visible window named exactly so (the largest when there are several).
    std::optional<juce::Rectangle<int>> findWindow(const juce::String& name,
                                                   juce::String* windowId = nullptr);
    bool mainWindowHasKeyboardFocus();
    // Waits until the main window's bounds satisfy the condition; returns the last bounds seen.
    std::optional<juce::Rectangle<int>> waitForMainWindow(std::function<bool(juce::Rectangle<int>)> condition,
                                                          int timeoutMs);
    std::optional<MainWindowLayout> mainWindowLayout();

    // Real input through the X test extension.
    ::testing::AssertionResult xdotool(const juce::StringArray& arguments, juce::String* output = nullptr);
    ::testing::AssertionResult click(juce::Point<int> where, int clicks = 1);
    ::testing::AssertionResult pressKeys(const juce::String& keys);
    // Moves the pointer onto the main component's background, away from tooltips.
    ::testing::AssertionResult restPointer();

    // The whole screen; kept under that name in MARVOLT_SCREENSHOT_DIR when that is set.
    juce::Image screenshot(const juce::String& name);

    // Waits until a screenshot satisfies the condition.
    bool waitForScreen(std::function<bool(const juce::Image&)> condition, int timeoutMs);

    // Checks the condition every pollMs until it holds, the deadline passes or the application has
    // ended; true when it held.
    bool waitUntil(std::function<bool()> condition, int timeoutMs, int pollMs = 100);

    // The main window's bounds on the screen, or "no main window".
    juce::String describeMainWindow();
    // Waits, at most kLoadTimeoutMs, until deck A's lane of the waveform view shows a loaded track.
    ::testing::AssertionResult waitUntilDeckAShowsItsTrack(const MainWindowLayout& layout);
    // Decoding and analysing in a sanitised build on a busy machine.
    static constexpr int kLoadTimeoutMs = 120000;
    // Share of deck A's waveform lane that a loaded track lights up; an empty lane lights none.
    static constexpr double kLoadedWaveformShare = 0.03;

    // Share of the area's pixels that are bright (a lit waveform, the texts of a row).
    static double brightShare(const juce::Image& shot, juce::Rectangle<int> area);
    // The TRACK record of library.xml for the file, or null.
    static const juce::XmlElement* findTrack(const juce::XmlElement& library, const juce::File& file);

    // Records Marvolt:out_1 and out_2 into memory, every period the server runs, until stopCapture
    // (at most kLongestCaptureSeconds).
    ::testing::AssertionResult startCapture();
    juce::AudioBuffer<float> stopCapture();

    // The capture while it runs: its audio so far (both channels) and its length.
    juce::AudioBuffer<float> capturedSoFar() const;
    double capturedSeconds() const;
    // Waits until the capture so far satisfies the condition, which is given the capture from its
    // start each time.
    bool waitForCapture(std::function<bool(const juce::AudioBuffer<float>&)> condition, int timeoutMs);
    // The client that records the capture: its periods, the server's late periods, whether the
    // server threw it out.
    const JackPortRecorder& captureRecorder() const { return recorder; }
    // A line on the capture for failure messages: its length and the server's late periods.
    juce::String describeCapture() const;
    // When the server reported late periods, in seconds of the capture.
    std::vector<double> lateSecondsOfCapture() const { return recorder.getLateSeconds(); }
    // Those and the periods the capture missed: what the server did not serve in time.
    UnservedTime unservedTimeOfCapture() const;

    // Positions of the track (RisingToneTrack) heard in the capture so far; startCapture empties it.
    std::vector<double> heardPositions;
    // Waits until the track heard in the capture so far satisfies the condition. The track plays in
    // real time however busy the machine is, so only a deck that does not do what it should takes
    // as long as kHeardTimeoutMs.
    ::testing::AssertionResult
    waitUntilHeard(const juce::String& what,
                   std::function<bool(const std::vector<mv::test::Run>&)> condition);
    static constexpr int kHeardTimeoutMs = 60000;
    // Waits until the capture has gone on for that much longer.
    ::testing::AssertionResult waitUntilCapturedFor(double seconds);

    static constexpr double kLongestCaptureSeconds = 180.0;

    // JACK ports, each followed by its connections, indented (jack_lsp -c).
    juce::StringArray listPorts(int& exitCode);
    static bool isConnected(const juce::StringArray& listing, const juce::String& port,
                            const juce::String& peer);

    juce::StringPairArray jackEnvironment() const;
    // The application's environment: its servers, home and data folder, and
    // moreApplicationEnvironment.
    juce::StringPairArray applicationEnvironment() const;
    // Set before launch: what the application's environment holds besides (a preloaded stand-in
    // for a stuck or slow disk), and the user it runs as when not this one (the test must run as
    // root; the home and data folders are handed to that user, and the application is not
    // expected to reach this user's JACK server).
    juce::StringPairArray moreApplicationEnvironment;
    std::optional<uid_t> applicationUser;

    // Stops (SIGSTOP) or resumes (SIGCONT) the private X server, as a display server that hangs.
    bool signalXServer(int signalNumber);

    juce::String tail(const juce::File& log) const;

    TempFolder temp;
    const juce::File home = temp.getChildFile("home");
    const juce::File configHome = temp.getChildFile("config");
    const juce::File dataFolder = configHome.getChildFile("Marvolt");
    const juce::File tracks = temp.getChildFile("tracks");
    const juce::File recordings = home.getChildFile("Music").getChildFile("Marvolt Recordings");

    juce::String display;
    SpawnedProcess jackServer, application;

private:
    ::testing::AssertionResult startXServer(int screenWidth, int screenHeight);
    // Gives the home and configuration folders, with everything in them, to the user.
    ::testing::AssertionResult handOverFolders(uid_t user);
    void stopXServer();

    std::unique_ptr<juce::InterProcessLock> testLock;
    // What the current try of repeatUntilServedInTime could not judge; empty while it could.
    juce::StringArray unjudged;
    std::unique_ptr<SpawnedProcess> xServer;
    int displayNumberPipe = -1;
    JackPortRecorder recorder;
};

} // namespace mv::test
