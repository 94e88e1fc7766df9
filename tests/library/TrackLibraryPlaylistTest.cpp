/*
 * Tests the playlist side of TrackLibrary: creating, renaming, selecting and deleting playlists,
 * adding and removing entries, and moving a block of entries to a drop point. Two helpers let each
 * case be written as letters: entries turns "ABC" into the files /m/A.wav, /m/B.wav, /m/C.wav, and
 * names turns a playlist back into "ABC". Each test builds its own library from LibraryFixture.
 * onChanged counters check which calls notify: selecting and deleting do, and edits notify only
 * when they touch the playlist that is shown.
 */
#include "LibraryTestSupport.h"

#include <vector>

using namespace mv;
using namespace mv::test;

namespace
{
// Joins the base names with no separator, so the check reads as one string; this stays unambiguous
// only because every name in these tests is a single letter.
juce::String names(const juce::Array<juce::File>& list)
{
    juce::StringArray result;
    for (const auto& f : list)
        result.add(f.getFileNameWithoutExtension());
    return result.joinIntoString("");
}

// One file per character, in order and with repeats kept: "ABA" gives A, B, A. This is how the
// tests feed duplicates to the library. An empty string gives an empty array.
juce::Array<juce::File> entries(const char* letters)
{
    juce::Array<juce::File> result;
    for (auto* p = letters; *p != 0; ++p)
        result.add(juce::File("/m/" + juce::String::charToString(*p) + ".wav"));
    return result;
}
} // namespace

// Indices returned by createPlaylist are positions in getPlaylists(). The expected four
// notifications fit one for the selection and one for each deletion that finds a playlist.
TEST(TrackLibraryPlaylists, CreateRenameAndDelete)
{
    LibraryFixture fixture;
    auto library = fixture.make();
    int changes = 0;
    library->onChanged = [&] { ++changes; };

    // An empty name is replaced by the default name, and nothing is selected until selectPlaylist
    // is called.
    EXPECT_EQ(library->createPlaylist({}), 0);
    EXPECT_EQ(library->createPlaylist("Peak"), 1);
    EXPECT_EQ(library->createPlaylist("Close"), 2);
    EXPECT_EQ(library->getPlaylists()[0].name, "New Playlist");
    EXPECT_EQ(library->selectedPlaylist, -1);

    // An empty name and an index past the end are ignored. A name with spaces is stored untrimmed.
    // None of the three renames notifies.
    library->renamePlaylist(1, {});
    library->renamePlaylist(7, "Nope");
    library->renamePlaylist(1, " Peak time ");
    EXPECT_EQ(library->getPlaylists()[1].name, " Peak time ");
    EXPECT_EQ(changes, 0);

    library->selectPlaylist(1);
    EXPECT_EQ(changes, 1);

    library->deletePlaylist(2); // after the selected one
    EXPECT_EQ(library->selectedPlaylist, 1);
    library->deletePlaylist(0); // before it: same playlist, new index
    EXPECT_EQ(library->selectedPlaylist, 0);
    EXPECT_EQ(library->getPlaylists()[0].name, " Peak time ");
    // Only one playlist is left at this point, so index 3 is out of range and nothing is removed.
    library->deletePlaylist(3);
    EXPECT_EQ(library->getPlaylists().size(), 1);
    // Deleting the selected playlist clears the selection back to -1.
    library->deletePlaylist(0);
    EXPECT_EQ(library->selectedPlaylist, -1);
    EXPECT_TRUE(library->getPlaylists().isEmpty());
    EXPECT_EQ(changes, 4);
}

TEST(TrackLibraryPlaylists, AddAndRemoveSkipKnownEntriesAndNotifyOnlyWhenShown)
{
    LibraryFixture fixture;
    auto library = fixture.make();
    int changes = 0;
    library->onChanged = [&] { ++changes; };
    library->createPlaylist("Shown");
    library->createPlaylist("Hidden");
    library->selectPlaylist(0);
    // Reset so the notification from selectPlaylist does not count toward the totals below.
    changes = 0;

    // Files already listed are skipped, even inside the same call: "ABA" adds A and B, then "CB"
    // adds only C.
    library->addToPlaylist(0, entries("ABA"));
    library->addToPlaylist(0, entries("CB"));
    EXPECT_EQ(names(library->getPlaylists()[0].files), "ABC");
    EXPECT_EQ(changes, 2);

    // Names differing only in case are other files on a case-sensitive system.
    library->addToPlaylist(0, files({"/m/a.wav"}));
    EXPECT_EQ(names(library->getPlaylists()[0].files), "ABCa");

    // The lowercase add above brought the count to 3; this add goes to the unshown playlist 1, so
    // it does not raise it.
    library->addToPlaylist(1, entries("D"));
    EXPECT_EQ(changes, 3);

    // Z is not in the playlist and is ignored; removing B alone is enough to notify.
    library->removeFromPlaylist(0, entries("BZ"));
    EXPECT_EQ(names(library->getPlaylists()[0].files), "ACa");
    EXPECT_EQ(changes, 4);

    // Indices out of range on either side change nothing and notify nothing.
    library->addToPlaylist(9, entries("E"));
    library->removeFromPlaylist(-1, entries("A"));
    EXPECT_EQ(changes, 4);

    // Every entry of a file that library.xml lists twice goes.
    LibraryFixture otherFixture;
    // makeWithPlaylist starts from a playlist holding the entries exactly as given, duplicates
    // included, which addToPlaylist itself would never produce.
    auto listedTwice = otherFixture.makeWithPlaylist(entries("ABCB"));
    listedTwice->removeFromPlaylist(0, entries("B"));
    EXPECT_EQ(names(listedTwice->getPlaylists()[0].files), "AC");
}

TEST(TrackLibraryPlaylists, InsertMovesABlockToTheDropPoint)
{
    struct Case
    {
        const char* before;
        const char* moved;
        int position;
        const char* after;
    };
    // The position is a gap in the list as it stood before the move. For ABCD, position 3 lies in
    // front of D, so A and B come out and go back in front of D, giving CABD. Position 99 lands at
    // the end and -5 at the start. A repeated file in the block ("AA") is placed once.
    const std::vector<Case> cases{
        {"ABCD", "AB", 3, "CABD"},
        {"ABCD", "AB", 0, "ABCD"},
        {"ABCD", "AB", 99, "CDAB"},
        {"ABCD", "AB", -5, "ABCD"},
        {"ABCD", "DA", 2, "BDAC"}, // the block keeps the caller's order
        {"ABCD", "C", 1, "ACBD"},
        {"ABCD", "EC", 1, "AECBD"}, // a file not yet listed is inserted
        {"ABCD", "", 1, "ABCD"},
        {"ABCD", "AA", 4, "BCDA"},
        // A file listed twice moves with both of its entries; none is lost.
        {"ABAC", "A", 4, "BCAA"},
        {"ABAC", "A", 0, "AABC"},
        {"ABCA", "A", 2, "BAAC"},
        {"BAAC", "CA", 1, "BCAA"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.before) + " move " + c.moved + " to " + juce::String(c.position));
        LibraryFixture fixture;
        // Each case gets a fresh library, because the move changes the playlist in place.
        auto library = fixture.makeWithPlaylist(entries(c.before));

        library->insertIntoPlaylist(0, entries(c.moved), c.position);
        EXPECT_EQ(names(library->getPlaylists()[0].files), c.after);
    }
}

TEST(TrackLibraryPlaylists, InsertRefreshesOnlyTheShownPlaylist)
{
    LibraryFixture fixture;
    auto library = fixture.make();
    library->addTrack(makeTrack("/m/A.wav", "A"));
    library->addTrack(makeTrack("/m/B.wav", "B"));
    library->createPlaylist("P");
    library->createPlaylist("Q");
    library->addToPlaylist(0, entries("AB"));
    library->addToPlaylist(1, entries("AB"));
    library->selectPlaylist(0);
    // A sort is set so the check on row 0 below also covers how the view is ordered after the
    // insert.
    library->setSort(1, true);

    int changes = 0;
    library->onChanged = [&] { ++changes; };

    // Moving entries in playlist 1 while playlist 0 is shown must not notify. The same move in
    // playlist 0 notifies once, and the view is rebuilt so that row 0 holds B.
    library->insertIntoPlaylist(1, entries("B"), 0);
    EXPECT_EQ(changes, 0);
    library->insertIntoPlaylist(0, entries("B"), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(library->getTrackAtRow(0)->title, "B");
}
