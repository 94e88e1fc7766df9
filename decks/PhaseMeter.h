#pragma once

#include "engine/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// How far the non-master deck's beat phase is from the tempo master's, from -0.5 to +0.5 beat,
// coloured by how well the beats line up. Polls the engine every 33 ms; message thread only.
class PhaseMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = 33;
    static constexpr double kRepaintThresholdBeats = 0.0001;
    static constexpr float kAlignedBeats = 0.02f; // green below this
    static constexpr float kCloseBeats = 0.08f;   // yellow below this, red from here on

    explicit PhaseMeter(AudioEngine& engineToWatch);
    ~PhaseMeter() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    // Recomputes the offset, the validity and the other deck's name from the engine.
    void updatePhase();

    double getOffsetBeats() const noexcept { return offsetBeats; }
    bool isValid() const noexcept { return valid; }
    const juce::String& getOtherDeckName() const noexcept { return otherDeckName; }

    // Position within the current beat, 0 <= phase < 1, in the deck's own track time.
    static double beatPhase(double positionSeconds, double gridOffsetSeconds, double bpm);
    // The other deck's phase minus the master's, wrapped into [-0.5, 0.5].
    static double wrapOffset(double otherPhase, double masterPhase);
    static juce::Colour colourFor(double offsetBeats);
    // "B  ahead 0.012" and the like.
    static juce::String describe(const juce::String& otherDeckName, double offsetBeats);

private:
    AudioEngine& engine;
    double offsetBeats = 0.0;
    bool valid = false;
    juce::String otherDeckName{"B"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhaseMeter)
};

} // namespace mv
