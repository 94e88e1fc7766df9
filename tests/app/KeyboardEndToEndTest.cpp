// The deck keys of the real application with real key events: after clicks on the browser's table,
// its tree and its search box, after a track was dragged onto a deck, and on a French keyboard
// layout. What deck A plays is judged in a capture of the master outputs: its track tells by its
// pitch which second of it plays, so a jump, a pause or the crossfader cutting the deck all show.

#include "EndToEndFixture.h"
#include "RisingToneTrack.h"
#include "support/SignalGenerators.h"

#include <cmath>
#include <optional>
#include <vector>

namespace
{

using mv::test::continuousRuns;
using mv::test::describeRuns;
using mv::test::EndToEndFixture;
using mv::test::jumpBackSeconds;
using mv::test::latestPosition;
using mv::test::MainWindowLayout;
using mv::test::playsFromTheStart;
using mv::test::RisingToneTrack;
using mv::test::Run;
using mv::test::SpawnedProcess;
using mv::test::trackPositions;
using mv::test::UnservedTime;

constexpr int kLayoutTimeoutMs = 20000;

// How closely the capture follows what the keys asked for, where the server served it in time; the
// keys that must not reach the deck move it by a beat (half a second) or more, and the search box
// gets three of them.
constexpr double kStartTolerance = 0.3;
constexpr double kJumpTolerance = 0.25;
// The most that the periods the server did not serve in time may have let the track fall behind
// where a jump is still judged: less than the search box's three beat jumps, less the tolerance.
constexpr double kMostLagJudged = 1.0;
constexpr double kShortestJudgedRunSeconds = 0.5;
// How long the crossfader is held at deck B. A silence the track comes back from on its own line
// breaks its runs only when it is longer than a busy machine's glitches (two seconds, see
// continuousRuns).
constexpr double kCutSeconds = 3.0;
constexpr double kShortestCutSeconds = 2.5; // a silence that long is the crossfader's doing
// How long the deck is heard after a key before the next: long enough that a jump it caused shows.
constexpr double kHeardAfterKeySeconds = 1.5;
constexpr double kHeardBeforeKeysSeconds = 2.0;
constexpr int kCrossfaderTimeoutMs = 60000;
constexpr int kTableTimeoutMs = 60000;

// A drag from the table's row onto deck A: the pointer's steps between the two, and the pause after
// each, in seconds (xdotool's own sleep, so that the application sees a drag and not a jump).
constexpr int kDragSteps = 8;
const char* const kDragStepPause = "0.1";

// Share of a table row that its texts light up.
constexpr double kRowTextShare = 0.01;

// The browser panel's layout left of its table and in its toolbar (BrowserPanel::resized) and the
// tree's rows (LibraryTree).
constexpr int kTreeWidth = 150;
constexpr int kGapBesideTree = 4;
constexpr int kTreeInset = 2;
constexpr int kTreeRowHeight = 22;
constexpr int kTreeTextX = 60;
constexpr int kToolbarSlotsLeftOfLoadA = 86 + 48; // Browse..., All
constexpr int kToolbarSlotsLeftOfSearch = 86 + 48 + 64 + 64 + 72 + 92 + 6;
constexpr int kLoadWidth = 64;

// In the mixer of a 1320 x 940 window, the crossfader's row above the switches at its bottom
// (MixerPanel::resized).
constexpr int kCrossfaderRowAboveBottom = 64;
constexpr int kCrossfaderRowHeight = 30;
constexpr int kCapBrightness = 200; // the fader's cap is drawn near white

// Rows of the track table, sorted by title.
constexpr int kRisingRow = 0;
constexpr int kOtherRow = 1;

// The middle of the text of the tree's row.
juce::Point<int> treeRow(const MainWindowLayout& layout, int row)
{
    const int left = layout.table.getX() - kGapBesideTree - kTreeWidth;
    return {left + kTreeInset + kTreeTextX,
            layout.table.getY() + kTreeInset + row * kTreeRowHeight + kTreeRowHeight / 2};
}

juce::Point<int> searchBox(const MainWindowLayout& layout)
{
    const int toolbarLeft = layout.loadAButton.x - kLoadWidth / 2 - kToolbarSlotsLeftOfLoadA;
    return {toolbarLeft + kToolbarSlotsLeftOfSearch + 40, layout.loadAButton.y};
}

juce::Rectangle<int> tableRowArea(const MainWindowLayout& layout, int row)
{
    const auto middle = layout.tableRow(row);
    return {layout.table.getX() + 2, middle.y - 8, layout.table.getWidth() - 4, 16};
}

juce::Rectangle<int> crossfaderRow(const MainWindowLayout& layout)
{
    const auto& mixer = layout.mixer;
    return {mixer.getX(), mixer.getBottom() - kCrossfaderRowAboveBottom, mixer.getWidth(), kCrossfaderRowHeight};
}

// Where the crossfader's cap sits, 0 at the left end of its row to 1 at the right; empty when no
// cap shows.
std::optional<double> crossfaderCap(const juce::Image& shot, juce::Rectangle<int> row)
{
    row = row.getIntersection(shot.getBounds());
    double sum = 0.0;
    int count = 0;
    for (int y = row.getY(); y < row.getBottom(); ++y)
        for (int x = row.getX(); x < row.getRight(); ++x)
            if (const auto p = shot.getPixelAt(x, y);
                juce::jmin(p.getRed(), p.getGreen(), p.getBlue()) > kCapBrightness)
            {
                sum += x;
                ++count;
            }

    if (count == 0 || row.getWidth() <= 1)
        return std::nullopt;

    return (sum / count - row.getX()) / (row.getWidth() - 1);
}

// The stretches of the capture between two runs in which the deck was silent for at least this
// long; the periods the capture missed do not count as the deck's silence.
int countSilences(const std::vector<mv::test::Run>& runs, const UnservedTime& unserved, double leastSeconds)
{
    int silences = 0;
    for (size_t k = 1; k < runs.size(); ++k)
    {
        const juce::Range<double> gap(runs[k - 1].endSeconds(), runs[k].startSeconds());
        double silent = gap.getLength();
        for (const auto& missed : unserved.missedSeconds)
            silent -= gap.getIntersectionWith(missed).getLength();
        if (silent >= leastSeconds)
            ++silences;
    }

    return silences;
}

// The key pressed at the capture's `pressedAtSeconds` started deck A at the track's start.
::testing::AssertionResult startsAtTheTracksStart(const std::vector<mv::test::Run>& runs,
                                                  double pressedAtSeconds, const UnservedTime& unserved)
{
    if (runs.empty())
        return ::testing::AssertionFailure() << "deck A never played";

    if (!playsFromTheStart(runs[0], pressedAtSeconds, unserved, kStartTolerance))
        return ::testing::AssertionFailure() << "deck A did not start at the track's start\n"
                                             << describeRuns(runs);

    return ::testing::AssertionSuccess();
}

// Each run long enough to be judged plays the track where the one before it would have reached: no
// jump anywhere, whatever silences lie between. Across periods the server did not serve in time
// the track falls behind by as much, which is allowed for; where that could hide a jump of the
// keys that must not reach the deck, the place is added to `unjudged`.
::testing::AssertionResult playsOnWithoutJumps(const std::vector<mv::test::Run>& runs,
                                               const UnservedTime& unserved, juce::StringArray& unjudged)
{
    const mv::test::Run* previous = nullptr;
    for (const auto& run : runs)
    {
        if (run.seconds() < kShortestJudgedRunSeconds)
            continue;
        if (previous != nullptr)
        {
            const double jump = jumpBackSeconds(*previous, run);
            const double lag = unserved.mostLagSeconds(*previous, run);
            if (lag > kMostLagJudged)
                unjudged.add("the track's way on at " + juce::String(run.startSeconds(), 2) + " s");
            else if (jump < -kJumpTolerance || jump > kJumpTolerance + lag)
                return ::testing::AssertionFailure() << "the track jumped by " << -jump << " s at "
                                                     << run.startSeconds() << " s of the capture\n"
                                                     << describeRuns(runs);
        }
        previous = &run;
    }

    return previous != nullptr ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "deck A was never heard long\n"
                                                               << describeRuns(runs);
}

class KeyboardEndToEnd : public EndToEndFixture
{
protected:
    const juce::File risingTrack = tracks.getChildFile("rising.wav");
    const juce::File otherTrack = tracks.getChildFile("other.wav");
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");

    void SetUp() override
    {
        ASSERT_TRUE(mv::test::writeWav(risingTrack, RisingToneTrack::make(kSampleRate), kSampleRate, 16));
        ASSERT_TRUE(mv::test::writeWav(otherTrack, mv::test::makeSine(220.0, -20.0, 2.0, kSampleRate),
                                       kSampleRate, 16));

        juce::XmlElement library("MARVOLT_LIBRARY");
        for (auto [file, title] : {std::pair(risingTrack, "Alpha Rise"), std::pair(otherTrack, "Bravo Hum")})
        {
            auto* track = library.createNewChildElement("TRACK");
            track->setAttribute("path", file.getFullPathName());
            track->setAttribute("title", title);
            track->setAttribute("artist", "Marvolt Tests");
        }
        ASSERT_TRUE(dataFolder.createDirectory());
        ASSERT_TRUE(libraryFile.replaceWithText(library.toString()));
    }

    // Loads the track into deck A with a double-click on its row and waits until the deck shows it.
    ::testing::AssertionResult loadDeckA(const MainWindowLayout& layout)
    {
        if (auto clicked = click(layout.tableRow(kRisingRow), 2); !clicked)
            return clicked;

        return waitUntilDeckAShowsItsTrack(layout);
    }

    // The hot cue 1 that library.xml holds for the track after the program has ended.
    std::optional<double> storedHotCue1()
    {
        const auto library = juce::parseXML(libraryFile);
        if (library == nullptr)
            return std::nullopt;

        for (auto* track : library->getChildWithTagNameIterator("TRACK"))
            if (juce::File(track->getStringAttribute("path")) == risingTrack && track->hasAttribute("cue0"))
                return track->getDoubleAttribute("cue0");

        return std::nullopt;
    }

    // Presses the key and waits until the mixer shows the crossfader at that end (0 or 1).
    ::testing::AssertionResult moveCrossfader(const MainWindowLayout& layout, const juce::String& key,
                                              double end)
    {
        if (auto pressed = pressKeys(key); !pressed)
            return pressed;

        std::optional<double> cap;
        if (waitForScreen(
                [&](const juce::Image& shot)
                {
                    cap = crossfaderCap(shot, crossfaderRow(layout));
                    return cap.has_value() && std::abs(*cap - end) < 0.1;
                },
                kCrossfaderTimeoutMs))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure()
               << key << " did not move the crossfader to " << end << " (its cap is at "
               << (cap.has_value() ? juce::String(*cap) : juce::String("no place")) << ")";
    }

    // Launches the application on a 1920 x 1080 screen, whose 1320 x 940 window the mixer's rows
    // are placed for; no layout when the test is skipped or has failed.
    std::optional<MainWindowLayout> launchWithTheMixerInPlace()
    {
        launch(1920, 1080, {"import"});
        if (IsSkipped() || HasFatalFailure())
            return std::nullopt;

        auto layout = mainWindowLayout();
        EXPECT_TRUE(layout.has_value());
        if (layout.has_value() && layout->window.getWidth() != 1320)
        {
            ADD_FAILURE() << "the mixer's rows are placed for the 1320 x 940 window, not "
                          << layout->window.toString();
            layout.reset();
        }
        return layout;
    }

    // End cuts deck A for kCutSeconds of the capture, then Home brings it back.
    ::testing::AssertionResult cutDeckAWithTheCrossfader(const MainWindowLayout& layout)
    {
        if (auto moved = moveCrossfader(layout, "End", 1.0); !moved)
            return moved;
        if (auto waited = waitUntilCapturedFor(kCutSeconds); !waited)
            return waited;
        return moveCrossfader(layout, "Home", 0.0);
    }

    // Presses the first button at `from`, moves the pointer in steps to `to` and lets go there.
    ::testing::AssertionResult dragFromTo(juce::Point<int> from, juce::Point<int> to)
    {
        juce::StringArray steps{"mousemove", juce::String(from.x), juce::String(from.y), "mousedown", "1"};
        for (int k = 1; k <= kDragSteps; ++k)
        {
            const auto at = from + (to - from) * k / kDragSteps;
            steps.addArray({"sleep", kDragStepPause, "mousemove", juce::String(at.x), juce::String(at.y)});
        }
        steps.addArray({"sleep", kDragStepPause, "mouseup", "1"});
        return xdotool(steps);
    }

    void useTheKeysAfterClicksOnTheTableTheTreeAndTheSearchBox();
    void useTheKeysOnAFrenchLayout();

    ::testing::AssertionResult setLayout(const juce::String& layout)
    {
        juce::StringPairArray env;
        env.set("DISPLAY", display);
        const auto output = temp.getChildFile("setxkbmap.txt");
        if (SpawnedProcess::run({SpawnedProcess::findProgram("setxkbmap"), layout}, env, output,
                                kLayoutTimeoutMs) != 0)
            return ::testing::AssertionFailure()
                   << "setxkbmap " << layout << ": " << output.loadFileAsString();

        return ::testing::AssertionSuccess();
    }
};

TEST_F(KeyboardEndToEnd, DeckKeysReachTheDeckAfterClicksOnTheTableAndTheTreeWhileTheSearchBoxTypes)
{
    repeatUntilServedInTime([this] { useTheKeysAfterClicksOnTheTableTheTreeAndTheSearchBox(); });
}

void KeyboardEndToEnd::useTheKeysAfterClicksOnTheTableTheTreeAndTheSearchBox()
{
    const auto layout = launchWithTheMixerInPlace();
    if (!layout.has_value())
        return;
    ASSERT_TRUE(loadDeckA(*layout));

    // A click on a row gives the table the focus.
    ASSERT_TRUE(click(layout->tableRow(kOtherRow)));
    ASSERT_TRUE(startCapture());
    const double playPressedAt = capturedSeconds();
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("W start deck A", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= kHeardBeforeKeysSeconds; }));
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));
    ASSERT_TRUE(cutDeckAWithTheCrossfader(*layout));
    ASSERT_TRUE(pressKeys("shift+1"));
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));

    // The same from the tree, whose End would pick its last folder.
    ASSERT_TRUE(click(treeRow(*layout, 0)));
    ASSERT_TRUE(cutDeckAWithTheCrossfader(*layout));
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));

    // The search box types what would be deck keys elsewhere: three beat jumps back, hot cue 1 and
    // End, which would cut the deck.
    const auto beforeTyping = screenshot("before-typing");
    ASSERT_TRUE(click(searchBox(*layout)));
    for (const auto* key : {"z", "z", "z", "1", "End"})
        ASSERT_TRUE(pressKeys(key));
    // The typed text narrows the table to nothing.
    EXPECT_TRUE(
        waitForScreen([&](const juce::Image& shot)
                      { return brightShare(shot, tableRowArea(*layout, kRisingRow)) < kRowTextShare / 10.0; },
                      kTableTimeoutMs))
        << "the search box did not take the keys";
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));
    const auto afterTyping = screenshot("after-typing");

    // A click on the window's background gives the keys back. Hot cue 1 is gone, so 1 sets it anew
    // where the deck is now instead of jumping back.
    ASSERT_TRUE(click(layout->background()));
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));

    const auto unserved = unservedTimeOfCapture();
    const auto heard = stopCapture();
    ASSERT_GT(heard.getNumSamples(), 0) << "no capture of the master outputs";
    ASSERT_TRUE(quitWithSigterm());

    const auto runs = continuousRuns(trackPositions(heard, kSampleRate), unserved);
    const auto story = describeRuns(runs) + describeCapture();
    ASSERT_FALSE(runs.empty()) << "deck A never played";
    EXPECT_TRUE(startsAtTheTracksStart(runs, playPressedAt, unserved)) << describeCapture();
    juce::StringArray unjudged;
    EXPECT_TRUE(playsOnWithoutJumps(runs, unserved, unjudged)) << describeCapture();
    EXPECT_EQ(countSilences(runs, unserved, kShortestCutSeconds), 2)
        << "End should have cut deck A once from the table and once from the tree\n"
        << story;
    for (const auto& what : unjudged)
        notServedInTime(what);

    // The crossfader stayed at deck A while the search box typed.
    ASSERT_TRUE(beforeTyping.isValid() && afterTyping.isValid());
    EXPECT_GT(brightShare(beforeTyping, tableRowArea(*layout, kRisingRow)), kRowTextShare);
    const auto cap = crossfaderCap(afterTyping, crossfaderRow(*layout));
    ASSERT_TRUE(cap.has_value());
    EXPECT_LT(*cap, 0.1) << "End in the search box moved the crossfader";

    const auto cue = storedHotCue1();
    ASSERT_TRUE(cue.has_value()) << libraryFile.loadFileAsString();
    EXPECT_GT(*cue, 8.0) << "hot cue 1 still where it was first set";
}

// Without a window manager nobody hands the keyboard back when the drag's image window goes: the
// keys must answer after a drop as after a click.
TEST_F(KeyboardEndToEnd, DeckKeysAnswerAfterATrackIsDraggedFromTheTableOntoADeck)
{
    const auto layout = launchWithTheMixerInPlace();
    if (!layout.has_value())
        return;

    ASSERT_TRUE(click(layout->tableRow(kRisingRow)));
    ASSERT_TRUE(dragFromTo(layout->tableRow(kRisingRow), layout->deckA.getCentre()));
    ASSERT_TRUE(waitUntilDeckAShowsItsTrack(*layout));

    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("w"));
    ASSERT_TRUE(waitUntilHeard("W start deck A after the drop", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= 1.0; }));
    ASSERT_TRUE(cutDeckAWithTheCrossfader(*layout));
    ASSERT_TRUE(waitUntilHeard("deck A again once Home brought the crossfader back",
                               [](const std::vector<mv::test::Run>& runs)
                               {
                                   return countSilences(runs, {}, kShortestCutSeconds) >= 1 &&
                                          runs.back().seconds() >= kShortestJudgedRunSeconds;
                               }));

    const auto unserved = unservedTimeOfCapture();
    const auto heard = stopCapture();
    ASSERT_TRUE(quitWithSigterm());

    const auto runs = continuousRuns(trackPositions(heard, kSampleRate), unserved);
    EXPECT_EQ(countSilences(runs, unserved, kShortestCutSeconds), 1)
        << "End should have cut deck A once\n"
        << describeRuns(runs) << describeCapture();
}

TEST_F(KeyboardEndToEnd, DeckKeysKeepTheirPlacesOnAFrenchLayout)
{
    repeatUntilServedInTime([this] { useTheKeysOnAFrenchLayout(); });
}

void KeyboardEndToEnd::useTheKeysOnAFrenchLayout()
{
    launch(1920, 1080, {"import", "setxkbmap"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(loadDeckA(*layout));

    // AZERTY: Z sits where W does on a US keyboard, and the 1 key types "&" without Shift.
    ASSERT_TRUE(setLayout("fr"));
    ASSERT_TRUE(startCapture());
    const double playPressedAt = capturedSeconds();
    ASSERT_TRUE(pressKeys("z"));
    ASSERT_TRUE(waitUntilHeard("Z start deck A", [](const std::vector<mv::test::Run>& runs)
                               { return latestPosition(runs) >= kHeardBeforeKeysSeconds; }));
    ASSERT_TRUE(pressKeys("ampersand"));
    ASSERT_TRUE(waitUntilCapturedFor(kHeardAfterKeySeconds));
    ASSERT_TRUE(pressKeys("shift+ampersand"));
    ASSERT_TRUE(waitUntilCapturedFor(1.0));
    ASSERT_TRUE(pressKeys("ampersand"));
    ASSERT_TRUE(waitUntilCapturedFor(1.0));
    const auto unserved = unservedTimeOfCapture();
    const auto heard = stopCapture();
    ASSERT_TRUE(setLayout("us"));
    ASSERT_TRUE(quitWithSigterm());

    const auto runs = continuousRuns(trackPositions(heard, kSampleRate), unserved);
    ASSERT_FALSE(runs.empty()) << "Z did not start deck A";
    EXPECT_TRUE(startsAtTheTracksStart(runs, playPressedAt, unserved)) << describeCapture();
    juce::StringArray unjudged;
    EXPECT_TRUE(playsOnWithoutJumps(runs, unserved, unjudged)) << describeCapture();
    for (const auto& what : unjudged)
        notServedInTime(what);

    // Set at about 2 s, cleared, then set again about 2.5 s later.
    const auto cue = storedHotCue1();
    ASSERT_TRUE(cue.has_value()) << libraryFile.loadFileAsString();
    EXPECT_GT(*cue, 3.5);
}

} // namespace
