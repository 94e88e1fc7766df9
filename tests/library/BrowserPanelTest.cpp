// The browser's frame: status lines, analysis progress, the toolbar's actions and layout, the
// search box, and the hooks that keep table, tree and status line in step with the library.

#include "BrowserTestSupport.h"
#include "support/StuckShareGuard.h"

using namespace mv;
using namespace mv::test;

namespace
{
// Three tracks, two under House and one under Techno, added before open() builds the panel so that
// it starts on a list of three.
struct PanelFixture : BrowserFixture
{
    PanelFixture()
    {
        add("/music/House/one.mp3", "One", "A");
        add("/music/House/two.mp3", "Two", "B");
        add("/music/Techno/three.mp3", "Three", "C");
        open();
    }

    // The status line is the statusLabel's text, so any writer of that label, whether the panel or
    // a test, shows up here.
    juce::String status() const { return panel->statusLabel.getText(); }

    // Tree items come in two kinds with the label in different fields, so each kind is tried in
    // turn; empty text matches only when no item at all is selected.
    bool isTreeHighlighting(const juce::String& text) const
    {
        auto* selected = panel->libraryTree.treeView.getSelectedItem(0);
        if (auto* item = dynamic_cast<LibraryTree::Item*>(selected))
            return item->text == text;
        if (auto* folder = dynamic_cast<LibraryTree::FileItem*>(selected))
            return folder->displayName == text;
        // A selected item of some third kind never matches, even for empty text.
        return text.isEmpty() && selected == nullptr;
    }
};
} // namespace

// listLine names the current list and counts its rows, with "track" singular only for exactly one.
TEST(BrowserPanel, ListLineNamesWhatIsShownAndCountsItsRows)
{
    LibraryFixture f;
    auto library = f.make();
    library->addTrack(makeTrack("/music/House/one.mp3", "One"));
    // Twelve tracks in House/Deep plus the one in House make 13 under the root, which the last
    // check counts.
    for (int i = 0; i < 12; ++i)
        library->addTrack(makeTrack("/music/House/Deep/" + juce::String(i) + ".mp3", "x"));
    library->createPlaylist("Warm-up");
    library->createPlaylist("Peak");
    // Only "Peak" (index 1) gets a track, so "Warm-up" stays empty and its line carries the drag
    // hint.
    library->addToPlaylist(1, files({"/music/House/one.mp3"}));

    library->showFolder(juce::File("/music/House/Deep"));
    EXPECT_EQ(BrowserPanel::listLine(*library), "Deep - 12 tracks");

    // With search text set, the collection line counts only the matches: of the 13 tracks only
    // "One" matches "one", hence "1 track".
    library->setSearchText("one");
    library->showFolder({});
    EXPECT_EQ(BrowserPanel::listLine(*library), "Track Collection - 1 track");

    // The search text is still "one" here, yet both playlist lines give their full counts.
    library->selectPlaylist(0);
    EXPECT_EQ(BrowserPanel::listLine(*library), "Warm-up - 0 tracks  (drag tracks here from the collection)");
    library->selectPlaylist(1);
    EXPECT_EQ(BrowserPanel::listLine(*library), "Peak - 1 track");

    // The file-system root has no name of its own: its path stands in.
    library->setSearchText({});
    // The root folder's count takes in every track below it: 13.
    library->showFolder(juce::File("/"));
    EXPECT_EQ(BrowserPanel::listLine(*library), "/ - 13 tracks");
}

// While running, the counter shows the file in progress, done + 1; once finished it reports done -
// failed as analysed. For example {10, 10, 1, false} gives "Analysed 9 tracks, 1 failed".
TEST(BrowserPanel, AnalysisTextsReportProgressAndTheSummary)
{
    // With running set but done equal to total, the summary form is used; with no files at all,
    // only the not-answering sentence is left, and an idle state with nothing to say gives "".
    const struct
    {
        int done, total, failed;
        bool running;
        const char* name;
        int notAnswering;
        const char* text;
    } cases[] = {
        {2, 10, 1, true, "Intro", 0, "Analysing 3/10 - Intro  (1 failed)"},
        {0, 4, 0, true, "", 0, "Analysing 1/4"},
        {10, 10, 1, false, "x", 0, "Analysed 9 tracks, 1 failed"},
        {1, 1, 0, false, "x", 0, "Analysed 1 track"},
        {3, 3, 3, false, "x", 0, "Analysed 0 tracks, 3 failed"},
        {0, 0, 0, false, "", 0, ""},
        // Files on a share that stopped answering: in the batch, or not yet checked.
        {2, 10, 1, true, "Intro", 2,
         "Analysing 3/10 - Intro  (1 failed)  (2 files not answering, skipped until they answer)"},
        {9, 10, 0, true, "Intro", 1,
         "Analysing 10/10 - Intro  (1 file not answering, skipped until it answers)"},
        {8, 8, 0, true, "x", 20, "Analysed 8 tracks  (20 files not answering, skipped until they answer)"},
        {0, 0, 0, true, "", 6, "6 files are not answering; they are skipped until they answer"},
        {0, 0, 0, true, "", 1, "1 file is not answering; it is skipped until it answers"},
    };

    // Streaming the expected text names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(BrowserPanel::analysisText(c.done, c.total, c.failed, c.running, c.name, c.notAnswering),
                  c.text)
            << c.text;
}

// At the start the hidden Stop button takes no toolbar room: Clear Played sits 2 px right of
// Analyse. The table sorts by title and the tree highlights the collection.
TEST(BrowserPanel, StartsWithTheCollectionLineAndNoProgress)
{
    PanelFixture f;
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");
    EXPECT_FALSE(f.panel->stopButton.isVisible());
    EXPECT_FALSE(f.panel->progressBar.isVisible());
    EXPECT_EQ(f.panel->clearPlayedButton.getX(), f.panel->analyseButton.getRight() + 2);
    EXPECT_EQ(f.panel->trackTable.getHeader().getSortColumnId(), BrowserPanel::kTitleColumn);
    EXPECT_TRUE(f.isTreeHighlighting("Track Collection"));
}

TEST(BrowserPanel, AnalysisProgressShowsStopAndTheBarAndItsTextOutlivesOnlyTheShellsRefresh)
{
    PanelFixture f;
    // An idle call with no counts leaves the list line alone.
    f.panel->setAnalysisProgress(0, 0, 0, false, {});
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");

    // The bar's value is done / total = 2 / 10 = 0.2, while the text counts the file in progress
    // as the third.
    f.panel->setAnalysisProgress(2, 10, 1, true, "Intro");
    EXPECT_EQ(f.status(), "Analysing 3/10 - Intro  (1 failed)");
    EXPECT_TRUE(f.panel->stopButton.isVisible());
    EXPECT_TRUE(f.panel->progressBar.isVisible());
    EXPECT_DOUBLE_EQ(f.panel->analysisProgress, 0.2);
    // Once Stop is visible, Clear Played moves to 2 px right of it.
    EXPECT_EQ(f.panel->clearPlayedButton.getX(), f.panel->stopButton.getRight() + 2);
    // The status line drops below the visible bar: 1 px past its bottom plus a 3 px gap.
    EXPECT_EQ(f.panel->statusLabel.getY(), f.panel->progressBar.getBottom() + 1 + 3);

    // The shell refreshes the library after every eighth file and at the end of the batch.
    f.library->refresh();
    EXPECT_EQ(f.status(), "Analysing 3/10 - Intro  (1 failed)");

    // The finished summary also survives the refresh that ends the batch.
    f.panel->setAnalysisProgress(10, 10, 1, false, {});
    f.library->refresh();
    EXPECT_EQ(f.status(), "Analysed 9 tracks, 1 failed");
    EXPECT_FALSE(f.panel->stopButton.isVisible());
    EXPECT_FALSE(f.panel->progressBar.isVisible());

    // Any later list change writes the list line again, also while the summary still shows.
    f.library->markPlayed(juce::File("/music/House/one.mp3"));
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");
    // A text set from outside is replaced by the next refresh as well.
    f.panel->statusLabel.setText("Recording to x.wav", juce::dontSendNotification);
    f.library->refresh();
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");

    // And the user's own list choice always does.
    f.panel->setAnalysisProgress(3, 3, 0, false, {});
    // Pressing All replaces a summary that is still showing, with no library change in between.
    f.panel->allButton.onClick();
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");
}

// Typing "t" leaves Three and Two in title order, and the search text is stored in the library.
// The status line still counts all three tracks.
TEST(BrowserPanel, SearchNarrowsTheTableButLeavesTheCount)
{
    PanelFixture f;
    f.type("t");
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"Three", "Two"}));
    EXPECT_EQ(f.panel->trackTable.getNumRows(), 2);
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");
    EXPECT_EQ(f.library->searchText, "t");
}

// With no callback assigned, each button's click is a no-op. Once assigned, each button calls only
// its own callback, once and in the order clicked.
TEST(BrowserPanel, ToolbarButtonsCallTheShellOnlyWhenItListens)
{
    PanelFixture f;
    juce::Array<juce::TextButton*> buttons{&f.panel->analyseButton,    &f.panel->stopButton,
                                           &f.panel->audioButton,      &f.panel->midiButton,
                                           &f.panel->fullScreenButton, &f.panel->recordButton};
    for (auto* b : buttons)
        b->onClick(); // nothing set: nothing happens

    juce::StringArray calls;
    f.panel->onAnalyseLibrary = [&] { calls.add("analyse"); };
    f.panel->onCancelAnalysis = [&] { calls.add("cancel"); };
    f.panel->onAudioSettings = [&] { calls.add("audio"); };
    f.panel->onMidiSetup = [&] { calls.add("midi"); };
    f.panel->onToggleFullScreen = [&] { calls.add("full"); };
    f.panel->onToggleRecording = [&] { calls.add("record"); };
    for (auto* b : buttons)
        b->onClick();

    EXPECT_EQ(calls, juce::StringArray({"analyse", "cancel", "audio", "midi", "full", "record"}));
    // The Record button's text carries its own fixed colour.
    EXPECT_EQ(f.panel->recordButton.findColour(juce::TextButton::textColourOnId), juce::Colour(0xffff4d4d));
}

// Clearing resets lastPlayed to 0 and writes its own message over the list line.
TEST(BrowserPanel, ClearPlayedDropsTheMarksAndSaysSo)
{
    PanelFixture f;
    f.library->markPlayed(f.library->getTracks().getReference(0).file);
    f.panel->clearPlayedButton.onClick();
    EXPECT_EQ(f.library->getTracks().getReference(0).lastPlayed, 0);
    EXPECT_EQ(f.status(), "Played markers cleared");
}

// After a folder is shown, no tree item is selected. All brings back the whole collection, sorted
// by title, and the tree's "Track Collection" item.
TEST(BrowserPanel, AllShowsTheCollectionAndTheTreeFollows)
{
    PanelFixture f;
    f.library->showFolder(juce::File("/music/House"));
    EXPECT_EQ(f.status(), "House - 2 tracks");
    EXPECT_TRUE(f.isTreeHighlighting({})) << "no tree item stands for a chosen folder";

    f.panel->allButton.onClick();
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"One", "Three", "Two"}));
    EXPECT_EQ(f.status(), "Track Collection - 3 tracks");
    EXPECT_TRUE(f.isTreeHighlighting("Track Collection"));
}

// The playlist stores Three before One, the reverse of title order, so its own order is visible in
// the rows.
TEST(BrowserPanel, ShowingAPlaylistSortsByItsOwnOrder)
{
    PanelFixture f;
    f.library->createPlaylist("Set");
    f.library->addToPlaylist(0, files({"/music/Techno/three.mp3", "/music/House/one.mp3"}));
    // The tree is rebuilt so that the new playlist appears in it.
    f.panel->libraryTree.rebuildRoot();
    // Sorting by artist first shows that choosing the playlist replaces any earlier sort.
    f.sortBy(BrowserPanel::kArtistColumn, false);

    // The root's second child holds the playlists, and its first child is "Set", as the highlight
    // check below confirms.
    auto* item = f.panel->libraryTree.treeView.getRootItem()->getSubItem(1)->getSubItem(0);
    item->setSelected(true, true);
    // The selection is acted on through the message loop, so the test lets it run before checking.
    f.settle();

    // A playlist is shown sorted forwards by the number column, that is, in the playlist's stored
    // order.
    EXPECT_EQ(f.panel->trackTable.getHeader().getSortColumnId(), BrowserPanel::kNumberColumn);
    EXPECT_TRUE(f.panel->trackTable.getHeader().isSortedForwards());
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"Three", "One"}));
    EXPECT_EQ(f.status(), "Set - 2 tracks");
    EXPECT_TRUE(f.isTreeHighlighting("Set"));
}

// The folder dialog's choice lies on a share that stops answering: the panel hands it on at once,
// and the folder is scanned and shown once the share answers; a choice that is no folder, or none
// at all, changes nothing.
TEST(BrowserPanel, AChosenFolderOnAShareThatStopsAnsweringIsShownOnceItAnswers)
{
    PanelFixture f;
    // The share is a folder under the fixture's temp directory whose file calls the control can
    // make hang.
    StuckShareControl share(f.temp.getChildFile("share"));
    const auto crate = share.folder().getChildFile("Crate");
    ASSERT_TRUE(crate.getChildFile("Deep").createDirectory());
    ASSERT_TRUE(crate.getChildFile("one.wav").create());
    ASSERT_TRUE(crate.getChildFile("Deep/two.wav").create());
    bool scanned = false;
    // The flag records that a scan's result has been merged into the library.
    f.library->onScanFinished = [&](const juce::File&, const juce::Array<juce::File>&) { scanned = true; };

    share.stick();
    {
        // hadToRelease() being true means the message thread blocked on the stuck share.
        StuckShareGuard guard(share);
        f.panel->handleChosenFolder(crate.getChildFile("one.wav"));
        f.panel->handleChosenFolder({});
        // Only this call names a real folder; the plain file before it and the empty choice are
        // both passed on without effect.
        f.panel->handleChosenFolder(crate); // the latest choice, so shown once merged
        // Waits until the folder's scan has reached the stuck share and hangs there.
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
        // Searching still works while the scan hangs, showing that the panel stays responsive.
        f.type("one");
        EXPECT_EQ(f.rowTitles(), juce::StringArray({"One"})) << "the panel answers meanwhile";
        f.type({});
    }

    share.release();
    // Once released, the scan finishes and its result arrives on the message thread.
    ASSERT_TRUE(pumpMessagesUntil([&] { return scanned; }));
    EXPECT_EQ(f.library->folder, crate);
    // A chosen folder is shown recursively, so Deep/two.wav counts along with one.wav: two tracks.
    EXPECT_TRUE(f.library->folderRecursive);
    EXPECT_EQ(f.library->getView().size(), 2);
    EXPECT_EQ(f.status(), "Crate - 2 tracks");

    // The plain file and the cancelled dialog scan nothing: one merge came, no more.
    scanned = false;
    // A later, non-recursive scan of the temp folder becomes the shown folder. No result left over
    // from the earlier choices overrides it.
    f.library->scanFolder(f.temp.getFolder(), false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return scanned; }));
    EXPECT_EQ(f.library->folder, f.temp.getFolder());
}

TEST(BrowserPanel, ToolbarSlotsShrinkFromTheRightOnANarrowPanel)
{
    PanelFixture f;
    f.panel->setSize(1300, 258);
    // Each control sits in a slot inside the 8 px margin and is inset 1 px within it: the Browse
    // slot starts at 8, so the button sits at 9.
    EXPECT_EQ(f.panel->browseButton.getBounds(), juce::Rectangle<int>(9, 9, 84, 24));
    // Record's 92 px slot ends at the right margin, and the button is 2 px narrower than its slot.
    EXPECT_EQ(f.panel->recordButton.getBounds(), juce::Rectangle<int>(1300 - 8 - 92 + 1, 9, 90, 24));
    EXPECT_EQ(f.panel->searchBox.getWidth(), 218);
    // The tree is 150 px wide below the toolbar area. The table starts 4 px to its right, at 162,
    // and both stop 8 px above the bottom.
    EXPECT_EQ(f.panel->libraryTree.getBounds(), juce::Rectangle<int>(8, 56, 150, 258 - 8 - 56));
    EXPECT_EQ(f.panel->trackTable.getBounds(), juce::Rectangle<int>(162, 56, 1300 - 8 - 162, 258 - 8 - 56));

    // At the smallest window width only the search box gives up room: 218 px shrinks to 182.
    f.panel->setSize(980, 174);
    EXPECT_EQ(f.panel->searchBox.getWidth(), 182);

    // 600 pixels: the left slots take 426 of 584, Record fits, Full Screen gets the last 66 and
    // MIDI..., Audio... and the search box get nothing.
    f.panel->setSize(600, 174);
    // 600 - 16 leaves 584 px, minus 426 for the left slots leaves 158: Record's 92 px slot and 66
    // px for Full Screen, whose button gets 66 - 2 = 64.
    EXPECT_EQ(f.panel->recordButton.getWidth(), 90);
    EXPECT_EQ(f.panel->fullScreenButton.getWidth(), 64);
    EXPECT_EQ(f.panel->midiButton.getWidth(), 0);
    EXPECT_EQ(f.panel->audioButton.getWidth(), 0);
    EXPECT_EQ(f.panel->searchBox.getWidth(), 0);
}
