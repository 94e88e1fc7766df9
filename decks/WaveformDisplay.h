#pragma once

#include "decks/ColumnMaxPyramid.h"
#include "decks/FrameClock.h"
#include "engine/DeckStatus.h"
#include "engine/TrackBuffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace mv
{

// One deck's scrolling waveform: a window of zoomSeconds centred on the play head (or the whole
// track when the zoom covers it) with band-coloured columns, beat grid, loop, hot-cue pills and
// play head, above an overview strip of the whole track. Clicks and drags seek through onSeek,
// the wheel and a double-click zoom. Learns the deck's state only from its DeckStatus.
// Message thread only.
class WaveformDisplay : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = FrameClock::kIntervalMs;
    static constexpr double kDefaultZoomSeconds = 16.0;
    static constexpr double kMinZoomSeconds = 1.0;
    static constexpr double kMaxZoomWithoutTrackSeconds = 600.0;
    static constexpr int kStripHeight = 18; // overview strip along the bottom
    static constexpr int kInset = 2;        // margin around the main area and the strip
    static constexpr float kMainVerticalScale = 0.45f;
    static constexpr float kOverviewVerticalScale = 0.42f;
    static constexpr float kOverviewBrightness = 0.75f;
    static constexpr int kNumCueMarkers = DeckStatus::kNumHotCues;

    explicit WaveformDisplay(const DeckStatus& statusToShow);
    ~WaveformDisplay() override;

    // Called with a track time in seconds, clamped to [0, track length], on a click or drag.
    std::function<void(double seconds)> onSeek;
    // Called with the new zoom after a wheel or double-click zoom.
    std::function<void(double seconds)> onZoomChanged;

    // Shows `newTrack` at once; the old reference is dropped here, on the message thread.
    void setTrack(TrackBuffer::Ptr newTrack);
    // Label and colour of hot-cue marker `index` (0 ... 3, which the caller guarantees); an empty
    // label shows the cue's number.
    void setCue(int index, const juce::String& label, juce::Colour colour);
    // Zoom in seconds, limited to [1, track length] (600 s without a track). Does not call
    // onZoomChanged. A value that is not a number is ignored.
    void setZoom(double seconds);

    // The part of the display that its paint covers with opaque colour, in its own coordinates:
    // all of it but the rounded corners of its background.
    juce::RectangleList<int> getOpaqueArea() const;

    double getZoomSeconds() const noexcept { return zoomSeconds; }
    double getTrackLengthSeconds() const noexcept;
    const TrackBuffer::Ptr& getTrack() const noexcept { return track; }
    const juce::Image& getOverviewImage() const noexcept { return overviewImage; }
    // Marker `index` (0 ... 3).
    const juce::String& getCueLabel(int index) const { return cueLabels[(size_t)index]; }
    juce::Colour getCueMarkerColour(int index) const { return cueColours[(size_t)index]; }

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // Repaints what moved since the last tick: nothing while the deck's state stands still, the
    // main area and the strip's window while a zoomed-in view scrolls, only the play head's
    // columns while the whole track is shown, and everything when anything else changed.
    void timerCallback() override;

    // The seconds shown in the main area: the whole track when the zoom covers it, else a span
    // of zoomSeconds centred on the play head (which may begin before 0 or end after the track).
    struct VisibleWindow
    {
        double startSeconds = 0.0;
        double spanSeconds = 0.0;
    };
    static VisibleWindow getVisibleWindow(double zoomSeconds, double lengthSeconds, double positionSeconds);

    // The zoom a request for `seconds` ends at on a track of `lengthSeconds` (0 without a track).
    static double limitZoom(double seconds, double lengthSeconds);

    // One line of the beat grid: every fourth beat from the grid offset is a bar line.
    struct GridLine
    {
        double seconds = 0.0;
        bool isBar = false;
    };
    // Fills `lines` with the grid lines inside both the window and the track. Reuses the
    // vector's storage. A tempo that is not a positive number, or a window holding more than
    // kMaxGridLines beats, gives no lines.
    static void findGridLines(std::vector<GridLine>& lines, VisibleWindow window, double lengthSeconds,
                              double bpm, double gridOffsetSeconds);
    static constexpr double kMaxGridLines = 1 << 20;

    // Whether `numColumns` drawn columns over `spanSeconds` are finer than two overview columns
    // each, so that they are measured from the audio itself.
    static bool usesRawSamples(const TrackBuffer& track, double spanSeconds, int numColumns);

private:
    // The part of the deck's published state that a paint draws.
    struct DeckView
    {
        double positionSeconds = 0.0;
        double bpm = 0.0;
        double gridOffsetSeconds = 0.0;
        bool looping = false;
        double loopStartSeconds = 0.0;
        double loopEndSeconds = 0.0;
        std::array<double, kNumCueMarkers> hotCueSeconds{};

        // Everything but the position is the same.
        bool sameApartFromPosition(const DeckView& other) const noexcept;
    };
    DeckView readDeckView() const noexcept;
    // The area whose pixels depend on a play position between `lowSeconds` and `highSeconds`,
    // or the whole component when that cannot be told.
    juce::RectangleList<int> getAreaMovedBetween(double lowSeconds, double highSeconds) const;
    // Remembers what a paint drew that differs from the last tick's state.
    void noteStatePainted(const DeckView& view) noexcept;

    struct Layout
    {
        float mainX = kInset, mainY = kInset, mainWidth = 0.0f, mainHeight = 0.0f;
        float stripY = 0.0f, stripHeight = 0.0f;
    };
    Layout getLayout() const noexcept;

    void drawWaveform(juce::Graphics& g, juce::Rectangle<float> area, double start, double span,
                      double lengthSeconds, float verticalScale, float brightness);
    void drawOutline(juce::Graphics& g, float x0, float columnWidth, int numColumns, float brightness);
    void drawGrid(juce::Graphics& g, const DeckView& view, VisibleWindow window, double lengthSeconds,
                  const Layout& layout);
    void drawLoop(juce::Graphics& g, const DeckView& view, VisibleWindow window, const Layout& layout);
    void drawCueMarkers(juce::Graphics& g, const DeckView& view, juce::Rectangle<float> area, double start,
                        double span);
    void drawOverviewStrip(juce::Graphics& g, const DeckView& view, VisibleWindow window,
                           double lengthSeconds, const Layout& layout);

    void resampleSummary(std::vector<float>& output, const std::vector<float>& source,
                         const ColumnMaxPyramid& pyramid, double start, double span, double lengthSeconds,
                         int numColumns) const;
    void measureSamples(std::vector<float>& peakOutput, std::vector<float>& rmsOutput, double start,
                        double span, double lengthSeconds, int numColumns) const;

    void rebuildPyramids();
    void rebuildOverview();

    void seekFromOverview(float x);
    void seekTo(double seconds);

    const DeckStatus& status;
    TrackBuffer::Ptr track;
    juce::Image overviewImage;
    std::array<juce::String, kNumCueMarkers> cueLabels;
    std::array<juce::Colour, kNumCueMarkers> cueColours;

    // Scratch storage that every paint refills in place.
    std::array<std::vector<float>, TrackBuffer::kNumBands> bandPeakColumns;
    std::array<std::vector<float>, TrackBuffer::kNumBands> bandRmsColumns;
    std::vector<float> peakColumns;
    std::vector<float> rmsColumns;
    std::vector<float> topEdge;
    std::vector<float> bottomEdge;
    std::vector<GridLine> gridLines;
    juce::Path outlinePath;

    // Block maxima of the track's overview arrays, built when the track arrives.
    std::array<ColumnMaxPyramid, TrackBuffer::kNumBands> bandPeakPyramids;
    std::array<ColumnMaxPyramid, TrackBuffer::kNumBands> bandRmsPyramids;
    ColumnMaxPyramid peakPyramid;

    // The overview image is redrawn only for a new track or a new strip size.
    bool overviewStale = true;
    int overviewWidth = 0;
    int overviewHeight = 0;

    // The deck's state as the last tick saw it, and what paints since then drew from a state
    // other than that one (the paint reads the deck afresh): the next tick repaints it as well.
    DeckView tickView;
    double paintedLowSeconds = 0.0;
    double paintedHighSeconds = 0.0;
    bool paintedOtherPositions = false;
    bool paintedOtherState = false;

    double zoomSeconds = kDefaultZoomSeconds;
    bool draggingOverview = false;
    double dragStartSeconds = 0.0;
    float dragStartX = 0.0f;
    double dragSpanSeconds = 1.0;

    // Last: it stops the frames before anything they use goes.
    FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformDisplay)
};

} // namespace mv
