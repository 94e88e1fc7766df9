/*
 * Tests the deck panel's cue and grid context menus without ever showing a popup. Each menu is
 * built through createCueMenu or createGridMenu, flattened into Item records and rendered as short
 * text for one-line comparisons. The result handlers are then called directly with item IDs.
 * Effects are observed in three places: the panel's callbacks, recorded in the fixture's vectors;
 * commands queued for the audio thread; and the controls' manualBpm. Rename opens a real modal
 * AlertWindow, which is found as the current modal component and closed with exitModalState, after
 * which settle runs the message loop so its callback fires.
 */
#include "DeckPanelFixture.h"

#include "decks/CueColours.h"

namespace mv::test
{
namespace
{

// A copy of the item fields the tests inspect. subMenu points into the menu it came from, so it is
// valid only while that menu lives.
struct Item
{
    juce::String text;
    int id = 0;
    bool enabled = false, ticked = false, header = false, separator = false;
    const juce::PopupMenu* subMenu = nullptr;
};

std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    // Walks the top level only; sub-menus are reached through subMenu.
    juce::PopupMenu::MenuItemIterator it(menu);

    while (it.next())
    {
        const auto& i = it.getItem();
        items.push_back(
            {i.text, i.itemID, i.isEnabled, i.isTicked, i.isSectionHeader, i.isSeparator, i.subMenu.get()});
    }

    return items;
}

// Headers and separators are skipped because they can share an ID with a real item. Returns the
// first match, or null when no match exists.
const Item* findItem(const std::vector<Item>& items, int id)
{
    for (const auto& i : items)
        if (i.id == id && !i.header && !i.separator)
            return &i;

    return nullptr;
}

// The menu read as text: "T" ticked, "-" disabled, headers in brackets, "|" separators.
juce::String describe(const std::vector<Item>& items)
{
    juce::StringArray parts;

    // For example, a disabled ticked item "Lock" reads "-Lock T", and a header "BPM 120" reads
    // "[BPM 120]".
    for (const auto& i : items)
        parts.add(i.separator ? "|"
                  : i.header  ? "[" + i.text + "]"
                              : (i.enabled ? "" : "-") + i.text + (i.ticked ? " T" : ""));

    return parts.joinIntoString(", ");
}

// The colour sub-menu of a cue menu, described as above.
juce::String describeColours(const juce::PopupMenu& cueMenu)
{
    // The first item that has a sub-menu is taken to be the colour menu.
    for (const auto& item : itemsOf(cueMenu))
        if (item.subMenu != nullptr)
            return describe(itemsOf(*item.subMenu));

    return "no colour menu";
}

class DeckPanelMenus : public DeckPanelFixture
{
protected:
    DeckPanelMenus()
    {
        // Each callback appends to its own vector, so tests can check both the values and how many
        // calls were made.
        panel->onGridOffsetChanged = [this](double s) { offsets.push_back(s); };
        panel->onBpmChanged = [this](double bpm) { bpms.push_back(bpm); };
        panel->onGridLockChanged = [this](bool locked) { locks.push_back(locked); };
        panel->onCueEdited = [this](int index, const juce::String& label, int colour) {
            cueEdits.push_back({index, label, colour});
        };
    }

    struct CueEdit
    {
        int index;
        juce::String label;
        int colour;
        bool operator==(const CueEdit& o) const
        {
            return index == o.index && label == o.label && colour == o.colour;
        }
    };

    std::vector<double> offsets, bpms;
    std::vector<bool> locks;
    std::vector<CueEdit> cueEdits;

    // Runs the message loop until the modal dialog has gone and its callback has run.
    static void settle()
    {
        // Runs up to 20 slices of 10 ms while a modal component remains, then one more slice so a
        // callback posted when the dialog closed gets to run.
        for (int i = 0; i < 20 && juce::Component::getCurrentlyModalComponent() != nullptr; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);

        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    static juce::AlertWindow* openDialog()
    {
        // Null when nothing is modal or when the modal component is not an AlertWindow.
        return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    }
};

TEST_F(DeckPanelMenus, CueMenuOffersRenameColoursAndClearForASetCue)
{
    // With colour -1 the colour menu ticks Yellow. Clear starts disabled, because the status holds
    // no time for this cue yet.
    panel->setHotCueInfo(1, "Break", -1);

    EXPECT_EQ(describe(itemsOf(panel->createCueMenu(1))), "Rename..., Colour, |, -Clear cue");
    EXPECT_EQ(describeColours(panel->createCueMenu(1)),
              "Red, Orange, Yellow T, Green, Cyan, Blue, Purple, Pink");

    // Once the status gives the cue a time, Clear is enabled.
    status().hotCueSeconds[1] = 3.0;
    EXPECT_TRUE(findItem(itemsOf(panel->createCueMenu(1)), DeckPanel::cueMenuClear)->enabled);

    // Colour base + 6 picks the seventh entry, Purple.
    panel->handleCueMenuResult(1, DeckPanel::cueMenuColourBase + 6);
    EXPECT_EQ(cueEdits, (std::vector<CueEdit>{{1, "Break", 6}})) << "Purple keeps the label";
    EXPECT_EQ(describeColours(panel->createCueMenu(1)),
              "Red, Orange, Yellow, Green, Cyan, Blue, Purple T, Pink");

    panel->handleCueMenuResult(1, DeckPanel::cueMenuClear);
    const auto queued = takeCommands();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], command(DeckCommand::clearHotCue, 1));

    // These IDs fall outside the menu's items: none of them edits, queues a command or opens a
    // dialog.
    for (int ignored : {0, 3, 99, 108, -1})
        panel->handleCueMenuResult(1, ignored);

    EXPECT_EQ(cueEdits.size(), 1u);
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(openDialog(), nullptr);

    // Colour 9 lies past the eight entries in the palette.
    panel->setHotCueInfo(2, {}, 9);
    EXPECT_EQ(describeColours(panel->createCueMenu(2)),
              "Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink")
        << "a colour past the palette ticks nothing";
}

TEST_F(DeckPanelMenus, RenameDialogTrimsTheLabelAndBlanksRestoreTheNumber)
{
    panel->setHotCueInfo(1, "Break", 3);

    panel->handleCueMenuResult(1, DeckPanel::cueMenuRename);
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The title numbers cues from 1, so index 1 shows as "Hot cue 2".
    EXPECT_EQ(dialog->getName(), "Hot cue 2");
    EXPECT_EQ(dialog->getTextEditorContents("name"), "Break");

    dialog->getTextEditor("name")->setText("  Vocal in  ");
    // Result 1 stands for confirming the dialog; 0 further down stands for cancelling it.
    dialog->exitModalState(1);
    settle();
    EXPECT_EQ(cueEdits, (std::vector<CueEdit>{{1, "Vocal in", 3}}));
    EXPECT_EQ(childAs<juce::Button>("hotCue1").getButtonText(), "Vocal in");

    panel->promptRenameCue(1);
    ASSERT_NE(openDialog(), nullptr);
    openDialog()->getTextEditor("name")->setText("   ");
    openDialog()->exitModalState(1);
    settle();
    ASSERT_EQ(cueEdits.size(), 2u);
    EXPECT_EQ(cueEdits[1], (CueEdit{1, "", 3}));
    // An empty label makes the button fall back to its numbered name.
    EXPECT_EQ(childAs<juce::Button>("hotCue1").getButtonText(), "C2");

    panel->promptRenameCue(1);
    openDialog()->getTextEditor("name")->setText("Cancelled");
    openDialog()->exitModalState(0);
    settle();
    EXPECT_EQ(cueEdits.size(), 2u) << "Cancel changes nothing";
}

TEST_F(DeckPanelMenus, RenameConfirmedAfterThePanelHasGoneDoesNothing)
{
    panel->promptRenameCue(0);
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);

    // Detaches the look and feel before the panel is destroyed, as the fixture's destructor does.
    panel->setLookAndFeel(nullptr);
    panel.reset();
    dialog->exitModalState(1);
    settle();

    EXPECT_TRUE(cueEdits.empty());
    // The fixture's destructor dereferences panel, so a fresh one is put back.
    panel = std::make_unique<DeckPanel>(engine, deck, Theme::deckA);
}

TEST_F(DeckPanelMenus, GridMenuWithoutATempoKeepsOnlyTheGridPlacement)
{
    // With no tempo, every item that needs one is disabled and the BPM header shows "--". Reset
    // stays enabled, but Lock is disabled.
    EXPECT_EQ(describe(itemsOf(panel->createGridMenu())),
              "Set grid at playhead, -Shift grid  +1 beat, -Shift grid  -1 beat, |, [BPM --], -+0.1, --0.1, "
              "-+0.01, --0.01, |, -Double  (x2), -Halve  (/2), |, Reset grid to detected, -Lock grid");
}

TEST_F(DeckPanelMenus, LockingTheGridLeavesOnlyUnlockInItsMenu)
{
    // The header rounds the tempo to two decimals.
    status().bpm = 123.456;
    EXPECT_EQ(describe(itemsOf(panel->createGridMenu())),
              "Set grid at playhead, Shift grid  +1 beat, Shift grid  -1 beat, |, [BPM 123.46], +0.1, -0.1, "
              "+0.01, -0.01, |, Double  (x2), Halve  (/2), |, Reset grid to detected, Lock grid");

    panel->handleGridMenuResult(DeckPanel::gridMenuLock);
    EXPECT_EQ(locks, (std::vector<bool>{true}));
    EXPECT_EQ(childAs<juce::Button>("grid").getButtonText(), "Grid*");
    EXPECT_EQ(childAs<juce::Button>("grid").getTooltip(), "Beat grid locked - right-click to unlock");

    EXPECT_EQ(
        describe(itemsOf(panel->createGridMenu())),
        "[Grid locked], Unlock grid, |, -Set grid at playhead, -Shift grid  +1 beat, -Shift grid  -1 beat, "
        "|, [BPM 123.46], -+0.1, --0.1, -+0.01, --0.01, |, -Double  (x2), -Halve  (/2), |, "
        "-Reset grid to detected");

    // A menu opened before the lock cannot edit the locked grid.
    for (int id : {1, 2, 3, 10, 11, 12, 13, 20, 21, 30, 41})
        panel->handleGridMenuResult(id);

    // The replayed IDs cover the editing items of the unlocked menu; while the grid is locked,
    // none of them queues a command or reports anything.
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_TRUE(offsets.empty());
    EXPECT_TRUE(bpms.empty());
    EXPECT_EQ(locks.size(), 1u);

    panel->handleGridMenuResult(DeckPanel::gridMenuUnlock);
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));
    EXPECT_EQ(childAs<juce::Button>("grid").getButtonText(), "Grid");
    EXPECT_EQ(childAs<juce::Button>("grid").getTooltip(),
              "Set the beat grid at the playhead. Right-click for BPM and grid edits");

    // A lock change made from outside the panel fires no onGridLockChanged.
    panel->setGridLocked(false);
    EXPECT_EQ(locks.size(), 2u) << "the shell's call reports nothing back";
}

TEST_F(DeckPanelMenus, GridShiftsMoveByOneBeatAndStayOnTheBarFromTheFirstBeat)
{
    status().bpm = 120.0; // one beat is 0.5 s

    const struct
    {
        int id;
        double offset, expected;
    } cases[] = {
        {DeckPanel::gridMenuShiftLater, 0.2, 0.7},
        {DeckPanel::gridMenuShiftEarlier, 1.3, 0.8},
        {DeckPanel::gridMenuShiftEarlier, 0.5, 0.0},
        // Within the first beat a beat earlier would leave the track: a bar's length is added
        // first, so the grid stays on the same beats and the same bar phase.
        {DeckPanel::gridMenuShiftEarlier, 0.2, 1.7},
        {DeckPanel::gridMenuShiftEarlier, 0.0, 1.5},
    };

    // Each shift is both queued as setGridOffset and reported through onGridOffsetChanged. For
    // example, 0.2 shifted earlier gives 0.2 + 2.0 (a four-beat bar) - 0.5 = 1.7.
    for (const auto& c : cases)
    {
        status().gridOffset = c.offset;
        panel->handleGridMenuResult(c.id);
        const auto queued = takeCommands();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].kind, DeckCommand::setGridOffset);
        EXPECT_NEAR(queued[0].value, c.expected, 1e-12) << c.offset;
        EXPECT_NEAR(offsets.back(), c.expected, 1e-12) << c.offset;
    }

    status().positionSeconds = 33.0;
    panel->handleGridMenuResult(DeckPanel::gridMenuSetAtPlayhead);
    // The command carries -1.0, while the callback reports the playhead position, 33.0.
    EXPECT_EQ(takeCommands()[0], command(DeckCommand::setGridOffset, 0, -1.0));
    EXPECT_EQ(offsets.back(), 33.0);
}

TEST_F(DeckPanelMenus, BpmEditsGoThroughTheManualBpmLimits)
{
    const struct
    {
        double bpm;
        int id;
        double expected;
    } cases[] = {{120.0, DeckPanel::gridMenuBpmPlusTenth, 120.1},
                 {120.0, DeckPanel::gridMenuBpmMinusTenth, 119.9},
                 {120.0, DeckPanel::gridMenuBpmPlusHundredth, 120.01},
                 {120.0, DeckPanel::gridMenuBpmMinusHundredth, 119.99},
                 {100.0, DeckPanel::gridMenuDouble, 200.0},
                 {140.0, DeckPanel::gridMenuDouble, 250.0},
                 {70.0, DeckPanel::gridMenuHalve, 40.0},
                 {128.0, DeckPanel::gridMenuHalve, 64.0}};

    for (const auto& c : cases)
    {
        // manualBpm is both where each edit starts and where its result lands. Doubling 140 is
        // capped at 250, and halving 70 is raised to 40.
        controls().manualBpm = c.bpm; // the effective BPM the edit starts from
        panel->handleGridMenuResult(c.id);
        EXPECT_NEAR(controls().manualBpm.load(), c.expected, 1e-9) << c.bpm << " item " << c.id;
        EXPECT_NEAR(bpms.back(), c.expected, 1e-9);
    }

    status().gridOffset = 0.25;
    // Reset queues resetGridOffset, zeroes manualBpm, and reports a BPM of 0 and an offset of -1.
    panel->handleGridMenuResult(DeckPanel::gridMenuReset);
    EXPECT_EQ(takeCommands().back(), command(DeckCommand::resetGridOffset));
    EXPECT_EQ(controls().manualBpm.load(), 0.0);
    EXPECT_EQ(bpms.back(), 0.0);
    EXPECT_EQ(offsets.back(), -1.0);
}

} // namespace
} // namespace mv::test
