// The track table's behaviour: the selection follows tracks through sorts, searches and
// refreshes; loading, grid locks, the drag description, reordering the shown playlist by dropping
// rows and pruning it with Delete.

#include "BrowserTestSupport.h"
#include "support/ComponentInput.h"

using namespace mv;
using namespace mv::test;

namespace
{
struct TableFixture : BrowserFixture
{
    // Tracks must be added before open(), which rebuilds the library's view and only then builds
    // the panel on it.
    TableFixture()
    {
        // Collection order D, B, A, C; titles sort A, B, C, D; BPMs sort C, A, D, B.
        add("/m/d.mp3", "Delta", "Zed", 124.0);
        add("/m/b.mp3", "Bravo", "Yan", 128.0);
        add("/m/a.mp3", "Alpha", "Xu", 122.0);
        add("/m/c.mp3", "Charlie", "Wim", 120.0);
        open();
    }

    // The description is a non-void var only while rows are selected, and the source is the track
    // table itself. The drop tests show that a drag from any other component, or from none, is
    // refused. The position is in panel coordinates.
    juce::DragAndDropTarget::SourceDetails dragFromTable(juce::Point<int> positionInPanel)
    {
        return {panel->trackTable.getSelectedRows().size() > 0 ? juce::var("x") : juce::var(),
                &panel->trackTable, positionInPanel};
    }

    // A point in the panel over the upper or lower half of a row of the table.
    juce::Point<int> overRow(int row, bool upperHalf) const
    {
        // The row's rectangle is relative to the table, so adding the table's position turns it
        // into panel coordinates. A point 3 pixels below the row's top stands for its upper half
        // and 17 pixels for its lower half.
        const auto cell = panel->trackTable.getRowPosition(row, true);
        return panel->trackTable.getPosition() +
               juce::Point<int>(cell.getCentreX(), cell.getY() + (upperHalf ? 3 : 17));
    }

    juce::StringArray playlistTitles(int index) const
    {
        juce::StringArray titles;
        // This reads the stored playlist rather than the table's rows, so it shows the order a
        // drop or a delete left behind. Each entry is expected to have a record.
        for (const auto& file : library->getPlaylists().getReference(index).files)
            titles.add(library->findTrack(file)->title);
        return titles;
    }

    void showPlaylistOfAll()
    {
        // This is the fixture's only playlist, so the tests reach it as index 0. It holds all four
        // tracks in title order: Alpha, Bravo, Charlie, Delta.
        const auto p = library->createPlaylist("Set");
        library->addToPlaylist(p, files({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}));
        library->selectPlaylist(p);
        // The library's selection alone does not change the table; the panel has to be told, and
        // settle() lets the table catch up.
        panel->treeSelectionChanged();
        settle();
    }
};
} // namespace

TEST(BrowserTable, SelectionFollowsTracksThroughSortSearchAndRefresh)
{
    TableFixture f;
    ASSERT_EQ(f.rowTitles(), juce::StringArray({"Alpha", "Bravo", "Charlie", "Delta"}));
    f.selectRows({1, 3}); // Bravo, Delta

    // Ascending BPM gives Charlie 120, Alpha 122, Delta 124, Bravo 128. The selection stays on the
    // same files, now rows 2 and 3, and selectedTitles() lists them in row order.
    f.sortBy(BrowserPanel::kBpmColumn, true);
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"Charlie", "Alpha", "Delta", "Bravo"}));
    EXPECT_EQ(f.selectedTitles(), juce::StringArray({"Delta", "Bravo"}));

    f.type("a"); // every title has an a; Delta drops out below
    EXPECT_EQ(f.selectedTitles(), juce::StringArray({"Delta", "Bravo"}));
    // setText replaces the box's text, so the filter is "ra", not "ara". Only Bravo contains it,
    // and the selection shrinks to the one track still shown.
    f.type("ra");
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"Bravo"}));
    EXPECT_EQ(f.selectedTitles(), juce::StringArray({"Bravo"}));
    f.type({});

    // A new record (as after a load or a scan merge) shifts every row below it.
    f.library->updateTrack(juce::File("/m/aa.mp3"), 100.0, 0.0, {}, true);
    EXPECT_EQ(f.rowTitles()[0], "aa");
    EXPECT_EQ(f.selectedTitles(), juce::StringArray({"Bravo"}));

    // What the user chose is what Load A loads.
    juce::File loaded;
    int loadedDeck = -1;
    f.panel->onLoadToDeck = [&](const juce::File& file, int deck)
    {
        loaded = file;
        loadedDeck = deck;
    };
    // Deck B is reported as deck 1.
    f.panel->loadBButton.onClick();
    EXPECT_EQ(loaded, juce::File("/m/b.mp3"));
    EXPECT_EQ(loadedDeck, 1);
}

TEST(BrowserTable, LoadingTakesTheFirstSelectedRowOrNothing)
{
    TableFixture f;
    juce::Array<std::pair<juce::File, int>> loads;
    f.panel->onLoadToDeck = [&](const juce::File& file, int deck) { loads.add({file, deck}); };

    f.panel->loadSelectedInto(0); // nothing selected
    // A double-click on the lock column loads nothing, and neither does one on row 9, which is
    // past the four rows.
    f.panel->cellDoubleClicked(2, BrowserPanel::kLockColumn,
                               mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    f.panel->cellDoubleClicked(9, BrowserPanel::kTitleColumn,
                               mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    EXPECT_TRUE(loads.isEmpty());

    // Row 2 in title order is Charlie, so this double-click loads /m/c.mp3.
    f.panel->cellDoubleClicked(2, BrowserPanel::kArtistColumn,
                               mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    // The rows are listed as 3 then 1, but the load takes the lowest selected row, Bravo, rather
    // than the first one named.
    f.selectRows({3, 1});
    f.panel->loadAButton.onClick();

    ASSERT_EQ(loads.size(), 2);
    EXPECT_EQ(loads[0].first, juce::File("/m/c.mp3"));
    EXPECT_EQ(loads[0].second, 0); // a double-click loads deck A
    EXPECT_EQ(loads[1].first, juce::File("/m/b.mp3"));
    EXPECT_EQ(loads[1].second, 0);
}

TEST(BrowserTable, LockColumnTogglesTheGridLockAndSaysSo)
{
    TableFixture f;
    juce::Array<std::pair<juce::File, bool>> reports;
    f.panel->onGridLockChanged = [&](const juce::File& file, bool locked) { reports.add({file, locked}); };

    // Only the lock column toggles the lock; a click on the title column of the same row changes
    // nothing.
    f.panel->cellClicked(0, BrowserPanel::kTitleColumn, mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    EXPECT_TRUE(reports.isEmpty());

    f.panel->cellClicked(0, BrowserPanel::kLockColumn, mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    EXPECT_TRUE(f.library->isGridLocked(juce::File("/m/a.mp3")));
    EXPECT_EQ(f.panel->statusLabel.getText(), "Grid locked: this track will not be re-analysed");

    f.panel->cellClicked(0, BrowserPanel::kLockColumn, mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {}));
    EXPECT_FALSE(f.library->isGridLocked(juce::File("/m/a.mp3")));
    EXPECT_EQ(f.panel->statusLabel.getText(), "Grid unlocked");

    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].second);
    EXPECT_FALSE(reports[1].second);
    EXPECT_EQ(reports[1].first, juce::File("/m/a.mp3"));

    // Row 7 has no record, so nothing is toggled and nothing is reported.
    f.panel->cellClicked(7, BrowserPanel::kLockColumn,
                         mouseEventAt(f.panel->trackTable, 0.0f, 0.0f, {})); // no record
    EXPECT_EQ(reports.size(), 2);
}

TEST(BrowserTable, DragCarriesTheLowestSelectedRowWhileDropsTakeEveryRow)
{
    TableFixture f;
    EXPECT_TRUE(f.panel->getDragSourceDescription({}).isVoid());

    f.selectRows({3, 1, 2});
    const auto description = f.panel->getDragSourceDescription(f.panel->trackTable.getSelectedRows());
    // Of rows 1, 2 and 3 the description carries only row 1's path. getSelectedFiles() and the
    // tree's dragged files carry all three, in row order.
    EXPECT_EQ(description.toString(), "/m/b.mp3");

    EXPECT_EQ(f.panel->getSelectedFiles(), files({"/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}));
    ASSERT_TRUE(f.panel->libraryTree.getDraggedFiles);
    EXPECT_EQ(f.panel->libraryTree.getDraggedFiles(), files({"/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}));
}

TEST(BrowserTable, DroppingRowsReordersTheShownPlaylist)
{
    TableFixture f;
    f.showPlaylistOfAll();
    ASSERT_EQ(f.rowTitles(), juce::StringArray({"Alpha", "Bravo", "Charlie", "Delta"}));
    ASSERT_TRUE(f.panel->isInterestedInDragSource(f.dragFromTable(f.overRow(0, true))));

    struct Case
    {
        const char* name;
        int overRow;
        bool upperHalf;
        juce::StringArray expected;
    };
    // The cases run on one playlist, each starting from the order the one before it left. In the
    // first, Alpha and Bravo leave A B C D as C D, and the gap below row 2 (Charlie) lies before
    // Delta, giving C A B D. In the second, moving A and B below Delta gives C D A B. In the
    // third, moving them above row 0 restores A B C D.
    const Case cases[] = {
        {"below row 2 lands before Delta", 2, false, {"Charlie", "Alpha", "Bravo", "Delta"}},
        {"below the last row appends", 3, false, {"Charlie", "Delta", "Alpha", "Bravo"}},
        {"above the first row goes first", 0, true, {"Alpha", "Bravo", "Charlie", "Delta"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rows are looked up by title because every case leaves the tracks on different rows.
        f.selectRows({f.rowOf("Alpha"), f.rowOf("Bravo")});

        const auto details = f.dragFromTable(f.overRow(c.overRow, c.upperHalf));
        f.panel->itemDragEnter(details);
        // Entering the table shows a drop line, and the drop must clear it again.
        EXPECT_GE(f.panel->dropIndicatorRow, 0);
        f.panel->itemDropped(details);

        EXPECT_EQ(f.panel->dropIndicatorRow, -1);
        EXPECT_EQ(f.playlistTitles(0), c.expected);
        EXPECT_EQ(f.rowTitles(), c.expected);
        EXPECT_EQ(f.selectedTitles(),
                  juce::StringArray({"Alpha", "Bravo"})); // the moved tracks stay selected
    }

    // Sorted by "#" descending the drop still lands before the entry the row shows.
    f.sortBy(BrowserPanel::kNumberColumn, false);
    ASSERT_EQ(f.rowTitles(), juce::StringArray({"Delta", "Charlie", "Bravo", "Alpha"}));
    f.selectRows({f.rowOf("Alpha")});
    f.panel->itemDropped(f.dragFromTable(f.overRow(0, false))); // the gap above Charlie's row
    EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Bravo", "Alpha", "Charlie", "Delta"}));
}

// Rows released anywhere but over the rows (the toolbar, the search box, the status line, the
// header) stay where they were, and no drop line shows while the drag hovers there.
TEST(BrowserTable, RowsDroppedOutsideTheRowsStayWhereTheyWere)
{
    TableFixture f;
    f.showPlaylistOfAll();
    const auto& table = f.panel->trackTable;
    const auto centreOf = [&](const juce::Component& c)
    { return f.panel->getLocalPoint(&c, c.getLocalBounds().getCentre()); };
    const auto header =
        f.panel->getLocalPoint(&table.getHeader(), table.getHeader().getLocalBounds().getCentre());

    const std::pair<const char*, juce::Point<int>> places[] = {
        {"search box", centreOf(f.panel->searchBox)},
        {"status line", centreOf(f.panel->statusLabel)},
        {"Analyse button", centreOf(f.panel->analyseButton)},
        {"table header", header},
    };

    for (const auto& [name, position] : places)
    {
        SCOPED_TRACE(name);
        f.selectRows({f.rowOf("Charlie"), f.rowOf("Delta")});
        const auto details = f.dragFromTable(position);
        ASSERT_TRUE(f.panel->isInterestedInDragSource(details));

        // Moving over row 1 first puts a drop line up, so the next check shows that hovering
        // outside the rows takes it down.
        f.panel->itemDragMove(f.dragFromTable(f.overRow(1, true)));
        ASSERT_EQ(f.panel->dropIndicatorRow, 1);
        f.panel->itemDragMove(details);
        EXPECT_EQ(f.panel->dropIndicatorRow, -1);

        f.panel->itemDropped(details);
        EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Alpha", "Bravo", "Charlie", "Delta"}));
    }
}

TEST(BrowserTable, DropsAreRefusedUnlessThePlaylistShowsInItsOwnOrder)
{
    TableFixture f;
    f.selectRows({0});
    // The collection is not a playlist, so no drop is offered.
    EXPECT_FALSE(f.panel->isInterestedInDragSource(f.dragFromTable(f.overRow(0, true))))
        << "collection shown";

    f.showPlaylistOfAll();
    f.selectRows({0});
    juce::Label elsewhere;
    EXPECT_FALSE(f.panel->isInterestedInDragSource({"/m/a.mp3", &elsewhere, {}}));
    EXPECT_FALSE(f.panel->isInterestedInDragSource({"/m/a.mp3", nullptr, {}}));

    // Sorted by title, the rows match the playlist's order exactly, yet the sort alone makes the
    // panel refuse the drop. Calling itemDropped regardless leaves the playlist as it was.
    f.sortBy(BrowserPanel::kTitleColumn, true);
    EXPECT_FALSE(f.panel->isInterestedInDragSource(f.dragFromTable(f.overRow(0, true))));
    f.panel->itemDropped(f.dragFromTable(f.overRow(3, false)));
    EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Alpha", "Bravo", "Charlie", "Delta"}));
}

TEST(BrowserTable, InsertionRowIsTheNearestGapAndZeroBesideTheTable)
{
    TableFixture f;
    // The upper half of row 1 gives the gap before it, 1, and the lower half gives the gap after
    // it, 2.
    EXPECT_EQ(f.panel->insertionRowFor(f.overRow(1, true)), 1);
    EXPECT_EQ(f.panel->insertionRowFor(f.overRow(1, false)), 2);
    // Anywhere below the last row gives the row count, 4, which appends.
    EXPECT_EQ(f.panel->insertionRowFor(f.overRow(3, false) + juce::Point<int>(0, 200)), 4);
    // A point 2 pixels left of the table gives 0, whatever its height.
    EXPECT_EQ(f.panel->insertionRowFor({f.panel->trackTable.getX() - 2, f.overRow(3, false).y}), 0);
}

TEST(BrowserTable, DeleteRemovesSelectedRowsFromTheShownPlaylistOnly)
{
    TableFixture f;
    const juce::KeyPress deleteKey(juce::KeyPress::deleteKey);

    f.selectRows({0});
    // In the collection Delete is not consumed, and all four records remain.
    EXPECT_FALSE(f.panel->keyPressed(deleteKey)) << "the collection is never pruned";
    EXPECT_EQ(f.library->getTracks().size(), 4);

    f.showPlaylistOfAll();
    f.panel->trackTable.deselectAllRows();
    // With nothing selected Delete is still consumed but removes nothing. Backspace is never
    // consumed.
    EXPECT_TRUE(f.panel->keyPressed(deleteKey));
    EXPECT_EQ(f.playlistTitles(0).size(), 4);
    EXPECT_FALSE(f.panel->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));

    // Rows 0 and 2 are Alpha and Charlie.
    f.selectRows({0, 2});
    EXPECT_TRUE(f.panel->keyPressed(deleteKey));
    EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Bravo", "Delta"}));
    EXPECT_EQ(f.rowTitles(), juce::StringArray({"Bravo", "Delta"}));
    EXPECT_EQ(f.panel->statusLabel.getText(), "Set - 2 tracks");

    // Through the window, with the keyboard focus in the table (which takes the key before the
    // panel does): Backspace leaves the rows alone, Delete prunes them.
    f.panel->addToDesktop(0);
    f.panel->trackTable.grabKeyboardFocus();
    // Focus arrives through the message loop, so this waits up to 5000 ms for it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return f.panel->trackTable.hasKeyboardFocus(true); }, 5000));
    f.selectRows({0});
    f.panel->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Bravo", "Delta"}));
    f.panel->getPeer()->handleKeyPress(deleteKey);
    // Delete removes Bravo, row 0, from the playlist only; the collection keeps all four records.
    EXPECT_EQ(f.playlistTitles(0), juce::StringArray({"Delta"}));
    EXPECT_EQ(f.library->getTracks().size(), 4);
    f.panel->removeFromDesktop();
}
