/*
 * Exercises how TrackLibrary builds its view from the active filter and the chosen sort column and
 * direction. The view is a list of collection indices that getTrackAtRow maps back to records. The
 * filter is the search text, a folder or a selected playlist. Each test builds a ViewFixture, adds
 * records through addTrack or updateTrack, changes one filter or sort setting, then compares the
 * resulting titles or indices. Because the fixture counts onChanged calls, the tests also pin down
 * which calls notify and which rebuild quietly; further cases cover the key rank, played marks and
 * single-record setters.
 */
#include "LibraryTestSupport.h"

#include <vector>

using namespace mv;
using namespace mv::test;

namespace
{
// Reads the view row by row through getTrackAtRow, so the result shows both which records the view
// holds and their order; every row below size() is dereferenced.
juce::StringArray viewTitles(TrackLibrary& library)
{
    juce::StringArray titles;
    for (int row = 0; row < library.getView().size(); ++row)
        titles.add(library.getTrackAtRow(row)->title);
    return titles;
}

struct ViewFixture : LibraryFixture
{
    // Member initialisers run after the LibraryFixture base is constructed, so make() can rely on
    // the base; the library dies with the fixture, which keeps the captured this valid for the
    // hook.
    std::unique_ptr<TrackLibrary> library = make();
    // Counts onChanged calls; tests compare it to assert which operations notify and which do not.
    int changes = 0;

    ViewFixture()
    {
        library->onChanged = [this] { ++changes; };
    }

    void add(const TrackLibrary::Track& t) { library->addTrack(t); }
};
} // namespace

TEST(TrackLibraryView, EmptyCollectionGivesAnEmptyViewInEveryMode)
{
    ViewFixture f;
    f.library->createPlaylist("P");

    // Each sort column is combined with an active search, a folder filter and then a selected
    // empty playlist, and no combination may find rows in an empty collection.
    for (int column : {1, 3, 4, 5, 6, 7})
    {
        f.library->setSort(column, false);
        f.library->setSearchText("x");
        f.library->showFolder(juce::File("/m"));
        EXPECT_TRUE(f.library->getView().isEmpty());
        f.library->selectPlaylist(0);
        EXPECT_TRUE(f.library->getView().isEmpty());
        // Row 0 of an empty view and a negative row both return null instead of reading outside
        // the view.
        EXPECT_EQ(f.library->getTrackAtRow(0), nullptr);
        EXPECT_EQ(f.library->getTrackAtRow(-1), nullptr);
    }
}

TEST(TrackLibraryView, SearchLooksInTitleArtistAndFileNameIgnoringCase)
{
    ViewFixture f;
    f.add(makeTrack("/m/techno/one.mp3", "Night Drive", "Kid A"));
    f.add(makeTrack("/m/house/two.WAV", "Morning", "Night Owls"));
    f.add(makeTrack("/m/nightlife/three.flac", "Three", "Other"));
    f.add(makeTrack("/m/house/nightcall.ogg", "Four", "Other"));

    struct Case
    {
        const char* search;
        juce::StringArray titles;
    };
    // Title, artist and file name are matched one field at a time, never as a joined string, and
    // the folder part of the path is not searched; an all-space search trims to empty and shows
    // every record.
    const std::vector<Case> cases{
        {"night", {"Night Drive", "Morning", "Four"}}, // not the folder name of Three
        {"  NIGHT\t", {"Night Drive", "Morning", "Four"}},
        {"MP3", {"Night Drive"}},
        {".wav", {"Morning"}},
        {"   ", {"Night Drive", "Morning", "Three", "Four"}},
        {"kid a", {"Night Drive"}},
        {"nothing like it", {}},
        {"drivekid", {}},   // never across the title's end into the artist
        {"otherthree", {}}, // nor across the artist's end into the file name
        {"owlstwo.wav", {}},
    };

    // Column 1 keeps collection order, so the expected lists read in the order the records were
    // added.
    f.library->setSort(1, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.search);
        f.library->setSearchText(c.search);
        // The stored search text is the trimmed input, so "  NIGHT\t" is kept as "NIGHT".
        EXPECT_EQ(f.library->searchText, juce::String(c.search).trim());
        EXPECT_EQ(viewTitles(*f.library), c.titles);
    }
    EXPECT_EQ(f.changes, 0); // searching and sorting do not notify
}

TEST(TrackLibraryView, FolderFilterWithAndWithoutSubfolders)
{
    ViewFixture f;
    f.add(makeTrack("/m/set/a.wav", "A"));
    f.add(makeTrack("/m/set/deep/b.wav", "B"));
    f.add(makeTrack("/m/settings/c.wav", "C")); // shares the folder's name as a prefix
    f.add(makeTrack("/m/Set/d.wav", "D"));      // another folder on a case-sensitive system
    f.add(makeTrack("/m/e.wav", "E"));
    f.library->setSort(1, true);

    f.library->showFolder(juce::File("/m/set"));
    // Choosing a folder turns recursion on and notifies once, unlike search and sort.
    EXPECT_TRUE(f.library->folderRecursive);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"A", "B"}));
    EXPECT_EQ(f.changes, 1);

    // Changing folderRecursive directly has no effect until rebuildView runs.
    f.library->folderRecursive = false;
    // Without recursion only files whose parent is exactly /m/set remain; B sits one level deeper,
    // and C and D are in other folders.
    f.library->rebuildView();
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"A"}));

    f.library->showFolder(juce::File("/m/set/"));
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"A", "B"}));

    // The root recursively holds all five records but none directly, so turning recursion off
    // empties the view.
    f.library->showFolder(juce::File("/"));
    EXPECT_EQ(f.library->getView().size(), 5);
    f.library->folderRecursive = false;
    f.library->rebuildView();
    EXPECT_TRUE(f.library->getView().isEmpty());

    f.library->showFolder(juce::File("/m/set/a.wav")); // the folder itself is not its own child
    EXPECT_TRUE(f.library->getView().isEmpty());

    // An empty File clears the folder filter.
    f.library->showFolder({});
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"A", "B", "C", "D", "E"}));
}

TEST(TrackLibraryView, PlaylistViewIgnoresTheFolderFilterUntilLeft)
{
    ViewFixture f;
    f.add(makeTrack("/m/a/1.wav", "One"));
    f.add(makeTrack("/m/b/2.wav", "Two"));
    f.library->setSort(1, true);
    f.library->showFolder(juce::File("/m/a"));

    const auto p = f.library->createPlaylist("Set");
    // The missing file has no record and gives no row; the others keep playlist order rather than
    // collection order.
    f.library->addToPlaylist(p, files({"/m/b/2.wav", "/m/missing.wav", "/m/a/1.wav"}));
    f.library->selectPlaylist(p);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"Two", "One"}));

    // Search still narrows a playlist's rows.
    f.library->setSearchText("one");
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"One"}));
    f.library->setSearchText({});

    f.library->selectPlaylist(5); // out of range counts as none
    EXPECT_EQ(f.library->selectedPlaylist, -1);
    // With no playlist selected the view falls back to the folder filter set earlier, which keeps
    // only One.
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"One"}));

    f.library->selectPlaylist(p);
    f.library->deletePlaylist(p);
    // Deleting the selected playlist clears the selection, and the view returns to the folder
    // filter.
    EXPECT_EQ(f.library->selectedPlaylist, -1);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"One"}));
}

TEST(TrackLibraryView, EverySortColumnInBothDirectionsWithStableTies)
{
    ViewFixture f;
    // Collection order:         title     artist   bpm    length  key
    f.add(makeTrack("/m/0.wav", "beta", "Zed", 128.0, 300.0, {9, true}));   // 8A
    f.add(makeTrack("/m/1.wav", "Alpha", "abc", 0.0, 120.0, {}));           // no key
    f.add(makeTrack("/m/2.wav", "BETA", "Abc", 90.5, 300.0, {0, false}));   // 8B
    f.add(makeTrack("/m/3.wav", "gamma", "", 174.0, 0.0, {8, true}));       // 1A
    f.add(makeTrack("/m/4.wav", "delta", "mid", 128.0, 60.0, {11, false})); // 1B
    f.add(makeTrack("/m/5.wav", "eps", "x", 60.0, 61.0, {4, false}));       // 12B

    struct Case
    {
        int column;
        bool forwards;
        std::vector<int> order;
    };
    // Traced from the table: column 3 orders titles ignoring case, column 4 artists with the empty
    // one first, column 5 BPM, column 6 key rank, column 7 length. Ties such as the two 128 BPM or
    // 300 s records keep collection order in both directions, so column 5 down gives 3, 0, 4, 2,
    // 5, 1.
    const std::vector<Case> cases{
        {1, true, {0, 1, 2, 3, 4, 5}},  {1, false, {5, 4, 3, 2, 1, 0}},
        {3, true, {1, 0, 2, 4, 5, 3}},  // beta and BETA keep collection order
        {3, false, {3, 5, 4, 0, 2, 1}}, // ... in both directions
        {4, true, {3, 1, 2, 4, 5, 0}},  {4, false, {0, 5, 4, 1, 2, 3}},
        {5, true, {1, 5, 2, 0, 4, 3}},  {5, false, {3, 0, 4, 2, 5, 1}},
        {6, true, {3, 4, 0, 2, 5, 1}},  // 1A 1B 8A 8B 12B, no key last
        {6, false, {1, 5, 2, 0, 4, 3}}, // no key first
        {7, true, {3, 4, 5, 1, 0, 2}},  {7, false, {0, 2, 1, 5, 4, 3}},
        {42, true, {1, 0, 2, 4, 5, 3}}, // any other column sorts by title
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.column) + (c.forwards ? " up" : " down"));
        f.library->setSort(c.column, c.forwards);
        EXPECT_EQ(f.library->sortColumn, c.column);
        // The view is compared as raw collection indices, not titles.
        EXPECT_EQ(std::vector<int>(f.library->getView().begin(), f.library->getView().end()), c.order);
    }
}

TEST(TrackLibraryView, KeyRankFollowsTheCamelotWheel)
{
    struct Case
    {
        MusicalKey key;
        int rank;
    };
    // Each expected rank is twice the Camelot number plus one for major, so 8A gives 16, 8B 17 and
    // 12B 25; a pitch outside 0..11 ranks 99, which puts keyless records last when ascending.
    const std::vector<Case> cases{
        {{8, true}, 2},   // G#m = 1A
        {{11, false}, 3}, // B = 1B
        {{9, true}, 16},  // Am = 8A
        {{0, false}, 17}, // C = 8B
        {{4, false}, 25}, // E = 12B
        {{1, true}, 24},  // C#m = 12A
        {{-1, false}, 99}, {{12, true}, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackLibrary::keyRank(c.key), c.rank) << c.key.pitch << (c.key.minor ? "m" : "");
}

TEST(TrackLibraryView, SortAppliesToPlaylistOrderToo)
{
    ViewFixture f;
    f.add(makeTrack("/m/a.wav", "A"));
    f.add(makeTrack("/m/b.wav", "B"));
    f.add(makeTrack("/m/c.wav", "C"));
    // The playlist is filled C, A, B so that column 1 visibly keeps playlist order and reverses it
    // when descending.
    f.library->addToPlaylist(f.library->createPlaylist({}), files({"/m/c.wav", "/m/a.wav", "/m/b.wav"}));
    f.library->selectPlaylist(0);

    f.library->setSort(1, true);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"C", "A", "B"}));
    f.library->setSort(1, false);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"B", "A", "C"}));
    // Sorting by title overrides playlist order, and getVisibleFiles follows the sorted rows.
    f.library->setSort(3, true);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"A", "B", "C"}));
    EXPECT_EQ(f.library->getVisibleFiles(), files({"/m/a.wav", "/m/b.wav", "/m/c.wav"}));
}

TEST(TrackLibraryView, PlayedMarksUseTheClockAndLastSixHours)
{
    ViewFixture f;
    f.add(makeTrack("/m/a.wav", "A"));
    // Six hours in milliseconds: 21,600,000.
    constexpr juce::int64 sixHours = 6 * 60 * 60 * 1000;

    // A file with no record is ignored and does not notify.
    f.library->markPlayed(juce::File("/m/unknown.wav"));
    EXPECT_EQ(f.changes, 0);

    f.library->markPlayed(juce::File("/m/a.wav"));
    EXPECT_EQ(f.changes, 1);
    const auto& track = f.library->getTracks().getReference(0);
    // The time comes from the fixture's nowMillis rather than the system clock.
    EXPECT_EQ(track.lastPlayed, f.nowMillis);

    struct Case
    {
        juce::int64 offset;
        bool recent;
    };
    // A record counts as recent while now minus lastPlayed is under six hours. Exactly six hours
    // is not recent, and a now earlier than lastPlayed, giving a negative difference, still
    // counts.
    for (const auto& c : {Case{0, true}, Case{sixHours - 60'000, true}, Case{sixHours - 1, true},
                          Case{sixHours, false}, Case{sixHours + 1, false}, Case{-sixHours * 4, true}})
        EXPECT_EQ(TrackLibrary::isRecentlyPlayed(track, f.nowMillis + c.offset), c.recent) << c.offset;

    // A fresh record that was never marked is not recent.
    EXPECT_FALSE(TrackLibrary::isRecentlyPlayed(makeTrack("/m/x.wav"), f.nowMillis));

    f.library->clearPlayed();
    // track is a reference into the collection, so it shows clearPlayed's reset; clearing notifies
    // once.
    EXPECT_EQ(track.lastPlayed, 0);
    EXPECT_EQ(f.changes, 2);
}

TEST(TrackLibraryView, UpdateTrackCreatesNamedRecordsAndSetsOnlyMeasuredFields)
{
    ViewFixture f;
    const juce::File file("/m/Artist A - Song B.mp3");

    // A file with no record gets a new one, its artist and title split from the "Artist - Title"
    // base name; the zero values and empty key leave bpm and key unset.
    f.library->updateTrack(file, 0.0, 0.0, {}, false);
    ASSERT_EQ(f.library->getTracks().size(), 1);
    auto* track = f.library->findTrack(file);
    EXPECT_EQ(track->title, "Song B");
    EXPECT_EQ(track->artist, "Artist A");
    EXPECT_EQ(track->bpm, 0.0);
    EXPECT_EQ(track->key.pitch, -1);
    // With notify false the view is not rebuilt and onChanged is not called, so the new record is
    // not yet visible.
    EXPECT_TRUE(f.library->getView().isEmpty()); // not rebuilt without notify
    EXPECT_EQ(f.changes, 0);

    f.library->updateTrack(file, 124.0, 200.0, {2, true}, true);
    EXPECT_EQ(track->bpm, 124.0);
    EXPECT_EQ(track->length, 200.0);
    EXPECT_EQ(track->key, (MusicalKey{2, true}));
    EXPECT_EQ(f.library->getView().size(), 1);
    EXPECT_EQ(f.changes, 1);

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Non-finite, negative or zero measurements and keys outside the valid pitches are skipped, so
    // the previous values survive and no second record appears; tagBpm is never written here.
    f.library->updateTrack(file, nan, inf, {14, false}, false);
    f.library->updateTrack(file, -5.0, 0.0, {-1, false}, false);
    EXPECT_EQ(track->bpm, 124.0);
    EXPECT_EQ(track->length, 200.0);
    EXPECT_EQ(track->key, (MusicalKey{2, true}));
    EXPECT_EQ(f.library->getTracks().size(), 1);
    EXPECT_EQ(track->tagBpm, 0.0);
}

TEST(TrackLibraryView, PerRecordSettersTouchOnlyTheFilesRecord)
{
    ViewFixture f;
    f.add(makeTrack("/m/a.wav"));
    f.add(makeTrack("/m/A.wav")); // another file where names are case-sensitive
    const juce::File a("/m/a.wav");

    // Each setter matches the exact path, case-sensitive here, so A.wav stays untouched; none of
    // them notifies.
    f.library->setGridLocked(a, true);
    f.library->setManualBpm(a, 127.0);
    f.library->setGridOffset(a, 0.25);
    f.library->setCueInfo(a, 3, "Outro", 6);
    // Cue slots run 0 to 3; indices 4 and -1 are ignored.
    f.library->setCueInfo(a, 4, "Ignored", 1);
    f.library->setCueInfo(a, -1, "Ignored", 1);
    f.library->setCuePositions(a, 1.0, -1.0, 3.0, 4.0);
    // An unknown file is ignored rather than given a record, as the count of 2 shows.
    f.library->setGridLocked(juce::File("/m/none.wav"), true);

    const auto& t = f.library->getTracks().getReference(0);
    EXPECT_TRUE(f.library->isGridLocked(a));
    EXPECT_FALSE(f.library->isGridLocked(juce::File("/m/A.wav")));
    EXPECT_FALSE(f.library->isGridLocked(juce::File("/m/none.wav")));
    EXPECT_EQ(t.manualBpm, 127.0);
    EXPECT_EQ(t.gridOffset, 0.25);
    EXPECT_EQ(t.cueNames[3], "Outro");
    EXPECT_EQ(t.cueColours[3], 6);
    EXPECT_EQ(t.cueNames[0], "");
    EXPECT_EQ(t.cues, (std::array<double, 4>{1.0, -1.0, 3.0, 4.0}));

    const auto& other = f.library->getTracks().getReference(1);
    EXPECT_FALSE(other.gridLocked);
    // Unset cue positions hold -1.
    EXPECT_EQ(other.cues, (std::array<double, 4>{-1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(f.library->getTracks().size(), 2);
    EXPECT_EQ(f.changes, 0);
}

TEST(TrackLibraryView, SearchAndSortFollowRecordsAddedLaterAndOrderByCodePoint)
{
    ViewFixture f;
    const auto u = [](const char* utf8) { return juce::String(juce::CharPointer_UTF8(utf8)); };
    const auto list = [](std::initializer_list<juce::String> items)
    {
        juce::StringArray result;
        for (const auto& item : items)
            result.add(item);
        return result;
    };
    f.add(makeTrack("/m/1.wav", "Zebra"));
    f.add(makeTrack("/m/2.wav", u("\xc3\xa9\x63lair"))); // éclair: its first letter comes after Z
    f.add(makeTrack("/m/3.wav", "apple"));

    // Title order ignores case but otherwise compares code points, so apple precedes Zebra while
    // the third title sorts last.
    f.library->setSort(3, true);
    EXPECT_EQ(viewTitles(*f.library), list({"apple", "Zebra", u("\xc3\xa9\x63lair")}));

    // "CL" matches inside the third title, ignoring case.
    f.library->setSearchText("CL");
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray(u("\xc3\xa9\x63lair")));

    // Records added after a search are searched and sorted with the others, by title or by name.
    f.library->addTrack(makeTrack("/m/4.wav", u("\xc3\xa9\x63lat")));
    // This title lacks the search text, but the file name holds it ignoring case, so the record
    // shows; addTrack alone does not rebuild, hence rebuildView.
    f.library->addTrack(makeTrack(u("/m/\xc3\x89\x43LIPSE.mp3"), "Zz"));
    f.library->rebuildView();
    EXPECT_EQ(viewTitles(*f.library), list({"Zz", u("\xc3\xa9\x63lair"), u("\xc3\xa9\x63lat")}));

    // matchesSearch checks a single record against the current search text without consulting the
    // view.
    for (int i : {1, 3, 4})
        EXPECT_TRUE(f.library->matchesSearch(f.library->getTracks()[i]));

    f.library->setSearchText("zebra");
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"Zebra"}));
    // After the search changes, the file-name match no longer applies.
    EXPECT_FALSE(f.library->matchesSearch(f.library->getTracks()[3]));
}

TEST(TrackLibraryView, PlaylistViewFollowsRecordsAddedAfterIt)
{
    ViewFixture f;
    // A playlist may list files that have no record yet; they gain rows once records exist.
    f.library->addToPlaylist(f.library->createPlaylist("P"), files({"/m/later.wav", "/m/first.wav"}));
    f.add(makeTrack("/m/first.wav", "First"));
    f.library->selectPlaylist(0);
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"First"}));

    // The record created here takes its title from the base name "later", which has no artist
    // separator.
    f.library->updateTrack(juce::File("/m/later.wav"), 120.0, 0.0, {}, true);
    f.library->setSort(1, true);
    // Column 1 keeps playlist order, so later precedes First although its record was added last.
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"later", "First"}));
}

TEST(TrackLibraryView, LookupsFollowRecordsAddedAfterThem)
{
    ViewFixture f;
    const juce::File a("/m/a.wav"), b("/m/b.wav"), c("/m/c.wav");
    f.add(makeTrack("/m/a.wav", "First a"));
    EXPECT_EQ(f.library->findTrack(a)->title, "First a");
    EXPECT_EQ(f.library->findTrack(b), nullptr);

    // A second record of a file may be appended; the first record of a file wins lookups, the
    // last wins a playlist's rows.
    f.add(makeTrack("/m/b.wav", "B"));
    // A second record for a.wav is appended rather than merged.
    f.add(makeTrack("/m/a.wav", "Second a"));
    EXPECT_EQ(f.library->findTrack(b)->title, "B");
    EXPECT_EQ(f.library->findTrack(a)->title, "First a");
    f.library->addToPlaylist(f.library->createPlaylist("P"), {a});
    f.library->selectPlaylist(0);
    // The playlist row for a.wav resolves to the last record, Second a.
    EXPECT_EQ(viewTitles(*f.library), juce::StringArray({"Second a"}));

    f.library->updateTrack(c, 0.0, 0.0, {}, false);
    EXPECT_EQ(f.library->getTracks().size(), 4);
    // updateTrack appends its new record at the end, so findTrack returns index 3.
    EXPECT_EQ(f.library->findTrack(c), &f.library->getTracks().getReference(3));
    EXPECT_FALSE(f.library->isGridLocked(b));
}
