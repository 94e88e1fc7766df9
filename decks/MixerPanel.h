#pragma once

#include "decks/FrameClock.h"
#include "decks/LevelMeter.h"
#include "decks/MenuButton.h"
#include "engine/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace mv
{

// The mixer between the deck panels: a channel strip per deck (trim, filter, three-band EQ, PFL,
// fader, level meter) above the master section (master, headphone level and blend knobs, the
// crossfader, and the Auto, Snap, Q, Limit and Gain switches). Every control writes its engine
// field the moment it moves; a 50 ms timer copies the engine's values back, so changes made by
// MIDI or the keyboard show up here. Message thread only.
class MixerPanel : public juce::Component, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = FrameClock::kIntervalMs;
    // A polled control follows the engine only when it is off by more than this.
    static constexpr double kRefreshThreshold = 0.0001;
    static constexpr int kQuantiseBeatItem = 1;
    static constexpr int kQuantiseBarItem = 2;
    static constexpr int kBeatsPerBar = 4;

    // One deck's controls. The panel owns them as its children; the strip is not a component.
    struct ChannelStrip
    {
        juce::Label deckLabel;
        juce::Slider gainKnob;
        juce::Slider highKnob;
        juce::Slider midKnob;
        juce::Slider lowKnob;
        juce::Slider filterKnob;
        juce::Slider volumeFader;
        juce::Label gainCaption, filterCaption, highCaption, midCaption, lowCaption;
        juce::TextButton pflButton;
        std::unique_ptr<LevelMeter> meter;
    };

    explicit MixerPanel(AudioEngine& engineToControl);
    ~MixerPanel() override;

    // Shows a message to the user; called only for the PFL warning.
    std::function<void(const juce::String&)> onMessage;

    // Writes Snap, Q and the quantise length to both decks and labels the Q button.
    void applySnapAndQuantise();

    // The right-click menu of the Q button, and what choosing one of its items (0 = dismissed)
    // does.
    juce::PopupMenu createQuantiseMenu() const;
    void quantiseMenuChosen(int result);

    // Whether a polled control showing `controlValue` should be set to `engineValue`.
    static bool differsFromEngine(double controlValue, double engineValue) noexcept;

    ChannelStrip& getStrip(int deck) noexcept { return strips[(size_t)(deck == 0 ? 0 : 1)]; }
    juce::Slider& getCrossfader() noexcept { return crossfader; }
    juce::Slider& getMasterKnob() noexcept { return masterKnob; }
    juce::Slider& getCueKnob() noexcept { return cueKnob; }
    juce::Slider& getMixKnob() noexcept { return mixKnob; }
    juce::Label& getCueCaption() noexcept { return cueCaption; }
    juce::TextButton& getQuantiseButton() noexcept { return quantiseButton; }
    juce::TextButton& getSnapButton() noexcept { return snapButton; }
    juce::TextButton& getLimitButton() noexcept { return limitButton; }
    juce::TextButton& getGainButton() noexcept { return gainButton; }
    juce::TextButton& getAutoButton() noexcept { return autoButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    void styleCaption(juce::Label& caption, const juce::String& text);
    void setupKnob(juce::Slider& knob, double minimum, double maximum, double value, juce::Colour fill,
                   const juce::String& tooltip);
    void setupSwitch(juce::TextButton& button, const juce::String& tooltip, bool on);
    void buildStrip(int deck);
    void layoutStrip(ChannelStrip& strip, juce::Rectangle<int> column, int knobRowHeight, int faderRowHeight);
    void layoutCompactStrip(ChannelStrip& strip, juce::Rectangle<int> column, int rowGap);
    void layoutEqRow(ChannelStrip& strip, juce::Rectangle<int> row);
    void layoutFaderAndMeter(ChannelStrip& strip, juce::Rectangle<int> row);
    void showCueOutputs(bool available);

    AudioEngine& engine;
    std::array<ChannelStrip, AudioEngine::kNumDecks> strips;
    juce::Slider crossfader;
    juce::Slider masterKnob;
    juce::Slider cueKnob;
    juce::Slider mixKnob;
    juce::Label masterCaption;
    juce::Label cueCaption;
    juce::Label mixCaption;
    // A MenuButton so that the right-click that opens the quantise menu does not also toggle Q.
    MenuButton quantiseButton;
    juce::TextButton snapButton{"Snap"};
    juce::TextButton limitButton{"Limit"};
    juce::TextButton gainButton{"Gain"};
    juce::TextButton autoButton{"Auto"};
    int quantiseBeats = 1;
    bool lastCueOutputsAvailable = true;

    // Last: it stops the frames before anything they use goes.
    FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MixerPanel)
};

} // namespace mv
