/*
 * Tests the phase meter's arithmetic (beat phase, the offset between two phases, colour and text),
 * its reading of an engine's two decks, its painted marker at two pixel scales, and the stacked
 * view's layout, shared zoom and routing by deck index. Each fixture holds an AudioEngine and a
 * component built on it. A test writes deck status straight into the engine, then calls
 * timerCallback or updatePhase so the meter takes the new state in before anything is checked.
 */
#include "decks/StackedWaveformView.h"
#include "WaveformFixtures.h"
#include "decks/Theme.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace
{

using mv::AudioEngine;
using mv::PhaseMeter;
using mv::test::expectColourNear;

const juce::Colour kGreen{0xff5be08a}, kYellow{0xffffc94d}, kRed{0xffff5e5e};

// The phase is the fraction of a beat since the grid, kept in [0, 1). At 120 BPM a beat is 0.5 s,
// so 10.05 s is 20.1 beats, giving 0.1. The case 0.2 s with the grid at 0.5 s is -0.6 beats, which
// becomes 0.4. At 60 BPM, 1.0 s with the grid at 0.25 s is 0.75.
TEST(PhaseMeter, PhaseWrapsIntoHalfABeatEitherWayAndColoursByDistance)
{
    const struct
    {
        double position, gridOffset, bpm, phase;
    } phases[] = {{10.0, 0.0, 120.0, 0.0},
                  {10.05, 0.0, 120.0, 0.1},
                  {0.2, 0.5, 120.0, 0.4},
                  {10.475, 0.0, 120.0, 0.95},
                  {1.0, 0.25, 60.0, 0.75}};
    for (const auto& p : phases)
        EXPECT_NEAR(PhaseMeter::beatPhase(p.position, p.gridOffset, p.bpm), p.phase, 1e-9)
            << "position " << p.position;

    // The offset is other minus master, folded into half a beat either way. For example, 0.02 -
    // 0.95 = -0.93 becomes +0.07, and 0.6 becomes -0.4. Exactly half a beat keeps its sign, so
    // +0.5 and -0.5 both stand.
    const struct
    {
        double other, master, offset;
    } offsets[] = {{0.1, 0.0, 0.1},  {0.02, 0.95, 0.07}, {0.95, 0.02, -0.07},
                   {0.6, 0.0, -0.4}, {0.5, 0.0, 0.5},    {0.0, 0.5, -0.5}};
    for (const auto& o : offsets)
        EXPECT_NEAR(PhaseMeter::wrapOffset(o.other, o.master), o.offset, 1e-9)
            << "other " << o.other << " master " << o.master;

    // The colour depends on size, not sign: below 0.02 is green, 0.02 up to just under 0.08 is
    // yellow, and 0.08 or more is red.
    const std::pair<double, juce::Colour> colours[] = {{0.0, kGreen},   {0.0199, kGreen}, {-0.0199, kGreen},
                                                       {0.02, kYellow}, {-0.07, kYellow}, {0.0799, kYellow},
                                                       {0.08, kRed},    {-0.5, kRed}};
    for (const auto& [offset, colour] : colours)
        EXPECT_EQ(PhaseMeter::colourFor(offset), colour) << "offset " << offset;

    // The text is the name, two spaces, "ahead" or "behind" by sign, then the magnitude to three
    // decimals, so -0.0123 reads 0.012.
    EXPECT_EQ(PhaseMeter::describe("B", 0.1), "B  ahead 0.100");
    EXPECT_EQ(PhaseMeter::describe("A", -0.0123), "A  behind 0.012");
}

class PhaseMeterOnEngine : public ::testing::Test
{
protected:
    mv::DeckStatus& deck(AudioEngine::DeckId id) { return engine.getDeck(id).status; }

    // Puts one deck into play at a position and a tempo, 120 BPM unless given.
    void play(AudioEngine::DeckId id, double position, double bpm = 120.0)
    {
        deck(id).positionSeconds = position;
        deck(id).bpm = bpm;
        deck(id).playing = true;
    }

    AudioEngine engine;
    PhaseMeter meter{engine};
};

TEST_F(PhaseMeterOnEngine, NamesTheNonMasterDeckAndKeepsTheLastOffsetWhileADeckStops)
{
    // Before any update there is no reading, yet the other deck is already named B.
    EXPECT_FALSE(meter.isValid());
    EXPECT_EQ(meter.getOtherDeckName(), "B");

    engine.masterDeck = AudioEngine::deckA;
    play(AudioEngine::deckA, 10.0);
    play(AudioEngine::deckB, 10.05);
    meter.timerCallback();
    ASSERT_TRUE(meter.isValid());
    // Deck B at 10.05 s against deck A at 10.0 s is 0.1 beat, which is past 0.08 and so red.
    EXPECT_NEAR(meter.getOffsetBeats(), 0.1, 1e-9);
    EXPECT_EQ(PhaseMeter::colourFor(meter.getOffsetBeats()), kRed);
    EXPECT_EQ(PhaseMeter::describe(meter.getOtherDeckName(), meter.getOffsetBeats()), "B  ahead 0.100");

    // Making B the master flips the sign, because A is now measured against B.
    engine.masterDeck = AudioEngine::deckB;
    meter.updatePhase();
    EXPECT_EQ(meter.getOtherDeckName(), "A");
    EXPECT_NEAR(meter.getOffsetBeats(), -0.1, 1e-9);

    // A paused deck, or one without a tempo, shows the hint; the last offset stays.
    deck(AudioEngine::deckA).playing = false;
    meter.updatePhase();
    EXPECT_FALSE(meter.isValid());
    EXPECT_NEAR(meter.getOffsetBeats(), -0.1, 1e-9);
    EXPECT_EQ(meter.getOtherDeckName(), "A");

    deck(AudioEngine::deckA).playing = true;
    // With both decks playing, a zero, NaN or infinite tempo on deck B still leaves no reading.
    for (const double bpm : {0.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        deck(AudioEngine::deckB).bpm = bpm;
        meter.updatePhase();
        EXPECT_FALSE(meter.isValid()) << "bpm " << bpm;
    }

    // A master index outside the two decks counts as deck B.
    deck(AudioEngine::deckB).bpm = 120.0;
    engine.masterDeck = 7;
    meter.updatePhase();
    EXPECT_TRUE(meter.isValid());
    EXPECT_EQ(meter.getOtherDeckName(), "A");
}

// A 404 x 16 meter: scale 402 wide from x 1, centre x 202, 14 high from y 1.
class PhaseMeterSnapshot : public ::testing::TestWithParam<float>
{
protected:
    void SetUp() override
    {
        meter.setSize(404, 16);
        engine.masterDeck = AudioEngine::deckA;
        for (auto id : {AudioEngine::deckA, AudioEngine::deckB})
        {
            engine.getDeck(id).status.bpm = 120.0;
            engine.getDeck(id).status.playing = true;
        }
        engine.getDeck(AudioEngine::deckA).status.positionSeconds = 10.0;
        engine.getDeck(AudioEngine::deckB).status.positionSeconds = 10.05; // +0.1 beat, x 242.2
    }

    juce::Colour at(const juce::Image& image, int x, int y) const
    {
        return mv::test::pixelAt(image, GetParam(), x, y);
    }

    AudioEngine engine;
    PhaseMeter meter{engine};
};

TEST_P(PhaseMeterSnapshot, MarkerAndBarSitAtTheOffsetInItsColour)
{
    const juce::Colour background(0xff0d1015);
    meter.timerCallback();
    auto image = mv::test::snapshot(meter, GetParam());

    // The scale is 402 pixels per beat around centre 202, so +0.1 beat puts the marker at 202 +
    // 40.2, which is column 242.
    expectColourNear(at(image, 242, 2), kRed, 1, "marker");
    // The bar fills from the centre to the marker at 35 % of the marker's colour. Column 300, past
    // the marker, stays bare.
    expectColourNear(at(image, 220, 12), background.overlaidWith(kRed.withAlpha(0.35f)), 2, "bar");
    expectColourNear(at(image, 300, 12), background, 0, "beyond the marker");
    expectColourNear(at(image, 202, 2), background.overlaidWith(juce::Colours::white.withAlpha(0.35f)), 2,
                     "centre line");

    engine.getDeck(AudioEngine::deckB).status.playing = false;
    meter.timerCallback();
    image = mv::test::snapshot(meter, GetParam());
    expectColourNear(at(image, 242, 2), background, 0, "no marker while a deck is stopped");
}

// Every snapshot check runs at pixel scales 1 and 2.
INSTANTIATE_TEST_SUITE_P(Scales, PhaseMeterSnapshot, ::testing::Values(1.0f, 2.0f));

class StackedView : public ::testing::Test
{
protected:
    AudioEngine engine;
    mv::StackedWaveformView view{engine};
};

// Margins are 8 pixels, the meter and slider are 16 high, and the gaps are 2, 2 and 4. The two
// displays share the rest: (218 - 8 - 32 - 16) / 2 = 81, and (170 - 8 - 32 - 16) / 2 = 57. Labels
// of 16 x 20 sit in the 20 columns left of x 28, centred on their display.
TEST_F(StackedView, LayoutAtTheLargestAndSmallestWindow)
{
    const struct
    {
        int width, height;
        juce::Rectangle<int> displayA, meter, displayB, slider, labelA, labelB;
    } layouts[] = {
        {1300,
         218,
         {28, 8, 1264, 81},
         {28, 91, 1264, 16},
         {28, 109, 1264, 81},
         {8, 194, 1284, 16},
         {8, 38, 16, 20},
         {8, 139, 16, 20}},
        {980,
         170,
         {28, 8, 944, 57},
         {28, 67, 944, 16},
         {28, 85, 944, 57},
         {8, 146, 964, 16},
         {8, 26, 16, 20},
         {8, 103, 16, 20}},
    };
    for (const auto& l : layouts)
    {
        view.setSize(l.width, l.height);
        EXPECT_EQ(view.getDisplay(0).getBounds(), l.displayA) << l.width;
        EXPECT_EQ(view.getPhaseMeter().getBounds(), l.meter) << l.width;
        EXPECT_EQ(view.getDisplay(1).getBounds(), l.displayB) << l.width;
        EXPECT_EQ(view.getZoomSlider().getBounds(), l.slider) << l.width;
        EXPECT_EQ(view.getDeckLabel(0).getBounds(), l.labelA) << l.width;
        EXPECT_EQ(view.getDeckLabel(1).getBounds(), l.labelB) << l.width;
    }

    // Smaller than its margins: nothing gets a negative size.
    view.setSize(10, 10);
    for (juce::Component* c :
         {(juce::Component*)&view.getDisplay(0), (juce::Component*)&view.getDisplay(1),
          (juce::Component*)&view.getPhaseMeter(), (juce::Component*)&view.getZoomSlider()})
        EXPECT_TRUE(c->getWidth() >= 0 && c->getHeight() >= 0);
}

TEST_F(StackedView, ZoomSliderSpansTwoToTwoHundredFortySecondsWithSixteenAtTheMiddle)
{
    auto& slider = view.getZoomSlider();
    EXPECT_DOUBLE_EQ(slider.getMinimum(), 2.0);
    EXPECT_DOUBLE_EQ(slider.getMaximum(), 240.0);
    EXPECT_DOUBLE_EQ(slider.getInterval(), 0.1);
    EXPECT_DOUBLE_EQ(slider.getValue(), 16.0);
    // The slider is skewed, so its midpoint reads 16 s rather than the linear 121 s.
    EXPECT_NEAR(slider.proportionOfLengthToValue(0.5), 16.0, 1e-9);
    EXPECT_EQ(slider.getTooltip(), "Waveform zoom (shared by both decks). Wheel over a waveform also zooms.");
    EXPECT_EQ(view.getDeckLabel(0).getText(), "A");
    EXPECT_EQ(view.getDeckLabel(1).findColour(juce::Label::textColourId), mv::Theme::deckB);
}

// Deck A has a 300-second track and deck B a 120-second one.
TEST_F(StackedView, OneZoomIsSharedByBothDisplaysAndTheSlider)
{
    view.setSize(1300, 218);
    view.setTrack(0, mv::test::makeFlatTrack(300.0, 8000.0, 1, 0, 0, 0.5f, 0.3f));
    view.setTrack(1, mv::test::makeFlatTrack(120.0, 8000.0, 1, 0, 0, 0.5f, 0.3f));
    auto& a = view.getDisplay(0);
    auto& b = view.getDisplay(1);
    auto& slider = view.getZoomSlider();

    juce::MouseWheelDetails up{};
    up.deltaY = 1.0f;
    // Thirty wheel steps take both displays to their 1-second floor, while the slider stops at its
    // 2-second minimum.
    for (int i = 0; i < 30; ++i)
        a.mouseWheelMove(mv::test::mouseEventAt(a, 100.0f, 30.0f), up);
    EXPECT_DOUBLE_EQ(a.getZoomSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(b.getZoomSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(slider.getValue(), 2.0);

    slider.setValue(5.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(a.getZoomSeconds(), 5.0);
    EXPECT_DOUBLE_EQ(b.getZoomSeconds(), 5.0);

    slider.setValue(16.0, juce::sendNotificationSync);
    // The whole-track zoom is limited by each display's own track, giving 300 and 120. The slider
    // stops at its 240-second maximum.
    a.mouseDoubleClick(mv::test::mouseEventAt(a, 100.0f, 30.0f));
    EXPECT_DOUBLE_EQ(a.getZoomSeconds(), 300.0);
    EXPECT_DOUBLE_EQ(b.getZoomSeconds(), 120.0);
    EXPECT_DOUBLE_EQ(slider.getValue(), 240.0);
}

TEST_F(StackedView, SeeksTracksAndCuesReachTheRightDeckAndNothingElse)
{
    view.setSize(1300, 218);
    std::vector<std::pair<AudioEngine::DeckId, double>> seeks;

    auto& b = view.getDisplay(1);
    b.mouseDown(mv::test::mouseEventAt(b, 100.0f, 70.0f)); // no callback yet
    view.onSeek = [&](AudioEngine::DeckId deck, double seconds) { seeks.emplace_back(deck, seconds); };

    const auto track = mv::test::makeFlatTrack(126.4, 8000.0, 1, 0, 0, 0.5f, 0.3f);
    view.setTrack(1, track);
    // Deck indices 2 and -1 are ignored. A reference count of 2 shows that no one else kept the
    // track.
    view.setTrack(2, track);
    view.setTrack(-1, track);
    EXPECT_EQ(b.getTrack(), track);
    EXPECT_EQ(view.getDisplay(0).getTrack(), nullptr);
    EXPECT_EQ(track->getReferenceCount(), 2); // the test's and display B's

    // The strip begins at x 2, so x 102 is 100 pixels in, which is about 10.03 s of the
    // 126.4-second track.
    b.mouseDown(mv::test::mouseEventAt(b, 102.0f, 70.0f)); // strip: 100 of 1260 pixels
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].first, AudioEngine::deckB);
    EXPECT_NEAR(seeks[0].second, 126.4 * 100.0 / 1260.0, 1e-3);

    const auto cyan = juce::Colour(0xff4dd2ff);
    view.setCue(1, 3, "Drop", cyan);
    EXPECT_EQ(b.getCueLabel(3), "Drop");
    EXPECT_EQ(b.getCueMarkerColour(3), cyan);

    // A deck index of 2, or a cue index of 4 or -1, changes no label on either deck.
    view.setCue(2, 0, "X", cyan);
    view.setCue(0, 4, "X", cyan);
    view.setCue(0, -1, "X", cyan);
    for (int deck = 0; deck < 2; ++deck)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(view.getDisplay(deck).getCueLabel(k).isEmpty());
}

} // namespace
