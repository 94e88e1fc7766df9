// The deck panel's right-click menus (hot-cue pads and the Grid button) and the cue rename
// dialog. Menus and the dialog may outlive the panel: their completions hold a safe pointer and
// do nothing once the panel has gone.

#include "decks/DeckPanel.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr int kBeatsPerBar = 4;

// The grid's first downbeat one beat earlier. The grid cannot start before the track, so from
// within the first beat it moves on by the rest of the bar instead: the same beats and the same
// bar phase as one beat earlier.
double downbeatOneBeatEarlier(double offsetSeconds, double beatSeconds)
{
    // Example at 120 BPM (beat 0.5 s): an offset of 1.3 s gives 0.8 s here, which is returned
    // unchanged.
    const double earlier = offsetSeconds - beatSeconds;

    if (earlier >= 0.0)
        return earlier;

    // Reached only from within the first beat, where earlier lies between minus one beat and zero.
    // fmod then leaves it as it is, so the result is the offset plus three beats. Example: offset
    // 0.2 s, beat 0.5 s and bar 2.0 s give earlier -0.3 and 1.7 s.
    const double bar = kBeatsPerBar * beatSeconds;
    const double wrapped = std::fmod(earlier, bar) + bar;
    // A negative earlier small enough to vanish when a bar is added sums to exactly one bar. That
    // has the phase of 0, so 0 is returned instead of a downbeat a whole bar in.
    return wrapped < bar ? wrapped : 0.0;
}
} // namespace

// Builds the hot-cue pad menu. An index outside the pads gives an empty menu. Item ids are the
// class's cueMenu constants, which handleCueMenuResult decodes.
juce::PopupMenu DeckPanel::createCueMenu(int index) const
{
    juce::PopupMenu menu;

    if (index < 0 || index >= kNumHotCues)
        return menu;

    juce::PopupMenu colours;

    // One item per colour, with id cueMenuColourBase plus the colour's index, ticked for the cue's
    // current colour. handleCueMenuResult subtracts the base again, so colour 3 comes back as base
    // + 3.
    for (int i = 0; i < kNumCueColours; ++i)
        colours.addItem(cueMenuColourBase + i, cueColourNames[(size_t)i], true,
                        i == cueColours[(size_t)index]);

    menu.addItem(cueMenuRename, "Rename...");
    menu.addSubMenu("Colour", colours);
    menu.addSeparator();
    // Clear is disabled while the cue's stored time is negative.
    menu.addItem(cueMenuClear, "Clear cue", status().hotCueSeconds[(size_t)index].load() >= 0.0);
    return menu;
}

void DeckPanel::showCueMenu(int index)
{
    if (index < 0 || index >= kNumHotCues)
        return;

    // The menu opens beside its own pad and returns at once. The choice arrives later in the
    // lambda, with the index captured by value.
    createCueMenu(index).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&hotCueButtons[(size_t)index]),
        [panel = juce::Component::SafePointer<DeckPanel>(this), index](int result)
        {
            if (panel != nullptr)
                panel->handleCueMenuResult(index, result);
        });
}

// Checks the index again, since it is called from the asynchronous callback. A result that matches
// none of the ids leaves the cue as it is.
void DeckPanel::handleCueMenuResult(int index, int result)
{
    if (index < 0 || index >= kNumHotCues)
        return;

    // A colour choice keeps the cue's label, and a rename (through finishRenameCue) keeps its
    // colour, so each choice changes only one of the two.
    if (result == cueMenuRename)
        promptRenameCue(index);
    else if (result == cueMenuClear)
        engine.clearHotCue(deck, index);
    else if (result >= cueMenuColourBase && result < cueMenuColourBase + kNumCueColours)
        setCueAndNotify(index, cueLabels[(size_t)index], result - cueMenuColourBase);
}

void DeckPanel::promptRenameCue(int index)
{
    if (index < 0 || index >= kNumHotCues)
        return;

    // Allocated with new and not owned here: the last argument to enterModalState makes the window
    // delete itself when it is dismissed.
    auto* window = new juce::AlertWindow("Hot cue " + juce::String(index + 1),
                                         "Label for this cue:", juce::MessageBoxIconType::NoIcon);
    // Prefilled with the current label. The editor's name is how finishRenameCue reads the text
    // back.
    window->addTextEditor("name", cueLabels[(size_t)index], {}, false);
    // OK returns 1 and Cancel returns 0, with Return and Escape pressing them. finishRenameCue
    // acts only on 1.
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    // The callback runs before the window deletes itself, so it can still read the editor.
    window->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [panel = juce::Component::SafePointer<DeckPanel>(this), window, index](int result)
            {
                if (panel != nullptr)
                    panel->finishRenameCue(result, *window, index);
            }),
        true);
}

void DeckPanel::finishRenameCue(int result, const juce::AlertWindow& window, int index)
{
    // Cancel, Escape or an index outside the pads changes nothing.
    if (result != 1 || index < 0 || index >= kNumHotCues)
        return;

    // The label is trimmed of surrounding whitespace, and the colour is passed through unchanged.
    setCueAndNotify(index, window.getTextEditorContents("name").trim(), cueColours[(size_t)index]);
}

// Decides both which grid items the menu enables and whether a chosen item still runs. With the
// grid locked, only Unlock is enabled. Unlocked, Set at playhead and Reset need nothing more,
// while Lock and every beat or BPM edit also need a BPM above zero. Any id not listed gives false.
bool DeckPanel::isGridMenuItemEnabled(int id, double bpm) const
{
    switch (id)
    {
        case gridMenuUnlock:
            return gridLocked;
        case gridMenuLock:
            return !gridLocked && bpm > 0.0;
        case gridMenuSetAtPlayhead:
        case gridMenuReset:
            return !gridLocked;
        case gridMenuShiftLater:
        case gridMenuShiftEarlier:
        case gridMenuBpmPlusTenth:
        case gridMenuBpmMinusTenth:
        case gridMenuBpmPlusHundredth:
        case gridMenuBpmMinusHundredth:
        case gridMenuDouble:
        case gridMenuHalve:
            return !gridLocked && bpm > 0.0;
        default:
            return false;
    }
}

juce::PopupMenu DeckPanel::createGridMenu() const
{
    const double bpm = getEffectiveBpm();
    juce::PopupMenu menu;

    // Every item goes through add, so its enabled state comes from isGridMenuItemEnabled with the
    // bpm read once above.
    const auto add = [&](int id, const juce::String& text)
    { menu.addItem(id, text, isGridMenuItemEnabled(id, bpm)); };

    // Unlock appears only when the grid is locked, and Lock (at the end) only when it is unlocked.
    // The other items always appear, disabled while locked.
    if (gridLocked)
    {
        menu.addSectionHeader("Grid locked");
        add(gridMenuUnlock, "Unlock grid");
        menu.addSeparator();
    }

    add(gridMenuSetAtPlayhead, "Set grid at playhead");
    add(gridMenuShiftLater, "Shift grid  +1 beat");
    add(gridMenuShiftEarlier, "Shift grid  -1 beat");
    menu.addSeparator();
    // Two decimals, e.g. "BPM 128.00", or "--" when there is no BPM.
    menu.addSectionHeader("BPM " + (bpm > 0.0 ? juce::String(bpm, 2) : juce::String("--")));
    add(gridMenuBpmPlusTenth, "+0.1");
    add(gridMenuBpmMinusTenth, "-0.1");
    add(gridMenuBpmPlusHundredth, "+0.01");
    add(gridMenuBpmMinusHundredth, "-0.01");
    menu.addSeparator();
    add(gridMenuDouble, "Double  (x2)");
    add(gridMenuHalve, "Halve  (/2)");
    menu.addSeparator();
    add(gridMenuReset, "Reset grid to detected");

    if (!gridLocked)
        add(gridMenuLock, "Lock grid");

    return menu;
}

void DeckPanel::showGridMenu()
{
    createGridMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&gridButton),
                                   [panel = juce::Component::SafePointer<DeckPanel>(this)](int result)
                                   {
                                       if (panel != nullptr)
                                           panel->handleGridMenuResult(result);
                                   });
}

void DeckPanel::handleGridMenuResult(int result)
{
    // Read afresh: the deck may have moved on while the menu was open, and an item that has
    // become disabled since (a grid locked meanwhile) does nothing.
    const double bpm = getEffectiveBpm();

    if (!isGridMenuItemEnabled(result, bpm))
        return;

    // Seconds per beat, e.g. 60 / 120 BPM = 0.5 s. It is 0 without a BPM, but every item that uses
    // it is disabled then.
    const double beat = bpm > 0.0 ? 60.0 / bpm : 0.0;
    const double offset = status().gridOffset.load();

    // Updates the engine first, then tells the listener with the same value.
    const auto moveGrid = [this](double seconds)
    {
        engine.setGridOffset(deck, seconds);

        if (onGridOffsetChanged)
            onGridOffsetChanged(seconds);
    };

    const auto setLocked = [this](bool locked)
    {
        setGridLocked(locked);

        if (onGridLockChanged)
            onGridLockChanged(locked);
    };

    switch (result)
    {
        case gridMenuSetAtPlayhead:
            engine.setGridAtPlayhead(deck);

            // The listener gets the playhead position, read after the engine call, as the new
            // offset.
            if (onGridOffsetChanged)
                onGridOffsetChanged(status().positionSeconds.load());
            break;
        case gridMenuShiftLater:
            // Example: an offset of 0.3 s at 120 BPM becomes 0.8 s. The clamp matters only for a
            // negative offset.
            moveGrid(juce::jmax(offset + beat, 0.0));
            break;
        case gridMenuShiftEarlier:
            moveGrid(downbeatOneBeatEarlier(offset, beat));
            break;
        case gridMenuBpmPlusTenth:
            // BPM edits step from the effective BPM read above, e.g. 128.00 + 0.1 = 128.10, and go
            // through setManualBpm.
            setManualBpm(bpm + 0.1);
            break;
        case gridMenuBpmMinusTenth:
            setManualBpm(bpm - 0.1);
            break;
        case gridMenuBpmPlusHundredth:
            setManualBpm(bpm + 0.01);
            break;
        case gridMenuBpmMinusHundredth:
            setManualBpm(bpm - 0.01);
            break;
        case gridMenuDouble:
            // Example: 87.5 becomes 175. The grid offset stays as it is.
            setManualBpm(bpm * 2.0);
            break;
        case gridMenuHalve:
            setManualBpm(bpm * 0.5);
            break;
        case gridMenuReset:
            engine.resetGridOffset(deck);
            // Clears the manual BPM along with the offset. Both listeners get the fixed values 0
            // and -1 rather than values read back from the engine.
            controls().manualBpm.store(0.0);

            if (onBpmChanged)
                onBpmChanged(0.0);

            if (onGridOffsetChanged)
                onGridOffsetChanged(-1.0);
            break;
        case gridMenuUnlock:
            setLocked(false);
            break;
        case gridMenuLock:
            setLocked(true);
            break;
        default:
            break;
    }
}

} // namespace mv
