#pragma once

#include "decks/FrameClock.h"
#include "engine/DeckStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// A channel's level as a vertical bar with an instant rise, an exponential fall and a held peak
// line, on a linear scale where 1 is full scale. Polls DeckStatus::level every 33 ms and repaints
// only the rows where the bar's top or the peak line moved; message thread only.
class LevelMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = FrameClock::kIntervalMs;
    static constexpr float kReleasePerTick = 0.85f;
    static constexpr int kPeakHoldTicks = 30;
    static constexpr float kPeakFallPerTick = 0.94f;
    static constexpr float kGoldFrom = 0.7f;
    static constexpr float kRedFrom = 0.9f;

    explicit LevelMeter(const DeckStatus& statusToShow);
    ~LevelMeter() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    float getLevel() const noexcept { return level; }
    float getPeak() const noexcept { return peak; }
    int getHoldTicks() const noexcept { return holdTicks; }

private:
    // The y of the top of everything the bar draws for level `v`, and the y of the peak line
    // for peak `p`, at the meter's current height.
    float barTopFor(float v) const noexcept;
    float peakLineFor(float p) const noexcept;
    void repaintWhatMoved();

    const DeckStatus& status;
    float level = 0.0f;
    float peak = 0.0f;
    int holdTicks = 0;
    // The level and peak the meter last asked to be repainted with.
    float shownLevel = 0.0f;
    float shownPeak = 0.0f;

    // Last: it stops the frames before anything they use goes.
    FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};

} // namespace mv
