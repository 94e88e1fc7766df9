/*
 * Draws one deck's track as a band-coloured waveform around the play head, with beat grid, loop,
 * hot-cue markers and a whole-track overview strip underneath, and turns clicks, drags, wheel
 * turns and double-clicks into seek and zoom requests. Deck state comes from the shared DeckStatus
 * atomics, copied into a DeckView snapshot both by paint and by the timer. The timer compares each
 * snapshot with the previous tick's and with what paint noted, so it can repaint just the columns
 * the play head crossed. Column heights come from the track's precomputed summaries through max
 * pyramids rebuilt in setTrack, or from raw samples when zoomed close. The overview strip is
 * cached as an image rebuilt only when the track or size changes.
 */
#include "decks/WaveformDisplay.h"

#include "decks/CueColours.h"
#include "decks/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mv
{

namespace
{
const juce::Colour kBackground{0xff141920};
constexpr float kBackgroundCorner = 4.0f;
constexpr int kOpaqueAreaInset = 1;

constexpr float kBarLineAlpha = 0.45f;
constexpr float kBeatLineAlpha = 0.15f;
constexpr int kBeatsPerBar = 4;

constexpr juce::uint8 kLoopFillAlpha = 0x33;
constexpr float kLoopEdgeAlpha = 0.85f;
constexpr float kPlayHeadThickness = 1.5f;

constexpr float kStripShadeAlpha = 0.35f;
constexpr juce::uint8 kStripWindowAlpha = 0x24;
constexpr float kStripWindowOutlineAlpha = 0.5f;
constexpr float kStripTickAlpha = 0.85f;

// The physical pixel scale is capped at this, so a display at scale 2 draws two waveform columns
// per logical pixel and one at scale 8 still draws only four.
constexpr float kMaxPixelScale = 4.0f;
constexpr float kMidColourGain = 1.7f;
constexpr float kHighColourGain = 2.6f;
// Below this strongest band level the band colours are left as they are rather than divided by a
// near-zero maximum, so near-silent columns stay dark.
constexpr float kSilentColourLevel = 0.000001f;
constexpr float kPeakAlpha = 0.45f;
constexpr float kRawBodyGain = 1.6f;
constexpr float kBodyHeightGain = 1.4f;
constexpr float kOutlineAlpha = 0.3f;
constexpr int kOutlineRunColumns = 64;
// How far a stroked outline reaches past its points: a mitred corner of a 1-pixel stroke.
constexpr float kOutlineReachPixels = 4.0f;

constexpr float kPillFontHeight = 9.5f;
constexpr float kPillPadding = 8.0f;
constexpr float kPillMinWidth = 12.0f;
constexpr float kPillHeight = 12.0f;
constexpr float kPillCorner = 2.0f;
constexpr float kPillAlpha = 0.85f;

constexpr float kMinWheelDelta = 0.0001f;
constexpr double kWheelZoomIn = 0.8;
constexpr double kWheelZoomOut = 1.25;
// The smallest span given to a whole-track window, so a zero-length track still divides by a
// nonzero span.
constexpr double kMinWholeTrackSpanSeconds = 0.001;

// Pixels either side of a moved play head that a tick repaints: the head's anti-aliased line
// and the strip's tick each reach about a pixel past their position.
constexpr int kMovedMarginPixels = 2;

// Grid indices beyond this cannot be counted exactly in a double.
constexpr double kMaxGridIndex = 1.0e15;
// Pixel positions are clamped this far outside any real component before they become ints.
constexpr float kMaxPixel = 1.0e6f;

int nearestPixel(float x) noexcept
{
    // The negated comparison also sends a value that is not a number to the lower limit, so
    // roundToInt only ever sees values within plus or minus a million.
    if (!(x > -kMaxPixel))
        return -(int)kMaxPixel;
    return juce::roundToInt(std::min(x, kMaxPixel));
}

// A column or frame index for a time, clamped into [lowest, highest] before the conversion.
std::int64_t clampedIndex(double value, std::int64_t lowest, std::int64_t highest) noexcept
{
    // Flooring first makes negative fractions round down: -0.5 becomes -1 and is then clamped to
    // lowest; for example 12.7 with limits 0 and 10 gives 10.
    const double floored = std::floor(value);
    // Written negated so a value that is not a number also ends at lowest.
    if (!(floored > (double)lowest))
        return lowest;
    if (floored >= (double)highest)
        return highest;
    return (std::int64_t)floored;
}

// Equal, or both not a number: a broken value that stays broken is no change.
bool sameValue(double a, double b) noexcept
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

double clampToTrack(double seconds, double lengthSeconds) noexcept
{
    // Negative, zero and not-a-number times all become 0, and a negative length caps every time at
    // 0.
    if (!(seconds > 0.0))
        return 0.0;
    return std::min(seconds, std::max(lengthSeconds, 0.0));
}

// The start of drawn column i of n over the window, as a time.
double columnStartSeconds(int i, int n, double start, double span) noexcept
{
    // Column i's end and column i+1's start come from the same expression, so neighbouring columns
    // meet exactly; for example i 3 of 600 over a window starting at 10 s spanning 60 s starts
    // near 10.3 s.
    return (double)((float)i / (float)n) * span + start;
}
} // namespace

// Cue colours start from the default palette until setCue replaces them.
WaveformDisplay::WaveformDisplay(const DeckStatus& statusToShow) : status(statusToShow)
{
    for (int k = 0; k < kNumCueMarkers; ++k)
        cueColours[(size_t)k] = mv::getCueColour(defaultCueColourIndex(k));

    // Starting tickView from the current status means the first tick only repaints if something
    // has changed since construction.
    tickView = readDeckView();
}

WaveformDisplay::~WaveformDisplay() = default;

double WaveformDisplay::getTrackLengthSeconds() const noexcept
{
    // A sample rate of zero, below zero or not a number counts as no track.
    if (track == nullptr || !(track->sampleRate > 0.0))
        return 0.0;
    return (double)track->getNumFrames() / track->sampleRate;
}

WaveformDisplay::VisibleWindow WaveformDisplay::getVisibleWindow(double zoom, double lengthSeconds,
                                                                 double positionSeconds)
{
    // When the zoom covers the whole track the window starts at 0 and spans the track; for example
    // a 120 s track at zoom 240 gives 0 to 120 s.
    if (zoom >= lengthSeconds)
        return {0.0, std::max(lengthSeconds, kMinWholeTrackSpanSeconds)};
    // Otherwise the window is centred on the play head and may reach before 0 or past the end:
    // zoom 8 at position 30 gives 26 to 34 s.
    return {positionSeconds - zoom / 2.0, zoom};
}

double WaveformDisplay::limitZoom(double seconds, double lengthSeconds)
{
    if (seconds < kMinZoomSeconds)
        return kMinZoomSeconds;
    // Without a track length the upper limit is kMaxZoomWithoutTrackSeconds instead.
    const double most = lengthSeconds > 0.0 ? lengthSeconds : kMaxZoomWithoutTrackSeconds;
    return std::min(seconds, most);
}

void WaveformDisplay::findGridLines(std::vector<GridLine>& lines, VisibleWindow window, double lengthSeconds,
                                    double bpm, double gridOffsetSeconds)
{
    lines.clear();

    if (!(bpm > 0.0) || !std::isfinite(bpm) || !std::isfinite(gridOffsetSeconds))
        return;

    const double beat = 60.0 / bpm;
    const double start = window.startSeconds;
    const double end = window.startSeconds + window.spanSeconds;
    // The grid index of the first beat at or before the window start, counted from the grid
    // offset.
    const double first = std::floor((start - gridOffsetSeconds) / beat);
    // Beats in the window plus two, for the partial beats at either end. For 120 bpm (beat 0.5 s),
    // a window 10 to 18 s and offset 0.1 s: first is 19, count is 18, and lines fall at 10.1, 10.6
    // up to 17.6 s, with 36 stopped by 18.1 exceeding the end.
    const double count = (end - start) / beat + 2.0;

    // The index limit keeps the cast to an integer exact, and the count limit bounds the size of
    // the line list for very slow windows or fast tempos.
    if (!(beat > 0.0) || !(std::abs(first) < kMaxGridIndex) || !(count < kMaxGridLines))
        return;

    const auto firstIndex = (std::int64_t)first;
    const auto lastIndex = firstIndex + (std::int64_t)count;

    for (auto i = firstIndex; i <= lastIndex; ++i)
    {
        const double t = (double)i * beat + gridOffsetSeconds;
        if (t > end)
            break;
        // The double modulo keeps bars every fourth index for negative indices too: -4 gives 0, a
        // bar, and -1 gives 3, a beat. In the example above index 20, at 10.1 s, is a bar.
        if (start <= t && 0.0 <= t && t <= lengthSeconds)
            lines.push_back({t, ((i % kBeatsPerBar) + kBeatsPerBar) % kBeatsPerBar == 0});
    }
}

bool WaveformDisplay::usesRawSamples(const TrackBuffer& trackToDraw, double spanSeconds, int numColumns)
{
    // Raw samples are used once a drawn column covers fewer frames than two summary columns. For
    // example with 256 frames per summary column at 44100 Hz, a 2 s span over 800 columns is about
    // 110 frames per column, and 512 exceeds that, so the samples are read directly.
    return trackToDraw.getNumFrames() >= 1 && numColumns >= 1 &&
           2.0 * trackToDraw.samplesPerColumn > (spanSeconds / numColumns) * trackToDraw.sampleRate;
}

void WaveformDisplay::setTrack(TrackBuffer::Ptr newTrack)
{
    std::swap(track, newTrack);
    // The pyramids must be rebuilt before the overview, since rebuildOverview draws through
    // drawWaveform, which reads them.
    rebuildPyramids();
    // Marks the image stale so it is redrawn even when the size has not changed.
    overviewStale = true;
    rebuildOverview();
    repaint();
    // newTrack now holds the old track; it is released here, on the message thread.
}

void WaveformDisplay::setCue(int index, const juce::String& label, juce::Colour colour)
{
    // The unsigned cast also rejects negative indices, which wrap to large values.
    if ((unsigned)index >= (unsigned)kNumCueMarkers)
        return;

    cueLabels[(size_t)index] = label;
    cueColours[(size_t)index] = colour;
    repaint();
}

void WaveformDisplay::setZoom(double seconds)
{
    if (std::isnan(seconds))
        return;

    // The limit uses the current track's length, so a zoom set before a track is loaded is limited
    // by the no-track maximum.
    zoomSeconds = limitZoom(seconds, getTrackLengthSeconds());
    repaint();
}

// Everything except the play-head position; sameValue makes a value that stays not-a-number count
// as unchanged, so a broken field does not force a full repaint on every tick.
bool WaveformDisplay::DeckView::sameApartFromPosition(const DeckView& other) const noexcept
{
    for (size_t k = 0; k < hotCueSeconds.size(); ++k)
        if (!sameValue(hotCueSeconds[k], other.hotCueSeconds[k]))
            return false;

    return sameValue(bpm, other.bpm) && sameValue(gridOffsetSeconds, other.gridOffsetSeconds) &&
           looping == other.looping && sameValue(loopStartSeconds, other.loopStartSeconds) &&
           sameValue(loopEndSeconds, other.loopEndSeconds);
}

WaveformDisplay::DeckView WaveformDisplay::readDeckView() const noexcept
{
    // Each field is loaded on its own, so a snapshot can mix values from slightly different
    // moments of the audio side.
    DeckView view;
    view.positionSeconds = status.positionSeconds.load();
    view.bpm = status.bpm.load();
    view.gridOffsetSeconds = status.gridOffset.load();
    view.looping = status.looping.load();
    view.loopStartSeconds = status.loopStartSeconds.load();
    view.loopEndSeconds = status.loopEndSeconds.load();
    for (size_t k = 0; k < view.hotCueSeconds.size(); ++k)
        view.hotCueSeconds[k] = status.hotCueSeconds[k].load();
    return view;
}

void WaveformDisplay::timerCallback()
{
    // A change other than the position, or one that a paint saw between ticks, repaints the whole
    // component. A position change repaints only the area between the lowest and highest positions
    // involved.
    const auto now = readDeckView();

    if (!now.sameApartFromPosition(tickView) || paintedOtherState)
    {
        repaint();
    }
    else if (!sameValue(now.positionSeconds, tickView.positionSeconds) || paintedOtherPositions)
    {
        double low = std::min(now.positionSeconds, tickView.positionSeconds);
        double high = std::max(now.positionSeconds, tickView.positionSeconds);
        // A paint between ticks may have drawn the play head at positions neither tick saw, and
        // those spots need clearing too.
        if (paintedOtherPositions)
        {
            low = std::min(low, paintedLowSeconds);
            high = std::max(high, paintedHighSeconds);
        }

        const bool allFinite = std::isfinite(now.positionSeconds) &&
                               std::isfinite(tickView.positionSeconds) &&
                               (!paintedOtherPositions ||
                                (std::isfinite(paintedLowSeconds) && std::isfinite(paintedHighSeconds)));
        // A position that is not finite cannot be turned into columns, so the whole component is
        // repainted instead.
        if (allFinite)
            for (const auto& area : getAreaMovedBetween(low, high))
                repaint(area);
        else
            repaint();
    }

    // The flags are reset together with tickView, so the next tick compares only against this
    // snapshot and against paints that come after it.
    tickView = now;
    paintedOtherPositions = false;
    paintedOtherState = false;
}

juce::RectangleList<int> WaveformDisplay::getAreaMovedBetween(double lowSeconds, double highSeconds) const
{
    const double length = getTrackLengthSeconds();

    // Without a track nothing drawn depends on the position.
    if (track == nullptr || !(length > 0.0))
        return {};

    const int w = getWidth();
    const int h = getHeight();
    const int strip = std::min(h, kStripHeight);
    const int stripTop = h - strip;
    const auto layout = getLayout();
    const bool wholeTrack = zoomSeconds >= length;
    // Position 0 is passed because only the whole-track window, which does not depend on the
    // position, is used below.
    const auto window = getVisibleWindow(zoomSeconds, length, 0.0);

    auto toX = [&](double seconds, double start, double span)
    {
        // Clamped so the floor and ceil below stay within int range.
        return juce::jlimit(-kMaxPixel, kMaxPixel,
                            (float)((seconds - start) / span) * layout.mainWidth + layout.mainX);
    };

    auto columns = [&](float left, float right, int top, int height)
    {
        // Widened by the margin on each side. For example, with mainX at 4, a 60 s whole track 600
        // px wide and positions 10.2 and 10.3 s map to 106 and 107, giving columns 104 to 109.
        const int x = (int)std::floor(left) - kMovedMarginPixels;
        const int x2 = (int)std::ceil(right) + kMovedMarginPixels;
        return juce::Rectangle<int>(x, top, std::max(0, x2 - x), height);
    };

    juce::RectangleList<int> area;

    // The main area: a scrolling view moves as a whole; the whole track only moves its play head.
    if (wholeTrack)
        area.add(columns(toX(lowSeconds, window.startSeconds, window.spanSeconds),
                         toX(highSeconds, window.startSeconds, window.spanSeconds), 0, stripTop));
    else
        area.add({0, 0, w, stripTop});

    // The strip: the visible window's box (which the play-head tick lies in) or, over the whole
    // track, the tick alone.
    const double boxStart = wholeTrack ? lowSeconds : lowSeconds - zoomSeconds / 2.0;
    // When scrolling, the strip's window box is centred on the position with half the zoom on each
    // side, so the repainted box runs from half a zoom before the low position to half a zoom
    // after the high one.
    const double boxEnd = wholeTrack ? highSeconds : highSeconds + zoomSeconds / 2.0;
    const float left = toX(boxStart, 0.0, length);
    // At least two pixels wide, so a range where low equals high still covers the tick.
    const float right = std::max(toX(boxEnd, 0.0, length), left + 2.0f);
    area.add(columns(left, right, stripTop, strip));

    // Positions before the start or past the end can produce rectangles outside the component.
    area.clipTo(getLocalBounds());
    return area;
}

void WaveformDisplay::resized()
{
    rebuildOverview();
}

juce::RectangleList<int> WaveformDisplay::getOpaqueArea() const
{
    // A pixel in from the edges, where the background's anti-aliasing may leave a trace of what
    // lies behind.
    const auto inside = getLocalBounds().reduced(kOpaqueAreaInset);
    // The corner radius 4 rounds up to 4, so the two overlapping rectangles leave out the corner
    // squares that the rounded background does not fully cover.
    const auto corner = (int)std::ceil(kBackgroundCorner);
    juce::RectangleList<int> area(inside.reduced(corner, 0));
    area.add(inside.reduced(0, corner));
    return area;
}

WaveformDisplay::Layout WaveformDisplay::getLayout() const noexcept
{
    const int w = getWidth();
    const int h = getHeight();
    // When the component is shorter than kStripHeight the strip takes the whole height and the
    // main area's height becomes 0.
    const int strip = std::min(h, kStripHeight);

    Layout layout;
    layout.mainWidth = (float)std::max(0, w - 2 * kInset);
    layout.mainHeight = (float)std::max(0, std::max(0, h - kStripHeight) - 2 * kInset);
    // The strip sits at the bottom, and every area is inset by kInset on each side.
    layout.stripY = (float)(h - strip + kInset);
    layout.stripHeight = (float)std::max(0, strip - 2 * kInset);
    return layout;
}

// ---- painting ----

void WaveformDisplay::paint(juce::Graphics& g)
{
    g.setColour(kBackground);
    // The background is filled even without a track, before the early return.
    g.fillRoundedRectangle(getLocalBounds().toFloat(), kBackgroundCorner);

    const auto layout = getLayout();
    const double length = getTrackLengthSeconds();

    if (track == nullptr || !(length > 0.0))
        return;

    const auto view = readDeckView();
    // Recorded before drawing so the next tick knows this paint has shown state it has not
    // compared against.
    noteStatePainted(view);

    const double position = view.positionSeconds;
    const auto window = getVisibleWindow(zoomSeconds, length, position);
    const juce::Rectangle<float> mainArea(layout.mainX, layout.mainY, layout.mainWidth, layout.mainHeight);

    // Drawn back to front: the waveform, then grid, loop and cues over it, then the play head,
    // then the strip.
    drawWaveform(g, mainArea, window.startSeconds, window.spanSeconds, length, kMainVerticalScale, 1.0f);
    drawGrid(g, view, window, length, layout);
    drawLoop(g, view, window, layout);
    drawCueMarkers(g, view, mainArea, window.startSeconds, window.spanSeconds);

    const float playHeadX =
        (float)((position - window.startSeconds) / window.spanSeconds) * layout.mainWidth + layout.mainX;
    // A position that is not a number gives no finite x, and the play head is then left out.
    if (std::isfinite(playHeadX))
    {
        g.setColour(Theme::white);
        g.drawLine(playHeadX, layout.mainY, playHeadX, layout.mainY + layout.mainHeight, kPlayHeadThickness);
    }

    drawOverviewStrip(g, view, window, length, layout);
}

void WaveformDisplay::noteStatePainted(const DeckView& view) noexcept
{
    if (!view.sameApartFromPosition(tickView))
        paintedOtherState = true;

    const double position = view.positionSeconds;
    if (sameValue(position, tickView.positionSeconds))
        return;

    if (!paintedOtherPositions)
    {
        // The first differing position starts the range; later ones widen it.
        paintedLowSeconds = paintedHighSeconds = position;
        paintedOtherPositions = true;
        return;
    }

    // A position that is not a number makes the range unusable, and the tick repaints everything.
    paintedLowSeconds = std::isnan(position) ? position : std::min(paintedLowSeconds, position);
    paintedHighSeconds = std::isnan(position) ? position : std::max(paintedHighSeconds, position);
}

void WaveformDisplay::drawGrid(juce::Graphics& g, const DeckView& view, VisibleWindow window,
                               double lengthSeconds, const Layout& layout)
{
    const double bpm = view.bpm;
    // No grid is drawn for a tempo of zero, a negative tempo or one that is not a number, or when
    // the main area has no height.
    if (!(bpm > 0.0) || layout.mainHeight <= 0.0f)
        return;

    findGridLines(gridLines, window, lengthSeconds, bpm, view.gridOffsetSeconds);

    const int top = (int)layout.mainY;
    const int height = (int)layout.mainHeight;

    // Lines that land on the same pixel column are drawn as one line with their alphas
    // compounded, which looks the same as drawing them one over another but keeps the cost of
    // a whole hour-long track at one fill per pixel column.
    int runX = 0;
    int runLines = 0;
    float runAlpha = 0.0f;
    float runTransmittance = 1.0f;

    auto flush = [&]
    {
        if (runLines == 0)
            return;
        // A single line keeps its own alpha; several use one minus the product of their
        // transmittances: two beat lines give 1 - 0.85 × 0.85, about 0.28.
        g.setColour(Theme::white.withAlpha(runLines == 1 ? runAlpha : 1.0f - runTransmittance));
        g.fillRect(runX, top, 1, height);
    };

    for (const auto& line : gridLines)
    {
        const int x = nearestPixel((float)((line.seconds - window.startSeconds) / window.spanSeconds) *
                                       layout.mainWidth +
                                   layout.mainX);
        const float alpha = line.isBar ? kBarLineAlpha : kBeatLineAlpha;

        // A new pixel column, or the first line, flushes the previous run and starts a new one.
        if (runLines == 0 || x != runX)
        {
            flush();
            runX = x;
            runLines = 0;
            runTransmittance = 1.0f;
        }

        ++runLines;
        runAlpha = alpha;
        runTransmittance *= 1.0f - alpha;
    }

    flush();
}

void WaveformDisplay::drawLoop(juce::Graphics& g, const DeckView& view, VisibleWindow window,
                               const Layout& layout)
{
    if (!view.looping)
        return;

    const double loopStart = view.loopStartSeconds;
    const double loopEnd = view.loopEndSeconds;
    const double windowEnd = window.startSeconds + window.spanSeconds;

    // Nothing is drawn when the loop lies wholly before or after the window.
    if (window.startSeconds >= loopEnd || loopStart >= windowEnd)
        return;

    auto toX = [&](double seconds)
    {
        const float x =
            (float)((seconds - window.startSeconds) / window.spanSeconds) * layout.mainWidth + layout.mainX;
        // A position that is not finite is drawn at x 0, and all positions are clamped so the
        // pixel conversions stay in range.
        return juce::jlimit(-kMaxPixel, kMaxPixel, std::isfinite(x) ? x : 0.0f);
    };

    const float x1 = toX(loopStart);
    const float x2 = toX(loopEnd);

    g.setColour(Theme::loopOrange.withAlpha(kLoopFillAlpha));
    // At least one pixel wide, even when the loop end maps to the left of its start.
    g.fillRect(juce::Rectangle<float>(x1, layout.mainY, std::max(x2 - x1, 1.0f), layout.mainHeight));

    g.setColour(Theme::loopOrange.withAlpha(kLoopEdgeAlpha));
    g.fillRect(nearestPixel(x1), (int)layout.mainY, 1, (int)layout.mainHeight);
    g.fillRect(nearestPixel(x2), (int)layout.mainY, 1, (int)layout.mainHeight);
}

void WaveformDisplay::drawCueMarkers(juce::Graphics& g, const DeckView& view, juce::Rectangle<float> area,
                                     double start, double span)
{
    const juce::Font font(kPillFontHeight);
    g.setFont(font);

    for (int k = 0; k < kNumCueMarkers; ++k)
    {
        const double t = view.hotCueSeconds[(size_t)k];
        // Cue times below zero or not a number are skipped, as are cues outside the window.
        if (!(t >= 0.0) || !(start <= t) || !(t <= start + span))
            continue;

        const float x = (float)((t - start) / span) * area.getWidth() + area.getX();
        if (!std::isfinite(x))
            continue;

        const auto colour = cueColours[(size_t)k];

        g.setColour(colour);
        g.fillRect(nearestPixel(x), (int)area.getY(), 1, (int)area.getHeight());

        const auto& label = cueLabels[(size_t)k];
        // Without a label the pill shows the cue's number, counting from 1.
        const auto text = label.isNotEmpty() ? label : juce::String(k + 1);
        const float width = std::max(font.getStringWidthFloat(text) + kPillPadding, kPillMinWidth);
        // The pill starts at the marker line and extends to the right, at least kPillMinWidth
        // wide.
        const juce::Rectangle<float> pill(x, area.getY() + 1.0f, width, kPillHeight);

        g.setColour(colour.withAlpha(kPillAlpha));
        g.fillRoundedRectangle(pill, kPillCorner);
        g.setColour(Theme::black.withAlpha(kPillAlpha));
        g.drawText(text, pill, juce::Justification::centred, false);
    }
}

void WaveformDisplay::drawOverviewStrip(juce::Graphics& g, const DeckView& view, VisibleWindow window,
                                        double lengthSeconds, const Layout& layout)
{
    const float t = layout.mainWidth;
    const float u = layout.stripY;
    const float c = layout.stripHeight;

    g.setColour(Theme::black.withAlpha(kStripShadeAlpha));
    g.fillRect(juce::Rectangle<float>(layout.mainX, u, t, c));

    // An image is drawn with the opacity of the current colour, which the shade just set.
    if (overviewImage.isValid())
    {
        g.setOpacity(1.0f);
        g.drawImageAt(overviewImage, (int)layout.mainX, (int)u);
    }

    auto toX = [&](double seconds)
    {
        const float x = (float)(seconds / lengthSeconds) * t + layout.mainX;
        return juce::jlimit(-kMaxPixel, kMaxPixel, std::isfinite(x) ? x : 0.0f);
    };

    const float x1 = toX(window.startSeconds);
    const float x2 = toX(window.startSeconds + window.spanSeconds);
    // The visible-window box is at least two pixels wide, so a very short zoom over a long track
    // stays visible.
    const juce::Rectangle<float> shown(x1, u, std::max(x2 - x1, 2.0f), c);

    g.setColour(Theme::white.withAlpha(kStripWindowAlpha));
    g.fillRect(shown);
    g.setColour(Theme::white.withAlpha(kStripWindowOutlineAlpha));
    g.drawRect(shown, 1.0f);

    for (int k = 0; k < kNumCueMarkers; ++k)
    {
        const double cue = view.hotCueSeconds[(size_t)k];
        // Cue ticks are drawn anywhere on the track, not only inside the window; cue times below
        // zero or not a number are skipped.
        if (!(cue >= 0.0))
            continue;

        g.setColour(cueColours[(size_t)k].withAlpha(kStripTickAlpha));
        g.fillRect(nearestPixel(toX(cue)), (int)u, 1, (int)c);
    }

    g.setColour(Theme::white);
    g.fillRect(nearestPixel(toX(view.positionSeconds)), (int)u, 1, (int)c);
}

void WaveformDisplay::drawWaveform(juce::Graphics& g, juce::Rectangle<float> area, double start, double span,
                                   double lengthSeconds, float verticalScale, float brightness)
{
    if (!(span > 0.0) || track == nullptr)
        return;

    const float amp = area.getHeight() * verticalScale;
    const float cy = area.getY() + area.getHeight() * 0.5f;

    float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A scale below 1 is treated as 1, so there is at least one column per logical pixel.
    scale = scale >= 1.0f ? std::min(scale, kMaxPixelScale) : 1.0f;

    const float columnWidth = 1.0f / scale;
    // The left edge is snapped to the physical pixel grid, so columns fill whole device pixels.
    const float x0 = std::floor(area.getX() * scale) / scale;
    const int numColumns = (int)std::floor(area.getWidth() * scale);

    if (numColumns < 1)
        return;

    // Close in, the samples themselves give the height and the body; the band summaries still
    // give the colour.
    const bool raw = usesRawSamples(*track, span, numColumns);

    for (int k = 0; k < TrackBuffer::kNumBands; ++k)
    {
        // Band peaks are always needed because they set each column's colour; the band RMS columns
        // are only read when the body is not drawn from raw samples.
        resampleSummary(bandPeakColumns[(size_t)k], track->bandPeaks[(size_t)k], bandPeakPyramids[(size_t)k],
                        start, span, lengthSeconds, numColumns);
        if (!raw)
            resampleSummary(bandRmsColumns[(size_t)k], track->bandRms[(size_t)k], bandRmsPyramids[(size_t)k],
                            start, span, lengthSeconds, numColumns);
    }

    if (raw)
        measureSamples(peakColumns, rmsColumns, start, span, lengthSeconds, numColumns);
    else
        resampleSummary(peakColumns, track->peaks, peakPyramid, start, span, lengthSeconds, numColumns);

    // Edges default to the centre line, so a silent column adds a flat stretch to the outline.
    topEdge.assign((size_t)numColumns, cy);
    bottomEdge.assign((size_t)numColumns, cy);

    const auto& lows = bandPeakColumns[0];
    const auto& mids = bandPeakColumns[1];
    const auto& highs = bandPeakColumns[2];

    // Columns outside the clip are not filled, but their edges still shape the outline.
    const auto clip = g.getClipBounds().toFloat();

    for (int i = 0; i < numColumns; ++i)
    {
        const auto col = (size_t)i;
        const float p = std::min(peakColumns[col], 1.0f);
        // A silent column, or one whose peak is not a number, draws nothing and keeps its edges at
        // the centre.
        if (!(p > 0.0f))
            continue;

        const float peakH = p * amp;
        const float x = x0 + (float)i * columnWidth;
        topEdge[col] = cy - peakH;
        bottomEdge[col] = cy + peakH;

        if (x + columnWidth < clip.getX() || x > clip.getRight())
            continue;

        float r = lows[col];
        float gr = mids[col] * kMidColourGain;
        float b = highs[col] * kHighColourGain;
        // The colour is normalised to its strongest band, so it shows the mix rather than the
        // level. For example lows 0.5, mids 0.2 and highs 0.1 become 0.5, 0.34 and 0.26, then 1,
        // 0.68 and 0.52.
        const float m = std::max({r, gr, b});
        if (m > kSilentColourLevel)
        {
            r /= m;
            gr /= m;
            b /= m;
        }
        const auto colour = juce::Colour::fromFloatRGBA(juce::jlimit(0.0f, 1.0f, r * brightness),
                                                        juce::jlimit(0.0f, 1.0f, gr * brightness),
                                                        juce::jlimit(0.0f, 1.0f, b * brightness), 1.0f);

        // Raw mode scales the samples' RMS; summary mode adds the three band RMS levels. Negative
        // values and values that are not a number become zero.
        float bodyLevel = raw ? rmsColumns[col] * kRawBodyGain
                              : bandRmsColumns[0][col] + bandRmsColumns[1][col] + bandRmsColumns[2][col];
        if (!(bodyLevel > 0.0f))
            bodyLevel = 0.0f;
        const float body = std::min(bodyLevel, 1.0f);

        // The opaque body never reaches past the translucent peak around it.
        const float bodyH = std::min(body * amp * kBodyHeightGain, peakH);

        g.setColour(colour.withMultipliedAlpha(kPeakAlpha));
        g.fillRect(juce::Rectangle<float>(x, cy - peakH, columnWidth, 2.0f * peakH));
        g.setColour(colour);
        g.fillRect(juce::Rectangle<float>(x, cy - bodyH, columnWidth, 2.0f * bodyH));
    }

    drawOutline(g, x0, columnWidth, numColumns, brightness);
}

void WaveformDisplay::drawOutline(juce::Graphics& g, float x0, float columnWidth, int numColumns,
                                  float brightness)
{
    // Fewer than two columns give no segment to stroke.
    if (numColumns < 2)
        return;

    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour(Theme::white.withAlpha(kOutlineAlpha * brightness));
    // Expanded by the stroke's reach, so a run just outside the clip whose stroke spills into it
    // is still drawn.
    const auto clip = g.getClipBounds().toFloat().expanded(kOutlineReachPixels);

    // Stroked in short runs: the edge table of a whole jagged outline, every segment of which
    // crosses the rows around the centre, outgrows itself again and again and costs more than
    // the rest of the paint; runs stay small, and those outside the clip are left out. The runs
    // always start at the same columns, so a partial paint draws what a whole one does.
    for (const auto* edge : {&topEdge, &bottomEdge})
        for (int first = 0; first < numColumns - 1; first += kOutlineRunColumns)
        {
            // Each run ends at the column where the next one starts, so the runs join. For example
            // 200 columns give runs 0 to 64, 64 to 128, 128 to 192 and 192 to 199.
            const int last = std::min(first + kOutlineRunColumns, numColumns - 1);
            const float left = x0 + (float)first * columnWidth;
            const float right = x0 + (float)last * columnWidth;
            if (right < clip.getX() || left > clip.getRight())
                continue;

            outlinePath.clear();
            outlinePath.startNewSubPath(left, (*edge)[(size_t)first]);
            for (int i = first + 1; i <= last; ++i)
                outlinePath.lineTo(x0 + (float)i * columnWidth, (*edge)[(size_t)i]);
            g.strokePath(outlinePath, stroke);
        }
}

// ---- column summaries ----

void WaveformDisplay::resampleSummary(std::vector<float>& output, const std::vector<float>& source,
                                      const ColumnMaxPyramid& pyramid, double start, double span,
                                      double lengthSeconds, int numColumns) const
{
    // Columns that fall outside the track are filled with zero, as is every column when there is
    // no summary.
    output.resize((size_t)numColumns);

    if (source.empty() || track == nullptr)
    {
        std::fill(output.begin(), output.end(), 0.0f);
        return;
    }

    const auto lastColumn = (std::int64_t)source.size() - 1;
    // Summary columns per second; for example 44100 Hz with 441 frames per summary column gives
    // 100, so a drawn column from 10.00 to 10.05 s reads summary columns 1000 to 1005.
    const double columnsPerSecond = track->sampleRate / std::max(track->samplesPerColumn, 1);

    for (int i = 0; i < numColumns; ++i)
    {
        const double t0 = columnStartSeconds(i, numColumns, start, span);
        const double t1 = columnStartSeconds(i + 1, numColumns, start, span);

        if (!(t1 > 0.0) || !(t0 < lengthSeconds))
        {
            output[(size_t)i] = 0.0f;
            continue;
        }

        const auto c0 = clampedIndex(std::max(t0, 0.0) * columnsPerSecond, 0, lastColumn);
        // The end index is clamped to at least the start index, so the range passed to rangeMax
        // never runs backwards.
        const auto c1 = clampedIndex(std::max(t1, 0.0) * columnsPerSecond, c0, lastColumn);
        const float largest = pyramid.rangeMax(source, (std::size_t)c0, (std::size_t)c1);
        // Summary values are capped at 1, the full height of the area.
        output[(size_t)i] = std::min(largest, 1.0f);
    }
}

void WaveformDisplay::measureSamples(std::vector<float>& peakOutput, std::vector<float>& rmsOutput,
                                     double start, double span, double lengthSeconds, int numColumns) const
{
    peakOutput.resize((size_t)numColumns);
    rmsOutput.resize((size_t)numColumns);

    // Called only from drawWaveform, which has already returned when there is no track.
    const auto numFrames = (std::int64_t)track->getNumFrames();
    const int numChannels = track->audio.getNumChannels();
    const double rate = track->sampleRate;

    for (int i = 0; i < numColumns; ++i)
    {
        const double t0 = columnStartSeconds(i, numColumns, start, span);
        const double t1 = columnStartSeconds(i + 1, numColumns, start, span);
        float peak = 0.0f;
        double rms = 0.0;

        if (t1 > 0.0 && t0 < lengthSeconds && numFrames >= 1 && numChannels >= 1)
        {
            const auto s0 = clampedIndex(t0 * rate, 0, numFrames - 1);
            // Frames s0 to s1 are read inclusive, so every drawn column reads at least one frame
            // even when it covers less than one.
            const auto s1 = std::max(s0, clampedIndex(t1 * rate, 0, numFrames - 1));
            double sumOfSquares = 0.0;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* samples = track->audio.getReadPointer(ch);
                for (auto s = s0; s <= s1; ++s)
                {
                    const float v = samples[s];
                    peak = std::max(peak, std::abs(v));
                    sumOfSquares += (double)v * (double)v;
                }
            }

            // The mean is over every frame read on every channel: frames 100 to 109 on two
            // channels divide the sum by 20.
            rms = std::sqrt(sumOfSquares / (double)((s1 - s0 + 1) * numChannels));
        }

        peakOutput[(size_t)i] = peak;
        rmsOutput[(size_t)i] = (float)rms;
    }
}

void WaveformDisplay::rebuildPyramids()
{
    if (track == nullptr)
    {
        for (auto& p : bandPeakPyramids)
            p.clear();
        for (auto& p : bandRmsPyramids)
            p.clear();
        peakPyramid.clear();
        return;
    }

    // One pyramid for each band's peaks and RMS, plus one for the overall peaks, matching the
    // summaries that resampleSummary passes with them.
    for (int k = 0; k < TrackBuffer::kNumBands; ++k)
    {
        bandPeakPyramids[(size_t)k].build(track->bandPeaks[(size_t)k]);
        bandRmsPyramids[(size_t)k].build(track->bandRms[(size_t)k]);
    }
    peakPyramid.build(track->peaks);
}

void WaveformDisplay::rebuildOverview()
{
    const int width = std::max(0, getWidth() - 2 * kInset);
    const int height = std::max(0, std::min(getHeight(), kStripHeight) - 2 * kInset);

    // Only a stale image or a change of size rebuilds it; resizes that keep the strip's size do
    // nothing.
    if (!overviewStale && width == overviewWidth && height == overviewHeight)
        return;

    // The size is recorded even when no image results, so an empty strip is not rebuilt on every
    // resize.
    overviewStale = false;
    overviewWidth = width;
    overviewHeight = height;

    const double length = getTrackLengthSeconds();
    if (track == nullptr || width <= 0 || height <= 0 || !(length > 0.0))
    {
        overviewImage = juce::Image();
        return;
    }

    // The image matches the strip's inner size from getLayout and starts transparent, so the shade
    // drawn beneath shows through the silent parts.
    overviewImage = juce::Image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(overviewImage);
    // The window is the whole track, from 0 for its full length.
    drawWaveform(g, {0.0f, 0.0f, (float)width, (float)height}, 0.0, length, length, kOverviewVerticalScale,
                 kOverviewBrightness);
}

// ---- mouse ----

void WaveformDisplay::mouseDown(const juce::MouseEvent& event)
{
    const auto layout = getLayout();
    const float t = layout.mainWidth;

    // With no width there is no time under the pointer.
    if (t <= 0.0f)
        return;

    const auto point = event.getPosition();
    const float u = layout.stripY;
    const float c = layout.stripHeight;

    // A press inside the strip seeks to that point of the whole track and keeps following the
    // pointer until the button is released.
    if (point.x >= kInset && (float)point.y >= u && (float)point.x < t + kInset && (float)point.y < u + c)
    {
        draggingOverview = true;
        seekFromOverview(event.position.x);
        return;
    }

    draggingOverview = false;
    // The position is read fresh from the status, so the time under the pointer matches the view
    // being shown.
    const auto window = getVisibleWindow(zoomSeconds, getTrackLengthSeconds(), status.positionSeconds.load());
    dragStartSeconds =
        (double)((event.position.x - (float)kInset) / t) * window.spanSeconds + window.startSeconds;
    // The drag's starting time, span and x are kept, so the mapping from pointer to time stays
    // fixed while the view scrolls under it.
    dragSpanSeconds = window.spanSeconds;
    dragStartX = event.position.x;
    seekTo(dragStartSeconds);
}

void WaveformDisplay::mouseDrag(const juce::MouseEvent& event)
{
    const float t = getLayout().mainWidth;
    if (t <= 0.0f)
        return;

    if (draggingOverview)
        seekFromOverview(event.position.x);
    else
        seekTo((double)((event.position.x - dragStartX) / t) * dragSpanSeconds + dragStartSeconds);
}

void WaveformDisplay::seekFromOverview(float x)
{
    const float t = getLayout().mainWidth;
    if (!onSeek || t <= 0.0f)
        return;

    const double length = getTrackLengthSeconds();
    // The pointer's fraction of the strip's width times the track length, clamped to the track.
    onSeek(clampToTrack((double)((x - (float)kInset) / t) * length, length));
}

void WaveformDisplay::seekTo(double seconds)
{
    if (!onSeek)
        return;

    onSeek(clampToTrack(seconds, getTrackLengthSeconds()));
}

void WaveformDisplay::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Tiny deltas are ignored, and so is a delta that is not a number, since it fails the
    // comparison.
    if (!(std::abs(wheel.deltaY) >= kMinWheelDelta))
        return;

    // Scrolling up zooms in by 0.8 and down zooms out by 1.25, so 10 s becomes 8 s or 12.5 s
    // before setZoom limits it.
    setZoom(zoomSeconds * (wheel.deltaY > 0.0f ? kWheelZoomIn : kWheelZoomOut));

    // Listeners are given the limited value, not the one asked for.
    if (onZoomChanged)
        onZoomChanged(zoomSeconds);
}

void WaveformDisplay::mouseDoubleClick(const juce::MouseEvent&)
{
    const double length = getTrackLengthSeconds();
    // A double-click toggles between the whole track and the default zoom: a track longer than the
    // current zoom is shown whole, otherwise the default zoom returns. Without a track the length
    // is zero and the default zoom is used.
    zoomSeconds = limitZoom(length > zoomSeconds ? length : kDefaultZoomSeconds, length);
    repaint();

    if (onZoomChanged)
        onZoomChanged(zoomSeconds);
}

} // namespace mv
