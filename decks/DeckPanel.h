#pragma once

#include "base/DiskWorkers.h"
#include "decks/CueColours.h"
#include "decks/FrameClock.h"
#include "decks/IconButton.h"
#include "decks/MenuButton.h"
#include "engine/AudioEngine.h"
#include "engine/TrackBuffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>
#include <functional>

namespace mv
{

// True for the file types a deck accepts by drag and drop, judged by the extension alone (any
// case) against kTrackFileExtensions.
bool isSupportedAudioFile(const juce::String& path);

// Whole seconds as "m:ss" (minutes without leading zeros and without hours): 185 reads "3:05".
// Negative and non-finite values read "0:00".
juce::String formatDeckTime(double seconds);

// "+2.5%", "-8.0%": a tempo ratio's deviation from 1 in percent, one decimal.
juce::String formatPitchPercent(double tempoRatio);

// The control surface of one deck. Discrete actions go to the deck's user-interface command
// queue, continuous settings are stored into the deck's DeckControls, and everything shown is
// polled from the engine by a 33 ms timer. Message thread only.
//
// Split by concern: controls and their actions (DeckPanel.cpp), layout, painting and drop
// targets (DeckPanelLayout.cpp), the timer's display of the engine's state
// (DeckPanelDisplay.cpp), and the hot-cue and beat-grid menus with the rename dialog
// (DeckPanelMenus.cpp).
class DeckPanel : public juce::Component,
                  public juce::FileDragAndDropTarget,
                  public juce::DragAndDropTarget,
                  public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = FrameClock::kIntervalMs;
    static constexpr int kNumHotCues = DeckStatus::kNumHotCues;
    static constexpr int kNumEffects = DeckControls::kNumEffects;
    static constexpr int kNumAutoLoopSizes = 7;
    static constexpr int kNumTempoRanges = 4;

    static constexpr std::array<int, kNumTempoRanges> tempoRanges{4, 8, 16, 50}; // percent
    static constexpr int kStartTempoRangeIndex = 1;
    // Entry i stands for 2^(i - 2) beats.
    static constexpr std::array<const char*, kNumAutoLoopSizes> autoLoopSizeNames{"1/4", "1/2", "1", "2",
                                                                                  "4",   "8",   "16"};
    static constexpr int kStartAutoLoopIndex = 3;
    static double autoLoopSizeBeats(int index) noexcept { return std::ldexp(1.0, index - 2); }
    static constexpr std::array<int, 4> loopBeatCounts{1, 2, 4, 8};
    static constexpr std::array<int, 4> beatJumpCounts{-4, -1, 1, 4};
    static constexpr std::array<const char*, kNumEffects> fxNames{"Echo", "Reverb", "Flanger", "Gater"};

    // Manual BPM limits.
    static constexpr double kMinManualBpm = 40.0;
    static constexpr double kMaxManualBpm = 250.0;

    // Cue menu item ids; colour i is cueMenuColourBase + i.
    enum CueMenuId
    {
        cueMenuRename = 1,
        cueMenuClear = 2,
        cueMenuColourBase = 100
    };

    // Grid menu item ids.
    enum GridMenuId
    {
        gridMenuSetAtPlayhead = 1,
        gridMenuShiftLater = 2,
        gridMenuShiftEarlier = 3,
        gridMenuBpmPlusTenth = 10,
        gridMenuBpmMinusTenth = 11,
        gridMenuBpmPlusHundredth = 12,
        gridMenuBpmMinusHundredth = 13,
        gridMenuDouble = 20,
        gridMenuHalve = 21,
        gridMenuReset = 30,
        gridMenuUnlock = 40,
        gridMenuLock = 41
    };

    DeckPanel(AudioEngine& engine, AudioEngine::DeckId deck, juce::Colour deckColour);
    ~DeckPanel() override;

    // ---- callbacks, assigned by the shell; each is skipped while unset ----
    std::function<void()> onLoadClicked;
    // A supported audio file was dropped on the panel. A browser row arrives once a worker has
    // found its file still there, so a share that stops answering never holds up the window.
    std::function<void(const juce::File&)> onFileDropped;
    // The user changed a hot cue's label or colour: index, label, colour index.
    std::function<void(int, const juce::String&, int)> onCueEdited;
    // The user moved the beat grid: the new offset in seconds, -1 = back to the detected one.
    std::function<void(double seconds)> onGridOffsetChanged;
    // The user's manual BPM changed; 0 = back to the detected BPM.
    std::function<void(double bpm)> onBpmChanged;
    std::function<void(bool locked)> onGridLockChanged;

    // ---- called by the shell after a load or a change of the track's record ----
    // Shows the track's key, name and length and resets the deck's manual BPM. A null track
    // clears the key and the length and leaves the title and the manual BPM alone.
    void setTrackInfo(TrackBuffer::Ptr track);
    void setGridLocked(bool locked);
    // A negative colour index means the cue's default colour; an index outside 0 ... 3 is ignored.
    void setHotCueInfo(int index, const juce::String& label, int colourIndex);
    // Another load was asked of the deck: a browser row still waiting for its file to be found no
    // longer loads.
    void forgetPendingDrop() noexcept { ++dropRequest; }
    // A dropped browser row's file is still being looked for.
    bool isCheckingDrop() const noexcept { return dropChecksUnanswered > 0; }

    // ---- tempo ----
    // The deck's manual BPM when set, else the track's.
    double getEffectiveBpm() const;
    // Clamped into 40 ... 250; refused while the grid is locked or for a non-finite value.
    void setManualBpm(double bpm);
    // The Tap button, with the tap's instant in seconds on any steadily rising clock.
    void tapTempo(double nowSeconds);
    void tapTempo();
    // Applies the range chosen by the range button to the fader, pulling the tempo inside it.
    void applyTempoRange();

    // ---- menus and the rename dialog (DeckPanelMenus.cpp) ----
    juce::PopupMenu createCueMenu(int index) const;
    juce::PopupMenu createGridMenu() const;
    void showCueMenu(int index);
    void showGridMenu();
    // What a chosen item does; 0 and unknown ids do nothing.
    void handleCueMenuResult(int index, int result);
    void handleGridMenuResult(int result);
    void promptRenameCue(int index);
    void finishRenameCue(int result, const juce::AlertWindow& window, int index);

    // The engaged loop's length in beats of the track's tempo; 0 without a loop or a tempo.
    double getLoopLengthBeats() const;

    // ---- framework ----
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void timerCallback() override;

private:
    void configureLabels();
    void configureTransport();
    void configureHeaderAndTempo();
    void configurePadsAndLoops();
    void configureEffects();
    // Gives a child its component ID (the tests find controls by it) and shows it.
    void addWithId(juce::Component& child, const juce::String& id);

    bool isGridMenuItemEnabled(int id, double bpm) const;
    void gridClicked();
    void hotCueClicked(int index);
    void stepAutoLoopSize(int delta);
    void setCueAndNotify(int index, const juce::String& label, int colourIndex);
    void updateHotCueButton(int index);
    void updatePlayIcon(bool playing);
    void updateLoopLights();
    void updateTimeLabel(bool playing);
    void setDragHover(bool hover);

    void layOutPadsAndLowerRows(juce::Rectangle<int> body);

    DeckStatus& status() const;
    DeckControls& controls() const;

    AudioEngine& engine;
    const AudioEngine::DeckId deck;
    const juce::Colour deckColour;
    const bool tempoColumnLeft;

    juce::Label deckLabel, titleLabel, bpmLabel, keyLabel, pitchLabel, timeLabel;
    juce::TextButton loadButton, cueButton, cuePlayButton, syncButton, masterButton, keyLockButton;
    std::array<juce::TextButton, kNumAutoLoopSizes> autoLoopButtons;
    juce::TextButton loopHalveButton, loopDoubleButton, loopInButton, loopOutButton, loopActiveButton;
    int autoLoopIndex = kStartAutoLoopIndex;
    juce::TextButton nudgeBackButton, nudgeForwardButton, tapButton, rangeButton;
    MenuButton gridButton;
    juce::Array<double> tapTimes;
    bool gridLocked = false;
    IconButton playButton{"play", juce::DrawableButton::ImageFitted};
    juce::Slider tempoFader;
    juce::TextButton fxButton;
    std::array<juce::Slider, kNumEffects> fxKnobs;
    std::array<juce::Label, kNumEffects> fxLabels;
    std::array<MenuButton, kNumHotCues> hotCueButtons;
    std::array<juce::String, kNumHotCues> cueLabels;
    std::array<int, kNumHotCues> cueColours{defaultCueColourIndex(0), defaultCueColourIndex(1),
                                            defaultCueColourIndex(2), defaultCueColourIndex(3)};
    std::array<juce::TextButton, 4> loopButtons;
    std::array<juce::TextButton, 4> beatJumpButtons;
    juce::TextButton exitLoopButton;
    double trackLengthSeconds = 0.0;
    int tempoRangeIndex = kStartTempoRangeIndex;
    int tickCount = 0;
    juce::Rectangle<float> infoArea;
    bool lastPlaying = false;
    bool dragHover = false;

    // Looks for a dropped browser row's file; each drop counts, and only the latest may load.
    DiskWorkers dropChecks{"Drop file"};
    int dropRequest = 0;
    int dropChecksUnanswered = 0;

    // Last: it stops the frames before anything they use goes.
    FrameClock::Member frame{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeckPanel)
};

} // namespace mv
