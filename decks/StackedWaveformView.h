#pragma once

#include "decks/PhaseMeter.h"
#include "decks/WaveformDisplay.h"
#include "engine/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace mv
{

// Both decks' waveforms one above the other with the phase meter between them, an "A"/"B"
// label beside each and one zoom slider for both. The only way the rest of the program gives
// the displays their tracks and hot-cue labels. Message thread only.
class StackedWaveformView : public juce::Component
{
public:
    static constexpr double kMinSliderZoomSeconds = 2.0;
    static constexpr double kMaxSliderZoomSeconds = 240.0;
    static constexpr double kSliderZoomStepSeconds = 0.1;

    explicit StackedWaveformView(AudioEngine& engine);
    ~StackedWaveformView() override;

    // Called when the user seeks in either display.
    std::function<void(AudioEngine::DeckId deck, double seconds)> onSeek;

    // Gives deck 0 or 1 its track; any other deck is ignored.
    void setTrack(int deck, TrackBuffer::Ptr track);
    // Label and colour of one hot-cue marker; a deck outside 0 ... 1 or an index outside 0 ... 3
    // is ignored.
    void setCue(int deck, int index, const juce::String& label, juce::Colour colour);
    // Zooms both displays (each limits the value to its own track) and, when asked, moves the
    // slider without a notification. A value that is not a number is ignored.
    void setZoom(double seconds, bool updateSlider);

    WaveformDisplay& getDisplay(int deck) noexcept { return *displays[(size_t)(deck == 0 ? 0 : 1)]; }
    PhaseMeter& getPhaseMeter() noexcept { return *phaseMeter; }
    juce::Slider& getZoomSlider() noexcept { return zoomSlider; }
    juce::Label& getDeckLabel(int deck) noexcept { return deckLabels[(size_t)(deck == 0 ? 0 : 1)]; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::array<std::unique_ptr<WaveformDisplay>, AudioEngine::kNumDecks> displays;
    std::unique_ptr<PhaseMeter> phaseMeter;
    std::array<juce::Label, AudioEngine::kNumDecks> deckLabels;
    juce::Slider zoomSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StackedWaveformView)
};

} // namespace mv
