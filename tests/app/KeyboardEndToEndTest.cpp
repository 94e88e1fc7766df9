// The deck keys of the real application with real key events: after clicks on the browser's table,
// its tree and its search box, and on a French keyboard layout. What deck A plays is judged in a
// capture of the master outputs: its track tells by its pitch which second of it plays, so a
// jump, a pause or the crossfader cutting the deck all show.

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
using mv::test::MainWindowLayout;
using mv::test::readWav;
using mv::test::RisingToneTrack;
using mv::test::Run;
using mv::test::SpawnedProcess;
using mv::test::trackPositions;

constexpr int kLayoutTimeoutMs = 20000;

// How closely the capture follows what the keys asked for. On a busy machine the capture and the
// deck drift apart by up to a few hundredths of a second per second; the keys that must not reach
// the deck move it by seconds (three beat jumps, a hot cue).
constexpr double kStartTolerance = 1.0; // the first moments may be lost to a missed period
constexpr double kJumpTolerance = 0.6;
constexpr double kShortestJudgedRunSeconds = 0.5;
constexpr double kCutSeconds = 1.5;         // how long the crossfader is held at deck B
constexpr double kShortestCutSeconds = 1.0; // a silence that long is the crossfader's doing
constexpr int kCrossfaderTimeoutMs = 20000;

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

// The main component's columns (MainComponent::resized) and, in the mixer of a 1320 x 940
// window, the crossfader's row above the switches at its bottom (MixerPanel::resized).
constexpr int kWindowMargin = 10;
constexpr int kGapBesideBrowser = 8;
constexpr int kMinMixerWidth = 250;
constexpr int kMaxMixerWidth = 360;
constexpr int kColumnInset = 3;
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
    const int width = layout.window.getWidth() - 2 * kWindowMargin;
    const int mixerWidth = juce::jlimit(kMinMixerWidth, kMaxMixerWidth, width / 4);
    const int deckWidth = (width - mixerWidth) / 2;
    const int mixerLeft = layout.window.getX() + kWindowMargin + deckWidth + kColumnInset;
    const int mixerBottom = layout.browser.getY() - kGapBesideBrowser;
    return {mixerLeft, mixerBottom - kCrossfaderRowAboveBottom, mixerWidth - 2 * kColumnInset,
            kCrossfaderRowHeight};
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

// The stretches of the capture between two runs that are silent for at least this long.
int countSilences(const std::vector<Run>& runs, double leastSeconds)
{
    int silences = 0;
    for (size_t k = 1; k < runs.size(); ++k)
        if (runs[k].startSeconds() - runs[k - 1].endSeconds() >= leastSeconds)
            ++silences;

    return silences;
}

// Each run long enough to be judged plays the track where the one before it would have reached:
// no jump anywhere, whatever silences lie between.
::testing::AssertionResult playsOnWithoutJumps(const std::vector<Run>& runs)
{
    const Run* previous = nullptr;
    for (const auto& run : runs)
    {
        if (run.seconds() < kShortestJudgedRunSeconds)
            continue;
        if (previous != nullptr && std::abs(run.offset - previous->offset) > kJumpTolerance)
            return ::testing::AssertionFailure() << "the track jumped\n" << describeRuns(runs);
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
    launch(1920, 1080, {"jack_capture", "import"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->window.getWidth(), 1320) << "the mixer's rows are placed for the 1320 x 940 window";
    ASSERT_TRUE(loadDeckA(*layout));

    // A click on a row gives the table the focus.
    ASSERT_TRUE(click(layout->tableRow(kOtherRow)));
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("w"));
    juce::Thread::sleep(2000);
    ASSERT_TRUE(pressKeys("1"));
    juce::Thread::sleep(1500);
    ASSERT_TRUE(moveCrossfader(*layout, "End", 1.0));
    juce::Thread::sleep((int)(kCutSeconds * 1000));
    ASSERT_TRUE(moveCrossfader(*layout, "Home", 0.0));
    ASSERT_TRUE(pressKeys("shift+1"));
    juce::Thread::sleep(1500);

    // The same from the tree, whose End would pick its last folder.
    ASSERT_TRUE(click(treeRow(*layout, 0)));
    ASSERT_TRUE(moveCrossfader(*layout, "End", 1.0));
    juce::Thread::sleep((int)(kCutSeconds * 1000));
    ASSERT_TRUE(moveCrossfader(*layout, "Home", 0.0));
    juce::Thread::sleep(1500);

    // The search box types what would be deck keys elsewhere: three beat jumps back, hot cue 1 and
    // End, which would cut the deck.
    const auto beforeTyping = screenshot("before-typing");
    ASSERT_TRUE(click(searchBox(*layout)));
    for (const auto* key : {"z", "z", "z", "1", "End"})
        ASSERT_TRUE(pressKeys(key));
    juce::Thread::sleep(1500);
    const auto afterTyping = screenshot("after-typing");

    // A click on the window's background gives the keys back. Hot cue 1 is gone, so 1 sets it anew
    // where the deck is now instead of jumping back.
    ASSERT_TRUE(click(layout->background()));
    ASSERT_TRUE(pressKeys("1"));
    juce::Thread::sleep(1500);

    const auto heard = stopCapture();
    ASSERT_GT(heard.getNumSamples(), 0) << "no capture of the master outputs";
    ASSERT_TRUE(quitWithSigterm());

    const auto runs = continuousRuns(trackPositions(heard, kSampleRate));
    ASSERT_FALSE(runs.empty()) << "deck A never played";
    EXPECT_NEAR(runs[0].positionAt(runs[0].startSeconds()), 0.0, kStartTolerance) << describeRuns(runs);
    EXPECT_TRUE(playsOnWithoutJumps(runs));
    EXPECT_EQ(countSilences(runs, kShortestCutSeconds), 2)
        << "End should have cut deck A once from the table and once from the tree\n"
        << describeRuns(runs);

    // The typed text narrowed the table to nothing, and the crossfader stayed at deck A.
    ASSERT_TRUE(beforeTyping.isValid() && afterTyping.isValid());
    EXPECT_GT(brightShare(beforeTyping, tableRowArea(*layout, kRisingRow)), kRowTextShare);
    EXPECT_LT(brightShare(afterTyping, tableRowArea(*layout, kRisingRow)), kRowTextShare / 10.0);
    const auto cap = crossfaderCap(afterTyping, crossfaderRow(*layout));
    ASSERT_TRUE(cap.has_value());
    EXPECT_LT(*cap, 0.1) << "End in the search box moved the crossfader";

    const auto cue = storedHotCue1();
    ASSERT_TRUE(cue.has_value()) << libraryFile.loadFileAsString();
    EXPECT_GT(*cue, 8.0) << "hot cue 1 still where it was first set";
}

TEST_F(KeyboardEndToEnd, DeckKeysKeepTheirPlacesOnAFrenchLayout)
{
    launch(1920, 1080, {"jack_capture", "import", "setxkbmap"});
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto layout = mainWindowLayout();
    ASSERT_TRUE(layout.has_value());
    ASSERT_TRUE(loadDeckA(*layout));

    // AZERTY: Z sits where W does on a US keyboard, and the 1 key types "&" without Shift.
    ASSERT_TRUE(setLayout("fr"));
    ASSERT_TRUE(startCapture());
    ASSERT_TRUE(pressKeys("z"));
    juce::Thread::sleep(2000);
    ASSERT_TRUE(pressKeys("ampersand"));
    juce::Thread::sleep(1500);
    ASSERT_TRUE(pressKeys("shift+ampersand"));
    juce::Thread::sleep(1000);
    ASSERT_TRUE(pressKeys("ampersand"));
    juce::Thread::sleep(1000);
    const auto heard = stopCapture();
    ASSERT_TRUE(setLayout("us"));
    ASSERT_TRUE(quitWithSigterm());

    const auto runs = continuousRuns(trackPositions(heard, kSampleRate));
    ASSERT_FALSE(runs.empty()) << "Z did not start deck A";
    EXPECT_NEAR(runs[0].positionAt(runs[0].startSeconds()), 0.0, kStartTolerance) << describeRuns(runs);
    EXPECT_TRUE(playsOnWithoutJumps(runs));

    // Set at about 2 s, cleared, then set again about 2.5 s later.
    const auto cue = storedHotCue1();
    ASSERT_TRUE(cue.has_value()) << libraryFile.loadFileAsString();
    EXPECT_GT(*cue, 3.5);
}

} // namespace
