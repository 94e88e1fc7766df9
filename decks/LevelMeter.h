#pragma once

#include "engine/DeckStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// A channel's level as a vertical bar with an instant rise, an exponential fall and a held peak
// line, on a linear scale where 1 is full scale. Polls DeckStatus::level every 33 ms; message
// thread only.
class LevelMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = 33;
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
    const DeckStatus& status;
    float level = 0.0f;
    float peak = 0.0f;
    int holdTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};

} // namespace mv
