// The deck panel's timer: mirrors the engine's state into the controls every 33 ms.

#include "decks/DeckPanel.h"

#include "decks/ComponentHints.h"
#include "decks/EngineFollow.h"
#include "decks/Theme.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace mv
{

namespace
{
const char* const kPlayIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                                 R"(<path d="M8 5v14l11-7z" fill="#FFFFFF"/></svg>)";
const char* const kPauseIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                                  R"(<path d="M6 5h4v14H6zM14 5h4v14h-4z" fill="#FFFFFF"/></svg>)";
// The pause icon takes the deck's colour, brightened by this amount, while the play icon stays
// white.
constexpr float kPauseIconBrightening = 0.3f;

// A lit loop length may be off by this share of its beats.
constexpr double kLoopMatchTolerance = 0.05;

const juce::Colour kTimeCritical{0xffff4d4d};
constexpr double kTimeWarningSeconds = 60.0;
constexpr double kTimeCriticalSeconds = 30.0;
constexpr double kTimeBlinkSeconds = 15.0;
constexpr int kBlinkTicks = 15; // about half a second at 33 ms
// While blinking, the time label is dimmed to this alpha out of 255, about 30 percent.
constexpr juce::uint8 kBlinkDimAlpha = 76;

constexpr double kKnobRefreshEpsilon = 1e-4;
constexpr double kTempoRefreshEpsilon = 1e-5;

// The icon's SVG is drawn in white, so a different colour is applied by swapping white for it. If
// the image data fails to parse, createFromImageData gives null and no colour is replaced.
std::unique_ptr<juce::Drawable> makeIcon(const char* svg, juce::Colour colour)
{
    auto icon = juce::Drawable::createFromImageData(svg, std::strlen(svg));

    if (icon != nullptr && colour != Theme::white)
        icon->replaceColour(Theme::white, colour);

    return icon;
}

void setTextColour(juce::Button& b, juce::Colour colour)
{
    b.setColour(juce::TextButton::textColourOffId, colour);
}
} // namespace

juce::String formatDeckTime(double seconds)
{
    // Anything past 24 hours is far beyond a track and would only overflow.
    constexpr double kLongestSeconds = 24.0 * 3600.0;
    // The clamp to 86400 seconds keeps the int cast in range, and NaN fails the comparison and
    // reads 0. For example, 185.7 floors to 185, which is 3 minutes and 5 seconds and reads
    // "3:05".
    const int s = seconds > 0.0 ? (int)std::floor(juce::jmin(seconds, kLongestSeconds)) : 0;
    return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

juce::String formatPitchPercent(double tempoRatio)
{
    if (!std::isfinite(tempoRatio))
        return {};

    // Rounded before the sign is chosen, so a deviation that rounds to nothing reads "+0.0%".
    const auto tenths = std::llround((tempoRatio - 1.0) * 1000.0);
    // The sign is split off so the tenths digit comes from the magnitude. Traced: a ratio of 0.92
    // gives -80 tenths, magnitude 80, which reads "-8.0%". A ratio of 1.025 gives 25 tenths and
    // reads "+2.5%".
    const auto magnitude = std::abs(tenths);
    return (tenths >= 0 ? "+" : "-") + juce::String(magnitude / 10) + "." + juce::String(magnitude % 10) +
           "%";
}

// Uses the track's own BPM, not the effective one. Traced: a 2-second loop at 120 BPM gives 120 *
// 2 / 60 = 4 beats.
double DeckPanel::getLoopLengthBeats() const
{
    const auto& s = status();
    const double bpm = s.bpm.load();
    const double length = s.loopEndSeconds.load() - s.loopStartSeconds.load();

    if (s.looping.load() && bpm > 0.0 && length > 0.0)
        return bpm * length / 60.0;

    return 0.0;
}

void DeckPanel::updatePlayIcon(bool playing)
{
    const auto icon = playing ? makeIcon(kPauseIconSvg, deckColour.brighter(kPauseIconBrightening))
                              : makeIcon(kPlayIconSvg, Theme::white);
    playButton.setImages(icon.get());
}

void DeckPanel::updateHotCueButton(int index)
{
    auto& b = hotCueButtons[(size_t)index];
    const auto& label = cueLabels[(size_t)index];
    // A negative stored position marks an empty cue slot.
    const bool set = status().hotCueSeconds[(size_t)index].load() >= 0.0;

    // A cue without a label shows "C1" to "C4".
    b.setButtonText(label.isNotEmpty() ? label : "C" + juce::String(index + 1));
    b.setColour(juce::TextButton::buttonColourId, Theme::controlBody);
    setTextColour(b, set ? Theme::textBright : Theme::textDim);
    ComponentHints::setLedColour(b, set ? getCueColour(cueColours[(size_t)index]).getARGB() : 0);
}

void DeckPanel::updateLoopLights()
{
    const bool looping = status().looping.load();
    const double loopBeats = getLoopLengthBeats();
    // The tolerance scales with the target length. For 4 beats, any loop strictly between 3.8 and
    // 4.2 beats lights the button.
    const auto matches = [loopBeats](double beats)
    { return std::abs(loopBeats - beats) < kLoopMatchTolerance * beats; };
    const auto orange = Theme::loopOrange.getARGB();

    for (size_t k = 0; k < loopButtons.size(); ++k)
    {
        const bool lit = looping && matches(loopBeatCounts[k]);
        ComponentHints::setLedColour(loopButtons[k], lit ? orange : 0);
        setTextColour(loopButtons[k], lit ? Theme::textBright : Theme::textDim);
    }

    exitLoopButton.setToggleState(looping, juce::dontSendNotification);

    // With a loop engaged the size of its length lights up; without one the chosen size shows
    // only as bright text.
    for (int i = 0; i < kNumAutoLoopSizes; ++i)
    {
        const double size = autoLoopSizeBeats(i);
        // With no loop engaged and autoLoopIndex at 3, the 2-beat size shows bright text. With a
        // 1-beat loop engaged, the 1-beat size lights up orange whatever autoLoopIndex holds.
        const bool selected = loopBeats > 0.0 ? matches(size) : i == autoLoopIndex;
        auto& b = autoLoopButtons[(size_t)i];
        ComponentHints::setLedColour(b, selected && loopBeats > 0.0 ? orange : 0);
        setTextColour(b, selected ? Theme::textBright : Theme::textDim);
    }

    loopActiveButton.setToggleState(looping, juce::dontSendNotification);
    // The loop toggle stays usable while a loop is engaged, or when a stored loop with its start
    // before its end can be engaged again.
    loopActiveButton.setEnabled(looping || status().loopStartSeconds.load() < status().loopEndSeconds.load());
}

void DeckPanel::updateTimeLabel(bool playing)
{
    // The negated comparison also clears the label when the length is NaN.
    if (!status().loaded.load() || !(trackLengthSeconds > 0.0))
    {
        timeLabel.setText({}, juce::dontSendNotification);
        timeLabel.setColour(juce::Label::textColourId, Theme::textBright);
        return;
    }

    const double position = status().positionSeconds.load();
    // Clamped at zero, so a position past the recorded length reads "-0:00" instead of a negative
    // time.
    const double remaining = juce::jmax(trackLengthSeconds - position, 0.0);
    timeLabel.setText(formatDeckTime(position) + "  -" + formatDeckTime(remaining),
                      juce::dontSendNotification);

    auto colour = Theme::textBright;

    if (playing)
    {
        // Traced: with 45 seconds left the time turns amber, and with 20 seconds left it turns
        // red. With 10 seconds left it is red and also blinks.
        if (remaining <= kTimeCriticalSeconds)
            colour = kTimeCritical;
        else if (remaining <= kTimeWarningSeconds)
            colour = Theme::amber;

        // tickCount / 15 alternates parity every 15 ticks. Ticks 15 to 29 are dimmed, 30 to 44 are
        // not, and so on.
        if (remaining <= kTimeBlinkSeconds && (tickCount / kBlinkTicks) % 2 == 1)
            colour = colour.withAlpha(kBlinkDimAlpha);
    }

    timeLabel.setColour(juce::Label::textColourId, colour);
}

void DeckPanel::timerCallback()
{
    auto& s = status();
    auto& c = controls();

    const bool playing = s.playing.load();

    // The icon is rebuilt only when the play state changes, not on every tick.
    if (playing != lastPlaying)
    {
        updatePlayIcon(playing);
        lastPlaying = playing;
    }

    for (int k = 0; k < kNumHotCues; ++k)
        updateHotCueButton(k);

    updateLoopLights();

    const int master = engine.masterDeck.load();
    const int syncTarget = engine.syncTarget[(size_t)deck].load();
    masterButton.setToggleState(master == deck, juce::dontSendNotification);
    // Sync is disabled on the master deck. Any non-negative sync target shows the deck as synced.
    syncButton.setEnabled(master != deck);
    syncButton.setToggleState(syncTarget >= 0, juce::dontSendNotification);

    // Wraps after about two years of running; only its parity in blocks of 15 matters.
    tickCount = tickCount == std::numeric_limits<int>::max() ? 0 : tickCount + 1;
    // The tick counter is advanced before this call because the label's blinking reads it.
    updateTimeLabel(playing);

    keyLockButton.setToggleState(c.keyLock.load(), juce::dontSendNotification);
    fxButton.setToggleState(c.fxEnabled.load(), juce::dontSendNotification);

    for (size_t k = 0; k < fxKnobs.size(); ++k)
        followEngine(fxKnobs[k], c.fxAmount[k].load(), kKnobRefreshEpsilon);

    // While synced the fader stays where the user left it, although sync rewrites the tempo.
    const double tempo = c.tempo.load();

    if (syncTarget < 0)
        followEngine(tempoFader, tempo, kTempoRefreshEpsilon);

    // Shows the effective BPM with the track's BPM in brackets, for example "125.0 (120.0)". While
    // no track is loaded, the label keeps its last text.
    if (s.loaded.load())
        bpmLabel.setText(juce::String(s.effectiveBpm.load(), 1) + " (" + juce::String(s.bpm.load(), 1) + ")",
                         juce::dontSendNotification);

    // Unlike the fader, the pitch readout follows the tempo even while synced. A tempo of 1.0
    // reads "+0.0%".
    pitchLabel.setText(formatPitchPercent(tempo), juce::dontSendNotification);
}

} // namespace mv
