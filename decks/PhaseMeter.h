#pragma once

#include "decks/FrameClock.h"
#include "engine/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// How far the non-master deck's beat phase is from the tempo master's, from -0.5 to +0.5 beat,
// coloured by how well the beats line up. Polls the engine every 33 ms and repaints only what
// moved: the span between the old and the new marker and, when it changed, the text; message
// thread only.
class PhaseMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = FrameClock::kIntervalMs;
    static constexpr double kRepaintThresholdBeats = 0.0001;
    static constexpr float kAlignedBeats = 0.02f; // green below this
    static constexpr float kCloseBeats = 0.08f;   // yellow below this, red from here on

    explicit PhaseMeter(AudioEngine& engineToWatch);
    ~PhaseMeter() override;

    void paint(juce::Graphics& g) override;
    // The part of the meter that its paint covers with opaque colour, in its own coordinates: its
    // scale but for the rounded corners.
    juce::RectangleList<int> getOpaqueArea() const;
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
    // The x of the scale's centre and of an offset, at the meter's current width.
    float centreX() const noexcept;
    float xFor(double offset) const noexcept;
    // The text's box for the reading of `offset` for `deckName`, as wide as the text.
    juce::Rectangle<int> textAreaFor(const juce::String& deckName, double offset) const;

    AudioEngine& engine;
    double offsetBeats = 0.0;
    bool valid = false;
    juce::String otherDeckName{"B"};

    // What the meter shows: the reading of the last tick that asked for a repaint. Paints draw
    // this, so that a paint of part of the meter always matches the rest.
    double shownOffsetBeats = 0.0;
    bool shownValid = false;
    juce::String shownDeckName{"B"};

    // Last: it stops the frames before anything they use goes.
    FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhaseMeter)
};

} // namespace mv
