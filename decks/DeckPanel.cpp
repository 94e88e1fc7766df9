// The deck panel's controls: construction, what each control writes to the engine, and the
// operations the shell calls when a track or its record changes.

#include "decks/DeckPanel.h"

#include "analysis/MusicalKey.h"
#include "decks/ComponentHints.h"
#include "decks/Theme.h"

#include <cmath>

namespace mv
{

namespace
{
// Nudge offsets in seconds. The button's sign multiplies them, so Shift plus the back button
// passes -0.05 to engine.nudge.
constexpr double kNudgeSeconds = 0.01;
constexpr double kShiftNudgeSeconds = 0.05;

// Fader step for the tempo ratio, so a value of 1.0 is exactly reachable.
constexpr double kTempoInterval = 0.0001;
// applyTempoRange writes a clamped tempo back to the engine only when it moved by more than this.
constexpr double kTempoChangeEpsilon = 1e-9;

// Tap series rules: a gap over 2 s restarts the series, only the last 8 taps count, and a BPM is
// set from 4 taps on.
constexpr double kTapSeriesTimeoutSeconds = 2.0;
constexpr int kMaxTaps = 8;
constexpr int kTapsForBpm = 4;

// Step of the effect knobs across their 0 to 1 range.
constexpr double kFxInterval = 0.001;

// The tooltip literals hold UTF-8 byte sequences, so they are read through CharPointer_UTF8 rather
// than as plain char text.
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// The main window's keyboard shortcut for this deck, as the tooltips show it.
juce::String shortcut(AudioEngine::DeckId deck, const juce::String& forA, const juce::String& forB)
{
    // For deck A with forA "W", the result is "  (W)", appended to the tooltip text.
    return "  (" + (deck == AudioEngine::deckA ? forA : forB) + ")";
}
} // namespace

// tempoColumnLeft is true only for deck A. applyTempoRange runs last because it needs the
// configured fader and reads the engine's current tempo.
DeckPanel::DeckPanel(AudioEngine& engineToUse, AudioEngine::DeckId deckToUse, juce::Colour colour)
    : engine(engineToUse), deck(deckToUse), deckColour(colour),
      tempoColumnLeft(deckToUse == AudioEngine::deckA)
{
    configureLabels();
    configureTransport();
    configureHeaderAndTempo();
    configurePadsAndLoops();
    configureEffects();

    applyTempoRange();
}

DeckPanel::~DeckPanel() = default;

// Sets the component ID before adding, so every child is both visible and findable by ID.
void DeckPanel::addWithId(juce::Component& child, const juce::String& id)
{
    child.setComponentID(id);
    addAndMakeVisible(child);
}

// Live status of this deck, read from the engine on every call and never cached.
DeckStatus& DeckPanel::status() const
{
    return engine.getDeck(deck).status;
}

// Per-deck control values the engine reads, indexed by the deck id.
DeckControls& DeckPanel::controls() const
{
    return engine.controls[(size_t)deck];
}

void DeckPanel::configureLabels()
{
    // Holds a reference to each label, so one loop styles and adds all six from the table below.
    struct LabelSetup
    {
        juce::Label& label;
        const char* id;
        juce::String text;
        juce::Colour colour;
        float fontHeight;
        bool bold;
        juce::Justification justification;
    };

    // The key, pitch and time labels start with no text.
    const LabelSetup setups[] = {
        {deckLabel, "deckLabel", deck == AudioEngine::deckA ? "DECK A" : "DECK B", deckColour, 13.0f, true,
         juce::Justification::centredLeft},
        {titleLabel, "title", "- no track -", Theme::textDim, 11.0f, false, juce::Justification::centredLeft},
        {bpmLabel, "bpm", "BPM: --", Theme::textBright, 16.0f, true, juce::Justification::centredLeft},
        {keyLabel, "key", {}, deckColour, 12.0f, true, juce::Justification::centredRight},
        {pitchLabel, "pitch", {}, Theme::textDim, 10.0f, false, juce::Justification::centred},
        {timeLabel, "time", {}, Theme::textBright, 11.0f, false, juce::Justification::centredRight},
    };

    for (const auto& s : setups)
    {
        s.label.setText(s.text, juce::dontSendNotification);
        s.label.setColour(juce::Label::textColourId, s.colour);
        s.label.setFont(juce::Font(s.fontHeight, s.bold ? juce::Font::bold : juce::Font::plain));
        s.label.setJustificationType(s.justification);
        addWithId(s.label, s.id);
    }
}

void DeckPanel::configureTransport()
{
    // A toggle button flips on each click and uses onColour for its text while on.
    const auto makeToggle = [this](juce::TextButton& b, juce::Colour onColour)
    {
        b.setClickingTogglesState(true);
        b.setColour(juce::TextButton::textColourOnId, onColour);
    };

    loadButton.setButtonText("Load");
    loadButton.setTooltip("Load a track");
    // The callback is optional; with none set, clicking Load does nothing.
    loadButton.onClick = [this]
    {
        if (onLoadClicked)
            onLoadClicked();
    };

    // Transparent backgrounds in both the off and on states leave only the icon visible.
    playButton.setColour(juce::DrawableButton::backgroundColourId, juce::Colour());
    playButton.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour());
    playButton.setTooltip("Play / Pause" + shortcut(deck, "W", "O"));
    updatePlayIcon(false);
    playButton.onClick = [this] { engine.togglePlay(deck); };

    cueButton.setButtonText("Cue");
    cueButton.setTooltip("Jump to cue point" + shortcut(deck, "Q", "I"));
    cueButton.onClick = [this] { engine.cue(deck); };

    cuePlayButton.setButtonText("CUP");
    cuePlayButton.setTooltip("Cue Play: jump to the cue point and play from there");
    cuePlayButton.onClick = [this] { engine.cuePlay(deck); };

    syncButton.setButtonText("Sync");
    makeToggle(syncButton, deckColour);
    syncButton.setTooltip("Beat-sync (continuous tempo + phase lock) to the master deck" +
                          shortcut(deck, "E", "P"));
    // The master is read atomically at click time, so a master change made since the last repaint
    // is respected.
    syncButton.onClick = [this]
    {
        const int master = engine.masterDeck.load();

        // The master has nobody to follow.
        if (master == deck)
        {
            // The toggle is reset without a notification, and the engine is not called.
            syncButton.setToggleState(false, juce::dontSendNotification);
            return;
        }

        engine.setSync(deck, (AudioEngine::DeckId)master, syncButton.getToggleState());
    };

    masterButton.setButtonText("Master");
    makeToggle(masterButton, deckColour);
    masterButton.setTooltip("Make this deck the tempo master that others sync to. With Auto on, the master "
                            "still moves away when this deck stops");
    // Whatever the toggle shows: the timer shows the engine's real master.
    masterButton.onClick = [this] { engine.setMaster(deck); };

    keyLockButton.setButtonText("Key");
    makeToggle(keyLockButton, deckColour);
    keyLockButton.setTooltip("Key lock: hold the musical pitch while the tempo changes");
    // The toggle state is copied into the deck controls, which the engine reads.
    keyLockButton.onClick = [this] { controls().keyLock.store(keyLockButton.getToggleState()); };

    addWithId(loadButton, "load");
    addWithId(playButton, "play");
    addWithId(cueButton, "cue");
    addWithId(cuePlayButton, "cuePlay");
    addWithId(syncButton, "sync");
    addWithId(masterButton, "master");
    addWithId(keyLockButton, "keyLock");
}

void DeckPanel::configureHeaderAndTempo()
{
    nudgeBackButton.setButtonText("<");
    nudgeBackButton.setTooltip("Nudge back 10 ms (Shift: 50 ms) - shifts alignment, not tempo");
    nudgeForwardButton.setButtonText(">");
    nudgeForwardButton.setTooltip("Nudge forward 10 ms (Shift: 50 ms) - shifts alignment, not tempo");

    // Each lambda keeps its own copy of the direction, -1 for back and +1 for forward.
    for (auto [button, direction] : {std::pair{&nudgeBackButton, -1.0}, std::pair{&nudgeForwardButton, 1.0}})
        button->onClick = [this, d = direction]
        {
            const bool shift = juce::ModifierKeys::currentModifiers.isShiftDown();
            engine.nudge(deck, d * (shift ? kShiftNudgeSeconds : kNudgeSeconds));
        };

    tapButton.setButtonText("Tap");
    tapButton.setTooltip("Tap along with the beat to set the BPM");
    tapButton.onClick = [this] { tapTempo(); };

    gridButton.setButtonText("Grid");
    gridButton.setTooltip("Set the beat grid at the playhead. Shift: shift one beat. Right-click for BPM "
                          "correction");
    gridButton.onClick = [this] { gridClicked(); };
    gridButton.onRightClick = [this] { showGridMenu(); };

    rangeButton.setButtonText("8");
    rangeButton.setTooltip("Tempo fader range");
    rangeButton.onClick = [this]
    {
        // The index wraps to 0 after the last range, and applyTempoRange then clamps the tempo
        // into the new span.
        tempoRangeIndex = (tempoRangeIndex + 1) % kNumTempoRanges;
        applyTempoRange();
    };

    tempoFader.setSliderStyle(juce::Slider::LinearVertical);
    tempoFader.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // Range and value come from applyTempoRange at the end of construction.
    tempoFader.setDoubleClickReturnValue(true, 1.0);
    tempoFader.setColour(juce::Slider::trackColourId, deckColour);
    // This hint makes the look-and-feel draw the fader as a cap on a rail.
    tempoFader.getProperties().set(ComponentHints::railStyle, true);
    tempoFader.setTooltip(utf8("Tempo fader (\xc2\xb1 8%) \xe2\x80\x94 double-click to reset"));
    // The fader value is stored directly as the tempo ratio, for example 1.02 for 2% faster.
    tempoFader.onValueChange = [this] { controls().tempo.store(tempoFader.getValue()); };

    addWithId(nudgeBackButton, "nudgeBack");
    addWithId(nudgeForwardButton, "nudgeForward");
    addWithId(tapButton, "tap");
    addWithId(gridButton, "grid");
    addWithId(rangeButton, "range");
    addWithId(tempoFader, "tempo");
}

void DeckPanel::configurePadsAndLoops()
{
    exitLoopButton.setButtonText("X");
    exitLoopButton.setColour(juce::TextButton::textColourOnId, Theme::loopOrange);
    exitLoopButton.setTooltip("Exit loop");
    exitLoopButton.onClick = [this] { engine.exitLoop(deck); };
    addWithId(exitLoopButton, "exitLoop");

    for (size_t k = 0; k < beatJumpButtons.size(); ++k)
    {
        const int beats = beatJumpCounts[k];
        auto& b = beatJumpButtons[k];
        // The sign picks the text: -4 shows "-4" with tooltip "4-beat jump back", and 4 shows
        // "+4".
        b.setButtonText((beats > 0 ? "+" : "") + juce::String(beats));
        b.setTooltip(juce::String(std::abs(beats)) + "-beat jump " + (beats < 0 ? "back" : "forward"));
        b.onClick = [this, beats] { engine.beatJump(deck, beats); };
        addWithId(b, "beatJump" + juce::String((int)k));
    }

    // Deck B's hot cue shortcuts; deck A uses the digits 1 to 4.
    const char* const deckBDigits[kNumHotCues] = {"7", "8", "9", "0"};

    for (int k = 0; k < kNumHotCues; ++k)
    {
        auto& b = hotCueButtons[(size_t)k];
        b.setButtonText("C" + juce::String(k + 1));
        b.setTooltip("Hot cue " + juce::String(k + 1) +
                     utf8(" \xe2\x80\x94 click sets/jumps, Ctrl+click clears") +
                     shortcut(deck, juce::String(k + 1), deckBDigits[k]));
        b.onClick = [this, k] { hotCueClicked(k); };
        b.onRightClick = [this, k] { showCueMenu(k); };
        addWithId(b, "hotCue" + juce::String(k));
        // Each button is drawn once at construction, before any cue info arrives.
        updateHotCueButton(k);
    }

    for (size_t k = 0; k < loopButtons.size(); ++k)
    {
        const int beats = loopBeatCounts[k];
        auto& b = loopButtons[k];
        b.setButtonText(juce::String(beats));
        b.setTooltip(juce::String(beats) + "-beat loop from the playhead");
        b.onClick = [this, beats] { engine.setBeatLoop(deck, beats); };
        addWithId(b, "loop" + juce::String((int)k));
    }

    loopHalveButton.setButtonText("<");
    loopHalveButton.getProperties().set(ComponentHints::glyph, ComponentHints::kGlyphLeft);
    loopHalveButton.setTooltip("Halve the loop size");
    loopHalveButton.onClick = [this] { stepAutoLoopSize(-1); };
    addWithId(loopHalveButton, "loopHalve");

    for (int i = 0; i < kNumAutoLoopSizes; ++i)
    {
        auto& b = autoLoopButtons[(size_t)i];
        b.setButtonText(autoLoopSizeNames[(size_t)i]);
        b.setTooltip(juce::String(autoLoopSizeNames[(size_t)i]) + "-beat auto loop");
        // Picking a size both selects it and sets a loop of that length at once, unlike the halve
        // and double buttons.
        b.onClick = [this, i]
        {
            autoLoopIndex = i;
            engine.setBeatLoop(deck, autoLoopSizeBeats(i));
        };
        addWithId(b, "autoLoop" + juce::String(i));
    }

    loopDoubleButton.setButtonText(">");
    loopDoubleButton.getProperties().set(ComponentHints::glyph, ComponentHints::kGlyphRight);
    loopDoubleButton.setTooltip("Double the loop size");
    loopDoubleButton.onClick = [this] { stepAutoLoopSize(1); };
    addWithId(loopDoubleButton, "loopDouble");

    loopInButton.setButtonText("IN");
    loopInButton.setTooltip("Set the loop start here. Follows the Snap button, so turn Snap off on a track "
                            "whose grid is wrong");
    loopInButton.onClick = [this] { engine.loopIn(deck); };
    addWithId(loopInButton, "loopIn");

    loopOutButton.setButtonText("OUT");
    loopOutButton.setTooltip("Close the loop here and engage it");
    loopOutButton.onClick = [this] { engine.loopOut(deck); };
    addWithId(loopOutButton, "loopOut");

    loopActiveButton.setButtonText("ACTIVE");
    loopActiveButton.setClickingTogglesState(true);
    loopActiveButton.setColour(juce::TextButton::textColourOnId, Theme::loopOrange);
    loopActiveButton.setTooltip("Engage or release the stored loop without redefining it");
    loopActiveButton.onClick = [this] { engine.setLoopActive(deck, loopActiveButton.getToggleState()); };
    addWithId(loopActiveButton, "loopActive");
}

void DeckPanel::configureEffects()
{
    // The order must match fxKnobs and fxNames, since all three are indexed by k.
    static const char* const tooltips[kNumEffects] = {
        "Echo \xe2\x80\x94 beat-synced half-beat delay; knob adds feedback",
        "Reverb \xe2\x80\x94 knob adds size and wetness", "Flanger \xe2\x80\x94 knob adds depth and rate",
        "Gater \xe2\x80\x94 beat-synced eighth-note chop"};

    fxButton.setButtonText("FX");
    fxButton.setClickingTogglesState(true);
    fxButton.setColour(juce::TextButton::textColourOnId, deckColour);
    fxButton.setTooltip("Enable the FX rack");
    fxButton.onClick = [this] { controls().fxEnabled.store(fxButton.getToggleState()); };
    addWithId(fxButton, "fx");

    for (int k = 0; k < kNumEffects; ++k)
    {
        auto& knob = fxKnobs[(size_t)k];
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange(0.0, 1.0, kFxInterval);
        // The knob starts at 0 with no notification, so construction writes nothing to the engine.
        knob.setValue(0.0, juce::dontSendNotification);
        knob.setDoubleClickReturnValue(true, 0.0);
        knob.setColour(juce::Slider::rotarySliderFillColourId, deckColour);
        knob.setTooltip(utf8(tooltips[k]));
        knob.onValueChange = [this, k]
        { controls().fxAmount[(size_t)k].store((float)fxKnobs[(size_t)k].getValue()); };
        addWithId(knob, "fxKnob" + juce::String(k));

        auto& label = fxLabels[(size_t)k];
        label.setText(fxNames[(size_t)k], juce::dontSendNotification);
        label.setColour(juce::Label::textColourId, Theme::textDim);
        label.setFont(juce::Font(9.5f));
        label.setJustificationType(juce::Justification::centred);
        addWithId(label, "fxLabel" + juce::String(k));
    }
}

void DeckPanel::gridClicked()
{
    // Shares the menu's handler, so a click and the matching menu item take the same path.
    handleGridMenuResult(juce::ModifierKeys::currentModifiers.isShiftDown() ? gridMenuShiftLater
                                                                            : gridMenuSetAtPlayhead);
}

void DeckPanel::hotCueClicked(int index)
{
    const auto mods = juce::ModifierKeys::currentModifiers;

    // Either Ctrl or Alt clears the cue; any other click passes to triggerHotCue.
    if (mods.isCtrlDown() || mods.isAltDown())
        engine.clearHotCue(deck, index);
    else
        engine.triggerHotCue(deck, index);
}

void DeckPanel::stepAutoLoopSize(int delta)
{
    // Clamped at both ends, so stepping past the largest size leaves the index on the largest.
    autoLoopIndex = juce::jlimit(0, kNumAutoLoopSizes - 1, autoLoopIndex + delta);

    // Without a loop the buttons only move the selection, which the timer shows.
    if (status().looping.load())
        engine.setBeatLoop(deck, autoLoopSizeBeats(autoLoopIndex));
}

void DeckPanel::setTrackInfo(TrackBuffer::Ptr track)
{
    // A null track gives pitch -1, which is not a present key, so the label is emptied and takes
    // the deck colour.
    const MusicalKey key{track != nullptr ? track->keyPitch : -1, track != nullptr && track->keyMinor};

    const auto keyText =
        key.isPresent() ? key.toCamelotString() + " " + key.toStandardString() : juce::String();
    keyLabel.setText(keyText, juce::dontSendNotification);
    keyLabel.setColour(juce::Label::textColourId, key.isPresent() ? getKeyColour(key) : deckColour);

    // Guards against a zero sample rate; with no usable track the length is 0.
    trackLengthSeconds =
        track != nullptr && track->sampleRate > 0.0 ? (double)track->getNumFrames() / track->sampleRate : 0.0;

    // A new track clears the manual BPM, so getEffectiveBpm falls back to the engine's BPM. A null
    // track leaves the title and manual BPM as they were.
    if (track != nullptr)
    {
        titleLabel.setText(track->name, juce::dontSendNotification);
        controls().manualBpm.store(0.0);
    }
}

void DeckPanel::setGridLocked(bool locked)
{
    // An unchanged state returns early, so no needless repaint occurs.
    if (locked == gridLocked)
        return;

    gridLocked = locked;
    gridButton.setButtonText(locked ? "Grid*" : "Grid");
    gridButton.setTooltip(locked ? "Beat grid locked - right-click to unlock"
                                 : "Set the beat grid at the playhead. Right-click for BPM and grid edits");
    repaint();
}

void DeckPanel::setHotCueInfo(int index, const juce::String& label, int colourIndex)
{
    // Out-of-range indices are ignored rather than clamped.
    if (index < 0 || index >= kNumHotCues)
        return;

    cueLabels[(size_t)index] = label;
    // A negative colourIndex means no stored colour, so hot cue 3 gets defaultCueColourIndex(3) =
    // 6.
    cueColours[(size_t)index] = colourIndex >= 0 ? colourIndex : defaultCueColourIndex(index);
    updateHotCueButton(index);
}

void DeckPanel::setCueAndNotify(int index, const juce::String& label, int colourIndex)
{
    setHotCueInfo(index, label, colourIndex);

    // The panel updates first, then the listener gets the raw colourIndex, which may still be
    // negative.
    if (onCueEdited)
        onCueEdited(index, label, colourIndex);
}

double DeckPanel::getEffectiveBpm() const
{
    // Any positive manual BPM overrides the analysed one; 0 means none is set.
    const double manual = controls().manualBpm.load();
    return manual > 0.0 ? manual : status().bpm.load();
}

void DeckPanel::setManualBpm(double bpm)
{
    // A locked grid, NaN or infinity is ignored; only then is the value clamped and stored.
    if (gridLocked || !std::isfinite(bpm))
        return;

    // For example 400 clamps down to kMaxManualBpm, and 10 clamps up to kMinManualBpm.
    const double v = bpm < kMinManualBpm ? kMinManualBpm : juce::jmin(bpm, kMaxManualBpm);
    controls().manualBpm.store(v);

    if (onBpmChanged)
        onBpmChanged(v);
}

void DeckPanel::tapTempo()
{
    // The hi-res counter is in milliseconds; the overload below works in seconds.
    tapTempo(juce::Time::getMillisecondCounterHiRes() * 0.001);
}

void DeckPanel::tapTempo(double nowSeconds)
{
    // A pause starts a new series.
    if (!tapTimes.isEmpty() && nowSeconds - tapTimes.getLast() > kTapSeriesTimeoutSeconds)
        tapTimes.clearQuick();

    tapTimes.add(nowSeconds);

    // Only the most recent taps are kept, with the oldest dropped first.
    while (tapTimes.size() > kMaxTaps)
        tapTimes.remove(0);

    if (tapTimes.size() < kTapsForBpm)
        return;

    // Four taps 0.5 s apart give a span of 1.5 s and (4 - 1) * 60 / 1.5 = 120 BPM.
    const double span = tapTimes.getLast() - tapTimes.getFirst();

    // Identical timestamps give a zero span, which is skipped rather than divided by.
    if (span > 0.0)
        setManualBpm((tapTimes.size() - 1) * 60.0 / span);
}

void DeckPanel::applyTempoRange()
{
    const int rangePercent = tempoRanges[(size_t)tempoRangeIndex];
    const double r = rangePercent / 100.0;
    const double current = controls().tempo.load();
    // With an 8% range, r = 0.08, so a current tempo of 1.12 clamps to 1.08 and 0.95 stays 0.95.
    const double v = current < 1.0 - r ? 1.0 - r : (current > 1.0 + r ? 1.0 + r : current);

    tempoFader.setRange(1.0 - r, 1.0 + r, kTempoInterval);
    // Set without notification, so onValueChange does not fire; the engine is updated explicitly
    // below, and only when the clamp moved the value.
    tempoFader.setValue(v, juce::dontSendNotification);

    if (std::abs(v - current) > kTempoChangeEpsilon)
        controls().tempo.store(v);

    // The range button shows the percent with a plus-minus sign, for example "±8".
    rangeButton.setButtonText(utf8("\xc2\xb1") + juce::String(rangePercent));
}

} // namespace mv
