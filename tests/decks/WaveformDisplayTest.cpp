#include "decks/WaveformDisplay.h"
#include "WaveformFixtures.h"
#include "decks/ColumnMaxPyramid.h"
#include "decks/CueColours.h"
#include "decks/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{

using mv::WaveformDisplay;

const juce::Colour kBackground{0xff141920};

using mv::test::expectColourNear;

TEST(ColumnMaxPyramid, RangeMaximumEqualsThePlainMaximumForEveryShapeOfRange)
{
    juce::Random random(3);
    mv::ColumnMaxPyramid pyramid;

    // Shrinking sizes after a large one check that a rebuild leaves no stale levels behind.
    for (const size_t size : {4097u, 1u, 2u, 7u, 8u, 9u, 16u, 17u, 1000u, 63u})
    {
        std::vector<float> source(size);
        for (auto& v : source)
            v = random.nextFloat();
        pyramid.build(source);

        for (int trial = 0; trial < 300; ++trial)
        {
            const auto a = (size_t)random.nextInt((int)size);
            const auto b = (size_t)random.nextInt((int)size);
            const auto first = std::min(a, b), last = std::max(a, b);
            const float expected =
                *std::max_element(source.begin() + (long)first, source.begin() + (long)last + 1);
            ASSERT_EQ(pyramid.rangeMax(source, first, last), expected)
                << "size " << size << " range " << first << "..." << last;
        }

        EXPECT_EQ(pyramid.rangeMax(source, 0, size - 1), *std::max_element(source.begin(), source.end()));
    }
}

TEST(WaveformDisplay, VisibleWindowAndZoomLimits)
{
    const struct
    {
        double zoom, length, position, start, span;
    } windows[] = {
        {16.0, 300.0, 100.0, 92.0, 16.0}, // centred on the play head
        {16.0, 300.0, 3.0, -5.0, 16.0},   // may begin before the track
        {16.0, 10.0, 4.0, 0.0, 10.0},     // zoom covers the track: the whole track
        {10.0, 10.0, 4.0, 0.0, 10.0},     {16.0, 0.0, 4.0, 0.0, 0.001}, // no track
    };
    for (const auto& w : windows)
    {
        const auto window = WaveformDisplay::getVisibleWindow(w.zoom, w.length, w.position);
        EXPECT_DOUBLE_EQ(window.startSeconds, w.start) << "zoom " << w.zoom << " length " << w.length;
        EXPECT_DOUBLE_EQ(window.spanSeconds, w.span) << "zoom " << w.zoom << " length " << w.length;
    }

    const struct
    {
        double request, length, zoom;
    } zooms[] = {{0.5, 300.0, 1.0},   {1.0, 300.0, 1.0},  {400.0, 300.0, 300.0},
                 {700.0, 0.0, 600.0}, {16.0, 10.0, 10.0}, {0.2, 0.5, 1.0}};
    for (const auto& z : zooms)
        EXPECT_DOUBLE_EQ(WaveformDisplay::limitZoom(z.request, z.length), z.zoom)
            << "request " << z.request << " length " << z.length;
}

TEST(WaveformDisplay, GridLinesFallOnBeatsWithEveryFourthABar)
{
    std::vector<WaveformDisplay::GridLine> lines;

    // 120 BPM with the grid at 0.5 s: bars at 0.5, 2.5, 4.5 s, beats between them.
    WaveformDisplay::findGridLines(lines, {0.0, 5.0}, 300.0, 120.0, 0.5);
    const double expectedSeconds[] = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0};
    const bool expectedBars[] = {false, true, false, false, false, true, false, false, false, true, false};
    ASSERT_EQ(lines.size(), std::size(expectedSeconds));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_DOUBLE_EQ(lines[i].seconds, expectedSeconds[i]) << "line " << i;
        EXPECT_EQ(lines[i].isBar, expectedBars[i]) << "line " << i;
    }

    // A window that begins before the track draws nothing before 0, and the beat at 0 (index
    // -1 from a grid at 0.5 s) is no bar; index -4 at -1.5 s would be one.
    WaveformDisplay::findGridLines(lines, {-5.0, 16.0}, 300.0, 120.0, 0.5);
    ASSERT_FALSE(lines.empty());
    EXPECT_DOUBLE_EQ(lines.front().seconds, 0.0);
    EXPECT_FALSE(lines.front().isBar);
    EXPECT_DOUBLE_EQ(lines.back().seconds, 11.0);

    // Nothing past the track's end.
    WaveformDisplay::findGridLines(lines, {290.0, 16.0}, 300.0, 120.0, 0.0);
    EXPECT_DOUBLE_EQ(lines.back().seconds, 300.0);

    // No tempo, or one that is not a number or absurd, draws no grid and does not hang.
    for (const double bpm : {0.0, -120.0, std::nan(""), std::numeric_limits<double>::infinity(), 1.0e12})
    {
        WaveformDisplay::findGridLines(lines, {0.0, 600.0}, 600.0, bpm, 0.0);
        EXPECT_TRUE(lines.empty()) << "bpm " << bpm;
    }
    WaveformDisplay::findGridLines(lines, {0.0, 10.0}, 600.0, 120.0, std::nan(""));
    EXPECT_TRUE(lines.empty());
}

TEST(WaveformDisplay, RawSamplesOnlyWhenAColumnIsFinerThanTwoOverviewColumns)
{
    // 256 frames per overview column at 44.1 kHz: raw when span / columns * rate < 512.
    const auto track = mv::test::makeFlatTrack(10.0, 44100.0, 1, 0, 0, 0.5f, 0.3f);
    const struct
    {
        double span;
        int columns;
        bool raw;
    } cases[] = {
        {1.0, 400, true},            // 110 frames a column
        {16.0, 1264, false},         // 558 frames a column
        {16.0, 2528, true},          // the same at pixel scale 2
        {512.0 / 44100.0, 1, false}, // exactly two overview columns
        {511.0 / 44100.0, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaveformDisplay::usesRawSamples(*track, c.span, c.columns), c.raw)
            << "span " << c.span << " columns " << c.columns;

    const mv::TrackBuffer::Ptr empty(new mv::TrackBuffer(2, 0, 44100.0));
    EXPECT_FALSE(WaveformDisplay::usesRawSamples(*empty, 0.001, 400));
}

class WaveformDisplayMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display.setSize(404, 81); // main area and strip 400 wide from x 2; strip y 65, 14 high
        display.setTrack(track);
        display.onSeek = [this](double seconds) { seeks.push_back(seconds); };
        display.onZoomChanged = [this](double seconds) { zooms.push_back(seconds); };
    }

    void wheel(float deltaY)
    {
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        display.mouseWheelMove(mv::test::mouseEventAt(display, 100.0f, 30.0f), details);
    }

    mv::DeckStatus status;
    WaveformDisplay display{status};
    // A low rate keeps five minutes of audio small; the mapping does not depend on it.
    mv::TrackBuffer::Ptr track = mv::test::makeFlatTrack(300.0, 8000.0, 1, 0, 0, 0.5f, 0.3f);
    std::vector<double> seeks;
    std::vector<double> zooms;
};

TEST_F(WaveformDisplayMouse, PressAndDragInTheMainAreaSeekByTheWindowSeenAtThePress)
{
    status.positionSeconds = 100.0; // window 92 ... 108 s

    display.mouseDown(mv::test::mouseEventAt(display, 102.0f, 30.0f));
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks.back(), 96.0, 1e-9);

    // The play head moves under the drag; the mapping stays that of the press.
    status.positionSeconds = 96.0;
    display.mouseDrag(mv::test::mouseEventAt(display, 502.0f, 30.0f)); // one main-area width right
    EXPECT_NEAR(seeks.back(), 112.0, 1e-9);
    display.mouseDrag(mv::test::mouseEventAt(display, -4000.0f, 30.0f));
    EXPECT_DOUBLE_EQ(seeks.back(), 0.0);
}

TEST_F(WaveformDisplayMouse, PressInTheStripSeeksOverTheWholeTrackUntilRelease)
{
    status.positionSeconds = 100.0;
    const struct
    {
        float x;
        double seconds;
    } presses[] = {{2.0f, 0.0}, {202.0f, 150.0}, {401.0f, 300.0 * 399.0 / 400.0}};
    for (const auto& p : presses)
    {
        display.mouseDown(mv::test::mouseEventAt(display, p.x, 70.0f));
        EXPECT_NEAR(seeks.back(), p.seconds, 1e-4) << "x " << p.x;
    }

    // Leaving the strip keeps its mapping, clamped to the track.
    display.mouseDrag(mv::test::mouseEventAt(display, 102.0f, 10.0f));
    EXPECT_NEAR(seeks.back(), 75.0, 1e-4);
    display.mouseDrag(mv::test::mouseEventAt(display, 900.0f, 10.0f));
    EXPECT_DOUBLE_EQ(seeks.back(), 300.0);
    display.mouseDrag(mv::test::mouseEventAt(display, -50.0f, 10.0f));
    EXPECT_DOUBLE_EQ(seeks.back(), 0.0);
}

TEST_F(WaveformDisplayMouse, SeeksNeedACallbackATrackForTimeAndAWidth)
{
    display.onSeek = nullptr;
    display.mouseDown(mv::test::mouseEventAt(display, 150.0f, 30.0f));
    display.mouseDrag(mv::test::mouseEventAt(display, 180.0f, 30.0f));

    // Without a track every time clamps to 0.
    display.onSeek = [this](double seconds) { seeks.push_back(seconds); };
    display.setTrack(nullptr);
    display.mouseDown(mv::test::mouseEventAt(display, 150.0f, 30.0f));
    display.mouseDown(mv::test::mouseEventAt(display, 150.0f, 70.0f));
    EXPECT_EQ(seeks, (std::vector<double>{0.0, 0.0}));

    // A display too narrow to have a main area has no time under the pointer: nothing, and
    // certainly no NaN, reaches onSeek.
    display.setTrack(track);
    seeks.clear();
    for (const int width : {4, 3, 0})
    {
        display.setSize(width, 81);
        display.mouseDown(mv::test::mouseEventAt(display, 1.0f, 30.0f));
        display.mouseDrag(mv::test::mouseEventAt(display, 3.0f, 30.0f));
        display.mouseDown(mv::test::mouseEventAt(display, 1.0f, 70.0f));
        display.mouseDrag(mv::test::mouseEventAt(display, 3.0f, 70.0f));
    }
    EXPECT_TRUE(seeks.empty());
}

TEST_F(WaveformDisplayMouse, WheelZoomsBySteadyFactorsWithinLimits)
{
    wheel(0.00005f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 16.0);
    EXPECT_TRUE(zooms.empty());

    wheel(0.1f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 16.0 * 0.8);
    wheel(-0.1f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 16.0 * 0.8 * 1.25);
    EXPECT_EQ(zooms.size(), 2u);
    EXPECT_DOUBLE_EQ(zooms.back(), display.getZoomSeconds());

    for (int i = 0; i < 40; ++i)
        wheel(1.0f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 1.0);

    for (int i = 0; i < 40; ++i)
        wheel(-1.0f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 300.0);

    display.setTrack(nullptr);
    for (int i = 0; i < 40; ++i)
        wheel(-1.0f);
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 600.0);

    wheel(std::nanf(""));
    display.setZoom(std::nan(""));
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 600.0);
}

TEST_F(WaveformDisplayMouse, DoubleClickTogglesBetweenTheWholeTrackAndSixteenSeconds)
{
    display.mouseDoubleClick(mv::test::mouseEventAt(display, 100.0f, 30.0f));
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 300.0);
    display.mouseDoubleClick(mv::test::mouseEventAt(display, 100.0f, 30.0f));
    EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 16.0);
    EXPECT_EQ(zooms, (std::vector<double>{300.0, 16.0}));

    display.setTrack(mv::test::makeFlatTrack(10.0, 44100.0, 1, 0, 0, 0.5f, 0.3f));
    for (int i = 0; i < 2; ++i)
    {
        display.mouseDoubleClick(mv::test::mouseEventAt(display, 100.0f, 30.0f));
        EXPECT_DOUBLE_EQ(display.getZoomSeconds(), 10.0);
    }
}

TEST(WaveformDisplay, OverviewIsRedrawnOnlyForANewTrackOrStripSize)
{
    mv::DeckStatus status;
    WaveformDisplay display(status);
    display.setSize(404, 81);
    EXPECT_FALSE(display.getOverviewImage().isValid());

    display.setTrack(mv::test::makeFlatTrack(30.0, 44100.0, 1, 0, 0, 0.5f, 0.3f));
    const auto& image = display.getOverviewImage();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 400, 14));
    const auto* pixels = image.getPixelData();

    display.resized();
    display.setSize(404, 60); // the strip keeps its 14 pixels
    EXPECT_EQ(display.getOverviewImage().getPixelData(), pixels);

    display.setSize(300, 60);
    EXPECT_EQ(display.getOverviewImage().getWidth(), 296);
    EXPECT_NE(display.getOverviewImage().getPixelData(), pixels);

    // Too low for a strip, too narrow, or no track: no image.
    display.setSize(300, 4);
    EXPECT_FALSE(display.getOverviewImage().isValid());
    display.setSize(4, 81);
    EXPECT_FALSE(display.getOverviewImage().isValid());
    display.setSize(300, 81);
    EXPECT_TRUE(display.getOverviewImage().isValid());
    display.setTrack(nullptr);
    EXPECT_FALSE(display.getOverviewImage().isValid());
}

// A 10-second track whose every overview column is a pure low band (red) with peak 0.8 and a
// body of 0.3, shown whole in a 404 x 81 display: main area (2, 2, 400, 59), centre line 31.5,
// 10 s = 400 pixels.
class WaveformDisplaySnapshot : public ::testing::TestWithParam<float>
{
protected:
    void SetUp() override
    {
        display.setSize(404, 81);
        display.setTrack(mv::test::makeFlatTrack(10.0, 44100.0, 1.0f, 0.0f, 0.0f, 0.8f, 0.3f));
        display.setZoom(10.0);
        status.positionSeconds = 5.3125; // play head x 214.5
        status.bpm = 120.0;
        status.gridOffset = 0.0;
    }

    juce::Colour at(const juce::Image& image, int x, int y) const
    {
        return mv::test::pixelAt(image, GetParam(), x, y);
    }

    mv::DeckStatus status;
    WaveformDisplay display{status};
};

TEST_P(WaveformDisplaySnapshot, ColumnsGridPlayHeadCueLoopAndStripInTheirColours)
{
    const float scale = GetParam();
    status.hotCueSeconds[0] = 7.0; // x 282
    status.looping = true;         // 1.1 ... 2.1 s, x 46 ... 86
    status.loopStartSeconds = 1.1;
    status.loopEndSeconds = 2.1;

    const auto image = mv::test::snapshot(display, scale);
    const juce::Colour red(0xffff0000);
    const auto cueRed = mv::getCueColour(0);

    // Body opaque in the band colour; the peak beyond it at alpha 115.
    expectColourNear(at(image, 120, 31), red, 0, "body");
    expectColourNear(at(image, 120, 15), kBackground.overlaidWith(red.withAlpha((juce::uint8)115)), 2,
                     "peak");
    expectColourNear(at(image, 120, 5), kBackground, 0, "above the peak");

    // Grid: a beat line at 0.5 s (x 22) and a bar line at 4.0 s (x 162), above the waveform.
    expectColourNear(at(image, 22, 5), kBackground.overlaidWith(juce::Colours::white.withAlpha(0.15f)), 2,
                     "beat");
    expectColourNear(at(image, 162, 5), kBackground.overlaidWith(juce::Colours::white.withAlpha(0.45f)), 2,
                     "bar");

    // Play head 1.5 pixels wide centred on x 214.5: white over the waveform.
    expectColourNear(at(image, 214, 31), juce::Colours::white, 0, "play head");

    // Hot cue 1: an opaque line at x 282 and a pill to its right.
    expectColourNear(at(image, 282, 40), cueRed, 0, "cue line");
    const auto peakColour = kBackground.overlaidWith(red.withAlpha((juce::uint8)115));
    expectColourNear(at(image, 289, 14), peakColour.overlaidWith(cueRed.withAlpha(0.85f)), 3, "cue pill");

    // Loop region between its edges, above the waveform.
    expectColourNear(at(image, 66, 5),
                     kBackground.overlaidWith(mv::Theme::loopOrange.withAlpha((juce::uint8)0x33)), 2, "loop");

    // Strip (y 65 ... 79): the overview's body at brightness 0.75 under the white window of a
    // whole-track view.
    expectColourNear(at(image, 120, 72),
                     juce::Colour(191, 0, 0).overlaidWith(juce::Colours::white.withAlpha((juce::uint8)0x24)),
                     3, "strip");
}

TEST_P(WaveformDisplaySnapshot, WindowBeforeTheTrackStartIsEmpty)
{
    display.setTrack(mv::test::makeFlatTrack(30.0, 44100.0, 1.0f, 0.0f, 0.0f, 0.8f, 0.3f));
    display.setZoom(16.0);
    status.positionSeconds = 3.0; // window -5 ... 11 s, 25 pixels a second, 0 s at x 127
    status.bpm = 0.0;

    const auto image = mv::test::snapshot(display, GetParam());
    expectColourNear(at(image, 60, 25), kBackground, 0, "before 0 s");
    // Empty columns keep both outline edges on the centre line (31 ... 32).
    const auto outline = juce::Colours::white.withAlpha(0.3f);
    expectColourNear(at(image, 60, 31), kBackground.overlaidWith(outline).overlaidWith(outline), 3,
                     "centre line");
    expectColourNear(at(image, 160, 25), juce::Colour(0xffff0000), 0, "after 0 s");
}

TEST_P(WaveformDisplaySnapshot, WithoutOverviewDataZoomedInBarsComeFromTheAudioInBlack)
{
    auto track = mv::test::makeFlatTrack(10.0, 44100.0, 0, 0, 0, 0, 0);
    track->peaks.clear();
    for (auto& band : track->bandPeaks)
        band.clear();
    for (auto& band : track->bandRms)
        band.clear();
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(track->audio.getWritePointer(ch), 0.5f, track->getNumFrames());
    display.setTrack(track);
    status.bpm = 0.0;

    // Zoomed out there is nothing to draw.
    auto image = mv::test::snapshot(display, GetParam());
    expectColourNear(at(image, 120, 25), kBackground, 0, "zoomed out");

    // One second over 400 pixels is raw: peak and body 0.5 of the audio, colour black.
    display.setZoom(1.0);
    image = mv::test::snapshot(display, GetParam());
    expectColourNear(at(image, 120, 25), juce::Colour(0xff000000), 0, "raw body");
    expectColourNear(at(image, 120, 5), kBackground, 0, "above the raw peak");
}

TEST_P(WaveformDisplaySnapshot, BandPeaksMixIntoTheColumnColourWithMidsAndHighsBoosted)
{
    // r = low, g = 1.7 x mid, b = 2.6 x high, scaled so that the largest is 1; read in the body.
    const struct
    {
        float low, mid, high;
        juce::Colour body;
    } cases[] = {
        {0.5f, 0.5f, 0.5f, juce::Colour(98, 167, 255)}, // 0.5, 0.85, 1.3
        {0.2f, 0.4f, 0.0f, juce::Colour(75, 255, 0)},   // 0.2, 0.68, 0
        {0.0f, 0.3f, 0.3f, juce::Colour(0, 167, 255)},  // 0, 0.51, 0.78
        {0.6f, 0.0f, 0.1f, juce::Colour(255, 0, 110)},  // 0.6, 0, 0.26
        {0.1f, 0.0f, 0.0f, juce::Colour(255, 0, 0)},    // a quiet column is as saturated as a loud one
    };

    for (const auto& c : cases)
    {
        display.setTrack(mv::test::makeFlatTrack(10.0, 44100.0, c.low, c.mid, c.high, 0.8f, 0.3f));
        const auto image = mv::test::snapshot(display, GetParam());
        expectColourNear(at(image, 120, 31), c.body, 1,
                         "bands " + std::to_string(c.low) + " " + std::to_string(c.mid) + " " +
                             std::to_string(c.high));
    }
}

TEST_P(WaveformDisplaySnapshot, UnnamedHotCuePillShowsTheCueNumber)
{
    // Each cue alone at 7 s (x 282): without a label its pill looks exactly like one labelled with
    // its number, and unlike one labelled with the next number.
    const juce::Rectangle<int> pillArea(280, 2, 32, 16);
    const auto samePixels = [&](const juce::Image& a, const juce::Image& b)
    {
        for (int y = pillArea.getY(); y < pillArea.getBottom(); ++y)
            for (int x = pillArea.getX(); x < pillArea.getRight(); ++x)
                if (at(a, x, y) != at(b, x, y))
                    return false;
        return true;
    };

    for (int k = 0; k < 4; ++k)
    {
        for (auto& cue : status.hotCueSeconds)
            cue = -1.0;
        status.hotCueSeconds[(size_t)k] = 7.0;
        const auto colour = mv::getCueColour(2 * k);

        display.setCue(k, {}, colour);
        const auto unnamed = mv::test::snapshot(display, GetParam());
        display.setCue(k, juce::String(k + 1), colour);
        const auto ownNumber = mv::test::snapshot(display, GetParam());
        display.setCue(k, juce::String(k + 2), colour);
        const auto nextNumber = mv::test::snapshot(display, GetParam());

        EXPECT_TRUE(samePixels(unnamed, ownNumber)) << "cue " << k + 1 << " reads " << k + 1;
        EXPECT_FALSE(samePixels(unnamed, nextNumber)) << "cue " << k + 1 << " does not read " << k + 2;
    }
}

TEST_P(WaveformDisplaySnapshot, HotCuesTickTheOverviewStripInTheirOwnColours)
{
    // Cues at 1, 3, 7 and 9 s of the whole 10-second track: strip ticks at x 42, 122, 282, 362 in
    // each cue's colour at alpha 0.85 over the strip, and cue lines in the main area opaque.
    const double times[] = {1.0, 3.0, 7.0, 9.0};
    const int xs[] = {42, 122, 282, 362};
    const juce::Colour colours[] = {mv::getCueColour(3), mv::getCueColour(1), mv::getCueColour(7),
                                    mv::getCueColour(5)};

    for (auto& cue : status.hotCueSeconds)
        cue = -1.0;
    const auto bare = mv::test::snapshot(display, GetParam());

    for (int k = 0; k < 4; ++k)
    {
        display.setCue(k, {}, colours[k]);
        status.hotCueSeconds[(size_t)k] = times[k];
    }
    const auto image = mv::test::snapshot(display, GetParam());

    for (int k = 0; k < 4; ++k)
    {
        const auto name = "cue " + std::to_string(k + 1);
        expectColourNear(at(image, xs[k], 72), at(bare, xs[k], 72).overlaidWith(colours[k].withAlpha(0.85f)),
                         2, name + " strip tick");
        expectColourNear(at(image, xs[k], 40), colours[k], 0, name + " line");
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WaveformDisplaySnapshot, ::testing::Values(1.0f, 2.0f));

TEST(WaveformDisplay, BrokenValuesPaintWithoutCrashing)
{
    mv::DeckStatus status;
    WaveformDisplay display(status);
    display.setSize(404, 81);
    auto track = mv::test::makeFlatTrack(20.0, 44100.0, 1.0f, 0.5f, 0.2f, 0.8f, 0.3f);
    track->audio.setSample(0, 44100 * 10, std::nanf(""));
    track->samplesPerColumn = 0;
    display.setTrack(track);
    display.setZoom(1.0);

    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    for (const double value : {nan, inf, -inf, 1.0e300, -1.0e300})
    {
        status.positionSeconds = value;
        status.bpm = value;
        status.gridOffset = value;
        status.hotCueSeconds[0] = value;
        status.looping = true;
        status.loopStartSeconds = -value;
        status.loopEndSeconds = value;
        mv::test::snapshot(display, 1.0f);
        display.mouseDown(mv::test::mouseEventAt(display, 100.0f, 30.0f));
    }

    status.positionSeconds = 10.0;
    status.bpm = 120.0;
    mv::test::snapshot(display, 2.0f);

    const mv::TrackBuffer::Ptr noRate(new mv::TrackBuffer(2, 1000, 0.0));
    display.setTrack(noRate);
    EXPECT_DOUBLE_EQ(display.getTrackLengthSeconds(), 0.0);
    mv::test::snapshot(display, 1.0f);
}

} // namespace
