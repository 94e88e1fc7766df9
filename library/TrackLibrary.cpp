/*
 * Keeps the collection's records, a path index for finding them, the cached upper-cased texts and
 * ranks used for text search and sorting, and the single view the browser shows. rebuildView picks
 * rows by playlist or folder and search text, then sortView orders them. Text sorts walk a
 * precomputed rank, which is rebuilt only after a title or artist changes. Each setter changes a
 * record only when the value differs, and reports the kind of change to changed(), which times the
 * save. Playlists hold files by path, and adding skips files already present. The destructor saves
 * before it lowers the alive flag and stops the scans.
 */
#include "library/TrackLibrary.h"

#include "analysis/TrackFormats.h"
#include "analysis/TrackMetadata.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace mv
{

namespace
{
// How long the destructor lets a running scan notice that it should stop.
constexpr int kScanStopTimeoutMs = 2000;

// Column numbers as sortView reads them; any other column, such as the initial 3, sorts by title.
constexpr int kSortByNumber = 1;
constexpr int kSortByArtist = 4;
constexpr int kSortByBpm = 5;
constexpr int kSortByKey = 6;
constexpr int kSortByLength = 7;

// Above every present key's rank (at most 2 * 12 + 1 = 25), so tracks without a key come last when
// ascending.
constexpr int kNoKeyRank = 99;

// Returns -1, 0 or 1, as sortRows expects from its compare.
int compareNumbers(double a, double b) noexcept
{
    // A NaN would break the sort's ordering; count it as nothing measured.
    a = std::isnan(a) ? 0.0 : a;
    b = std::isnan(b) ? 0.0 : b;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Rejects zero, negatives, infinities and NaN, so updateTrack never clears a stored value with one
// of them.
bool isUsableNumber(double value) noexcept
{
    return std::isfinite(value) && value > 0.0;
}

// Equal values, NaN counting as equal to NaN: a field set again to what it holds is no change.
bool sameNumber(double a, double b) noexcept
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
} // namespace

// Delegates with empty clocks, which the other constructor replaces with the system's own.
TrackLibrary::TrackLibrary() : TrackLibrary(getLibraryFile()) {}

TrackLibrary::TrackLibrary(const juce::File& libraryFileToUse, Clock clockToUse, Clock steadyClockToUse)
    : libraryFile(libraryFileToUse),
      clock(clockToUse ? std::move(clockToUse) : Clock([] { return juce::Time::currentTimeMillis(); })),
      steadyClock(steadyClockToUse
                      ? std::move(steadyClockToUse)
                      : Clock([] { return (juce::int64)juce::Time::getMillisecondCounterHiRes(); }))
{
    registerTrackFormats(formatManager);
    load();
    // The timer stops itself before calling back, so each autosave is one shot that
    // scheduleAutosave must set again.
    autosaveTimer.onTimer = [this] { saveIfDue(); };
}

TrackLibrary::~TrackLibrary()
{
    // Stopped first so no autosave starts while the library is torn down.
    autosaveTimer.stopTimer();

    // Saved before anything waits for a scan: a scan stuck in a read must not cost the library.
    // An owner that saved already (the program's exit) is not kept waiting for the same content.
    if (hasUnsavedChanges() || !saver)
        save();
    saver.reset();
    alive->store(false);

    // A running scan watches the pool's exit request and the flag, so it ends within one file. One
    // stuck in a slow file-system call is left behind: what it reads with is shared with it, and
    // it posts nothing once the flag is down.
    scanPool.stop(kScanStopTimeoutMs);

    // Turns every WeakReference to this library null, so a callback holding one can see that it is
    // gone.
    masterReference.clear();
}

//==============================================================================
juce::String TrackLibrary::getFolderName(const juce::File& folder)
{
    const auto name = folder.getFileName();
    // A root such as "/" has an empty file name, so its full path is shown instead.
    return name.isNotEmpty() ? name : folder.getFullPathName();
}

bool TrackLibrary::isSameFile(const juce::File& a, const juce::File& b) noexcept
{
    return a == b;
}

juce::String TrackLibrary::pathKey(const juce::File& file)
{
    // On a case-insensitive system, "A.mp3" and "a.mp3" give one key and so one record.
    return juce::File::areFileNamesCaseSensitive() ? file.getFullPathName()
                                                   : file.getFullPathName().toLowerCase();
}

namespace
{
bool pathStartsWith(const juce::String& path, const juce::String& prefix)
{
    return juce::File::areFileNamesCaseSensitive() ? path.startsWith(prefix)
                                                   : path.startsWithIgnoreCase(prefix);
}
} // namespace

//==============================================================================
namespace
{
bool isSameText(const juce::String& a, const juce::String& b) noexcept
{
    // Compares the buffers, not the content: a copied juce::String shares its text, so an equal
    // address means the record still holds the string the fold was made from. An equal text in
    // another buffer counts as changed, which costs one more fold and nothing else.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress();
}

// Upper-casing every code point and comparing the UTF-8 bytes orders and matches exactly as the
// framework's case-insensitive compare and search do, since UTF-8 byte order is code-point order.
std::string fold(const juce::String& text)
{
    return text.toUpperCase().toStdString();
}

juce::String fileNameOf(const juce::String& path)
{
    // lastIndexOfChar gives -1 when there is no separator, so the +1 turns the whole path into the
    // name; "/m/a.mp3" gives "a.mp3".
    return path.substring(path.lastIndexOfChar(juce::File::getSeparatorChar()) + 1);
}
} // namespace

const TrackLibrary::FoldedText& TrackLibrary::foldedTextFor(int trackIndex)
{
    // The ranks are sized to the record count, so a change in the count makes both of them stale.
    if (foldedText.size() != (size_t)tracks.size())
    {
        foldedText.resize((size_t)tracks.size());
        titleRank.valid = artistRank.valid = false;
    }

    const auto& track = tracks.getReference(trackIndex);
    auto& text = foldedText[(size_t)trackIndex];

    const bool titleChanged = !isSameText(text.titleSource, track.title);
    const bool artistChanged = !isSameText(text.artistSource, track.artist);

    // The path counts too, because the file name is part of the searched text.
    if (titleChanged || artistChanged || !isSameText(text.pathSource, track.file.getFullPathName()))
    {
        text.titleSource = track.title;
        text.artistSource = track.artist;
        text.pathSource = track.file.getFullPathName();

        // Layout is title, zero, artist, zero, file name, zero. For title "AB" and artist "C":
        // artistStart is 3, so title() spans 2 bytes; fileNameStart is 5, so artist() spans 5 - 3
        // - 1 = 1.
        text.text = fold(track.title);
        text.text.push_back('\0');
        text.artistStart = text.text.size();
        text.text += fold(track.artist);
        text.text.push_back('\0');
        text.fileNameStart = text.text.size();
        text.text += fold(fileNameOf(text.pathSource));
        text.text.push_back('\0');

        // Only the text a rank sorts by makes it stale; a change to the path alone leaves both
        // ranks valid.
        if (titleChanged)
            titleRank.valid = false;
        if (artistChanged)
            artistRank.valid = false;
    }

    return text;
}

void TrackLibrary::updateFoldedTexts()
{
    if (foldedText.size() != (size_t)tracks.size())
    {
        foldedText.resize((size_t)tracks.size());
        titleRank.valid = artistRank.valid = false;
    }

    for (int i = 0; i < tracks.size(); ++i)
        foldedTextFor(i);
}

const TrackLibrary::TextRank&
TrackLibrary::getTextRank(TextRank& rank, std::string_view (FoldedText::*field)() const noexcept)
{
    // Precondition: foldedText is sized to the records and up to date (updateFoldedTexts), since
    // the comparisons read it directly.
    if (!rank.valid)
    {
        auto& order = rank.order;
        order.resize((size_t)tracks.size());
        std::iota(order.begin(), order.end(), 0);
        // Stable, so records with equal texts keep collection order; string_view compares bytes,
        // which is code-point order for UTF-8.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b)
                         { return (foldedText[(size_t)a].*field)() < (foldedText[(size_t)b].*field)(); });

        rank.rankOf.assign(order.size(), 0);
        // Places are dense: texts "B", "A", "B" for records 0, 1, 2 give order [1, 0, 2], with
        // record 1 at place 0 and records 0 and 2 sharing place 1.
        int place = 0;
        for (size_t i = 0; i < order.size(); ++i)
        {
            if (i > 0 &&
                (foldedText[(size_t)order[i - 1]].*field)() != (foldedText[(size_t)order[i]].*field)())
                ++place;
            rank.rankOf[(size_t)order[i]] = place;
        }

        rank.valid = true;
    }

    return rank;
}

bool TrackLibrary::matchesFoldedSearch(const FoldedText& text, const std::string& foldedSearch) const
{
    // A search text holds no zero byte, so no match runs from one field into the next.
    return foldedSearch.empty() || text.text.find(foldedSearch) != std::string::npos;
}

void TrackLibrary::sortCollectionViewBy(const TextRank& rank)
{
    // Flags the view's records so that the walk over the whole rank can keep just those; this
    // assumes each record appears in the view at most once.
    std::vector<char> inView((size_t)tracks.size(), 0);
    for (auto index : view)
        inView[(size_t)index] = 1;

    view.clearQuick();
    const auto& order = rank.order;

    if (sortForwards)
    {
        for (auto index : order)
            if (inView[(size_t)index] != 0)
                view.add(index);
        return;
    }

    // Places from the last to the first; within a place, records keep their collection order.
    for (auto end = order.size(); end > 0;)
    {
        // Finds the start of the group of equal places ending at end. With order [1, 0, 2] and
        // places 0, 1, 1, a reverse sort gives 0, 2, then 1.
        auto begin = end - 1;
        const auto place = rank.rankOf[(size_t)order[begin]];
        while (begin > 0 && rank.rankOf[(size_t)order[begin - 1]] == place)
            --begin;

        for (auto i = begin; i < end; ++i)
            if (inView[(size_t)order[i]] != 0)
                view.add(order[i]);

        end = begin;
    }
}

void TrackLibrary::reindexAllRecords() const
{
    // Used when the record array shrank or was replaced, so that old indices cannot linger.
    pathIndex.clear();
    pathIndex.reserve((size_t)tracks.size());
    numIndexedRecords = 0;
    indexNewRecords();
}

void TrackLibrary::indexNewRecords() const
{
    // More records indexed than exist means the array was replaced, so incremental indexing would
    // be wrong.
    if (numIndexedRecords > tracks.size())
    {
        reindexAllRecords();
        return;
    }

    // Records only ever join at the end, and never change their file.
    for (; numIndexedRecords < tracks.size(); ++numIndexedRecords)
    {
        const int i = numIndexedRecords;
        // try_emplace keeps the first index, and a later record with the same path only moves
        // last: records 0 and 3 sharing a path give {0, 3}.
        const auto [entry, added] =
            pathIndex.try_emplace(pathKey(tracks.getReference(i).file), IndexEntry{i, i});
        if (!added)
            entry->second.last = i;
    }
}

const TrackLibrary::PathIndex& TrackLibrary::getPathIndex()
{
    indexNewRecords();
    return pathIndex;
}

int TrackLibrary::indexOfTrack(const juce::File& file) const
{
    // A const lookup still extends the mutable index for records appended since the last one.
    indexNewRecords();
    const auto found = pathIndex.find(pathKey(file));
    return found != pathIndex.end() ? found->second.first : -1;
}

void TrackLibrary::rebuildView()
{
    view.clearQuick();
    // Folded once per rebuild and compared against each record's cached fold, rather than
    // case-folding every record again.
    const auto foldedSearch = fold(searchText);

    // One pass brings the folded texts up to date; the filter and the sort then read them as
    // they are.
    const bool sortsByText = sortColumn != kSortByNumber && sortColumn != kSortByBpm &&
                             sortColumn != kSortByKey && sortColumn != kSortByLength;
    // Number, BPM, key and length sorts and an empty search never read the folded texts, so the
    // update is skipped for them.
    if (!foldedSearch.empty() || sortsByText)
        updateFoldedTexts();

    if (isPlaylistSelected())
    {
        const auto& index = getPathIndex();
        const auto& entries = playlists.getReference(selectedPlaylist).files;
        view.ensureStorageAllocated(entries.size());

        for (const auto& entry : entries)
        {
            // Playlist entries with no record are left out, and an entry shows the last record for
            // its path. A file listed twice gives two rows.
            const auto found = index.find(pathKey(entry));
            if (found != index.end() &&
                (foldedSearch.empty() ||
                 matchesFoldedSearch(foldedText[(size_t)found->second.last], foldedSearch)))
                view.add(found->second.last);
        }
    }
    else
    {
        juce::String folderPrefix;
        if (folder.getFullPathName().isNotEmpty())
        {
            // The trailing separator stops "/music" from also matching "/music2/x.mp3". An empty
            // folder path means the whole collection.
            folderPrefix = folder.getFullPathName();
            if (!folderPrefix.endsWithChar(juce::File::getSeparatorChar()))
                folderPrefix << juce::File::getSeparatorChar();
        }

        view.ensureStorageAllocated(tracks.size());

        for (int i = 0; i < tracks.size(); ++i)
        {
            const auto& track = tracks.getReference(i);

            if (folderPrefix.isNotEmpty() && !isInFolderFilter(track.file.getFullPathName(), folderPrefix))
                continue;

            if (foldedSearch.empty() || matchesFoldedSearch(foldedText[(size_t)i], foldedSearch))
                view.add(i);
        }
    }

    // The rows are filtered in collection or playlist order first, which sortView relies on for
    // the number column and the rank walk.
    sortView();
}

bool TrackLibrary::isInFolderFilter(const juce::String& path, const juce::String& folderPrefix) const
{
    // The path must be longer than the prefix, so the folder's own path never counts as one of its
    // tracks.
    if (path.length() <= folderPrefix.length() || !pathStartsWith(path, folderPrefix))
        return false;

    // Not recursive: only direct children pass. With prefix "/m/", "/m/a.mp3" passes, while
    // "/m/s/a.mp3" passes only when recursive.
    return folderRecursive || path.indexOfChar(folderPrefix.length(), juce::File::getSeparatorChar()) < 0;
}

bool TrackLibrary::matchesSearch(const Track& track) const
{
    // Matches live strings with the framework's case-insensitive search, which agrees with the
    // folded search that rebuildView uses.
    return searchText.isEmpty() || track.title.containsIgnoreCase(searchText) ||
           track.artist.containsIgnoreCase(searchText) ||
           fileNameOf(track.file.getFullPathName()).containsIgnoreCase(searchText);
}

int TrackLibrary::keyRank(const MusicalKey& key) noexcept
{
    if (!key.isPresent())
        return kNoKeyRank;

    // Camelot 8 gives 16 for minor and 17 for major, so minor comes before major within a number,
    // and ranks run from 2 to 25.
    return 2 * key.camelotNumber() + (key.minor ? 0 : 1);
}

namespace
{
// Sorts the rows by a key taken once per row, so the comparisons touch a compact array rather
// than the records. Stable in both directions: rows with equal keys keep their built order.
template <typename Key, typename KeyOf, typename Compare>
void sortRows(juce::Array<int>& view, bool forwards, KeyOf keyOf, Compare compare)
{
    std::vector<std::pair<Key, int>> rows;
    rows.reserve((size_t)view.size());

    for (auto index : view)
        rows.emplace_back(keyOf(index), index);

    // Descending uses > 0 instead of swapping the operands, so ties stay in built order in both
    // directions.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b)
                     { return forwards ? compare(a.first, b.first) < 0 : compare(a.first, b.first) > 0; });

    for (size_t i = 0; i < rows.size(); ++i)
        view.setUnchecked((int)i, rows[i].second);
}
} // namespace

void TrackLibrary::sortByText(const TextRank& rank)
{
    // Folder and collection views list each record once, which lets the rank's order be walked
    // without any comparisons.
    if (!isPlaylistSelected())
    {
        sortCollectionViewBy(rank);
        return;
    }

    // A playlist's rows come in its own order and may repeat a record.
    const auto compareRanks = [](int a, int b) { return a < b ? -1 : (b < a ? 1 : 0); };
    sortRows<int>(
        view, sortForwards, [&rank](int i) { return rank.rankOf[(size_t)i]; }, compareRanks);
}

void TrackLibrary::sortView()
{
    switch (sortColumn)
    {
        case kSortByNumber:
            // The view was built in collection or playlist order, so reversing it gives the
            // descending order.
            if (!sortForwards)
                std::reverse(view.begin(), view.end());
            break;

        case kSortByArtist:
            sortByText(getTextRank(artistRank, &FoldedText::artist));
            break;

        case kSortByBpm:
            // BPM 0 means none, so those tracks sort first when ascending; a NaN is compared as 0.
            sortRows<double>(
                view, sortForwards, [this](int i) { return tracks.getReference(i).bpm; }, compareNumbers);
            break;

        case kSortByKey:
            sortRows<double>(
                view, sortForwards, [this](int i) { return (double)keyRank(tracks.getReference(i).key); },
                compareNumbers);
            break;

        case kSortByLength:
            sortRows<double>(
                view, sortForwards, [this](int i) { return tracks.getReference(i).length; }, compareNumbers);
            break;

        default:
            sortByText(getTextRank(titleRank, &FoldedText::title));
            break;
    }
}

void TrackLibrary::refresh()
{
    rebuildView();

    // Only refresh tells the owner; setSearchText and setSort rebuild the view without calling
    // onChanged.
    if (onChanged)
        onChanged();
}

void TrackLibrary::setSearchText(const juce::String& text)
{
    // Leading and trailing spaces are ignored, so a search of spaces alone filters nothing.
    searchText = text.trim();
    rebuildView();
}

void TrackLibrary::setSort(int column, bool forwards)
{
    sortColumn = column;
    sortForwards = forwards;
    rebuildView();
}

void TrackLibrary::showFolder(const juce::File& folderToShow)
{
    // Moves the choice counter on, so a scan asked for before this no longer takes the view when
    // it merges.
    ++listChoices;
    folder = folderToShow;
    folderRecursive = true;
    selectedPlaylist = -1;
    refresh();
}

void TrackLibrary::selectPlaylist(int index)
{
    ++listChoices;
    // An invalid index falls back to the folder or collection view.
    selectedPlaylist = isValidPlaylist(index) ? index : -1;
    refresh();
}

const TrackLibrary::Track* TrackLibrary::getTrackAtRow(int row) const
{
    if (!juce::isPositiveAndBelow(row, view.size()))
        return nullptr;

    // The pointer points into the record array, so it stays usable only until a record is added.
    return &tracks.getReference(view.getUnchecked(row));
}

juce::Array<juce::File> TrackLibrary::getVisibleFiles() const
{
    juce::Array<juce::File> files;
    files.ensureStorageAllocated(view.size());

    for (auto index : view)
        files.add(tracks.getReference(index).file);

    return files;
}

//==============================================================================
TrackLibrary::Track* TrackLibrary::findRecord(const juce::File& file)
{
    const int index = indexOfTrack(file);
    return index >= 0 ? &tracks.getReference(index) : nullptr;
}

const TrackLibrary::Track* TrackLibrary::findTrack(const juce::File& file) const
{
    const int index = indexOfTrack(file);
    return index >= 0 ? &tracks.getReference(index) : nullptr;
}

bool TrackLibrary::isGridLocked(const juce::File& file) const
{
    const auto* track = findTrack(file);
    return track != nullptr && track->gridLocked;
}

TrackLibrary::PathSet TrackLibrary::getGridLockedPathKeys() const
{
    PathSet keys;

    for (const auto& track : tracks)
        if (track.gridLocked && findTrack(track.file) == &track) // the record isGridLocked would ask
            keys.insert(pathKey(track.file));

    return keys;
}

int TrackLibrary::addTrack(Track record)
{
    // No indexing here: the next lookup indexes the appended record.
    tracks.add(std::move(record));
    changed(SaveSchedule::Change::edit);
    return tracks.size() - 1;
}

void TrackLibrary::updateTrack(const juce::File& file, double bpm, double length, MusicalKey key, bool notify)
{
    auto* track = findRecord(file);

    // An unknown file gets a new record named from its file name, because no metadata is given.
    if (track == nullptr)
    {
        Track added;
        added.file = file;
        splitTitleAndArtist(file, {}, added.title, added.artist);
        tracks.add(std::move(added));
        track = &tracks.getReference(tracks.size() - 1);
        changed(SaveSchedule::Change::recomputable);
    }

    // A usable value that differs replaces the stored one; 0 or NaN never clears it.
    if (isUsableNumber(bpm) && track->bpm != bpm)
    {
        track->bpm = bpm;
        changed(SaveSchedule::Change::recomputable);
    }

    if (isUsableNumber(length) && track->length != length)
    {
        track->length = length;
        changed(SaveSchedule::Change::recomputable);
    }

    // Keys are compared by pitch and mode only; any other field of MusicalKey does not count as a
    // change.
    if (key.isPresent() && (track->key.pitch != key.pitch || track->key.minor != key.minor))
    {
        track->key = key;
        changed(SaveSchedule::Change::recomputable);
    }

    if (notify)
        refresh();
}

void TrackLibrary::markPlayed(const juce::File& file)
{
    if (auto* track = findRecord(file))
    {
        // A repeated stamp with the same time is not reported, but the view refreshes either way.
        const auto now = clock();
        if (track->lastPlayed != now)
            changed(SaveSchedule::Change::edit);
        track->lastPlayed = now;
        refresh();
    }
}

void TrackLibrary::clearPlayed()
{
    for (auto& track : tracks)
    {
        // Reports once per stamped record, then refreshes once whatever the count.
        if (track.lastPlayed != 0)
            changed(SaveSchedule::Change::edit);
        track.lastPlayed = 0;
    }

    refresh();
}

bool TrackLibrary::isRecentlyPlayed(const Track& track, juce::int64 nowMillis) noexcept
{
    return track.lastPlayed > 0 && nowMillis - track.lastPlayed < kRecentlyPlayedMillis;
}

void TrackLibrary::setGridLocked(const juce::File& file, bool locked)
{
    if (auto* track = findRecord(file); track != nullptr && track->gridLocked != locked)
    {
        track->gridLocked = locked;
        changed(SaveSchedule::Change::edit);
    }
}

void TrackLibrary::setManualBpm(const juce::File& file, double bpm)
{
    // sameNumber makes setting NaN again no change.
    if (auto* track = findRecord(file); track != nullptr && !sameNumber(track->manualBpm, bpm))
    {
        track->manualBpm = bpm;
        changed(SaveSchedule::Change::edit);
    }
}

void TrackLibrary::setGridOffset(const juce::File& file, double seconds)
{
    if (auto* track = findRecord(file); track != nullptr && !sameNumber(track->gridOffset, seconds))
    {
        track->gridOffset = seconds;
        changed(SaveSchedule::Change::edit);
    }
}

void TrackLibrary::setCueInfo(const juce::File& file, int index, const juce::String& name, int colourIndex)
{
    // Indices outside 0 to kNumCues - 1 are ignored.
    if (!juce::isPositiveAndBelow(index, kNumCues))
        return;

    if (auto* track = findRecord(file))
    {
        if (track->cueNames[(size_t)index] != name || track->cueColours[(size_t)index] != colourIndex)
            changed(SaveSchedule::Change::edit);

        track->cueNames[(size_t)index] = name;
        track->cueColours[(size_t)index] = colourIndex;
    }
}

void TrackLibrary::setCuePositions(const juce::File& file, double cue1, double cue2, double cue3, double cue4)
{
    if (auto* track = findRecord(file))
    {
        const std::array<double, kNumCues> cues{cue1, cue2, cue3, cue4};

        // Called every half second while a deck holds the track: only a real change is saved.
        for (size_t i = 0; i < cues.size(); ++i)
            if (!sameNumber(track->cues[i], cues[i]))
            {
                track->cues = cues;
                changed(SaveSchedule::Change::edit);
                break;
            }
    }
}

void TrackLibrary::splitTitleAndArtist(const juce::File& file, const juce::StringPairArray& metadata,
                                       juce::String& title, juce::String& artist)
{
    title = metadata.getValue(kTitleMetadataKey, {});
    artist = metadata.getValue(kArtistMetadataKey, {});

    // A title from the metadata wins, and the artist is then whatever the metadata held.
    if (title.isNotEmpty())
        return;

    const auto& path = file.getFullPathName();
    const auto slash = path.lastIndexOfChar(juce::File::getSeparatorChar());
    const auto dot = path.lastIndexOfChar('.');
    // dot > slash + 1 keeps a leading dot: ".mp3" stays the whole base, while "a.mp3" gives "a".
    const auto base = dot > slash + 1 ? path.substring(slash + 1, dot) : path.substring(slash + 1);

    const auto separator = base.indexOf(" - ");

    // " - " at the start, none at all, or an artist already taken from the metadata leaves the
    // whole base as the title.
    if (separator <= 0 || artist.isNotEmpty())
    {
        title = base;
        return;
    }

    // Split at the first separator: "A - B - C" gives artist "A" and title "B - C".
    artist = base.substring(0, separator).trim();
    title = base.substring(separator + 3).trim();
}

//==============================================================================
int TrackLibrary::createPlaylist(const juce::String& name)
{
    // An empty name gets "New Playlist".
    playlists.add({name.isEmpty() ? juce::String("New Playlist") : name, {}});
    changed(SaveSchedule::Change::edit);
    return playlists.size() - 1;
}

void TrackLibrary::renamePlaylist(int index, const juce::String& name)
{
    // An empty name or the same name changes nothing.
    if (isValidPlaylist(index) && name.isNotEmpty() && playlists.getReference(index).name != name)
    {
        playlists.getReference(index).name = name;
        changed(SaveSchedule::Change::edit);
    }
}

void TrackLibrary::deletePlaylist(int index)
{
    if (!isValidPlaylist(index))
        return;

    playlists.remove(index);
    changed(SaveSchedule::Change::edit);

    // Keeps the same playlist selected after the removal shifts the indices after it down by one.
    if (selectedPlaylist == index)
        selectedPlaylist = -1;
    else if (selectedPlaylist > index)
        --selectedPlaylist;

    refresh();
}

void TrackLibrary::refreshIfSelected(int playlistIndex)
{
    if (playlistIndex == selectedPlaylist)
        refresh();
}

namespace
{
using PathSet = std::unordered_set<juce::String, TrackLibrary::PathHash>;

PathSet pathKeysOf(const juce::Array<juce::File>& files)
{
    PathSet keys((size_t)files.size());
    for (const auto& file : files)
        keys.insert(TrackLibrary::pathKey(file));
    return keys;
}
} // namespace

void TrackLibrary::addToPlaylist(int index, const juce::Array<juce::File>& files)
{
    if (!isValidPlaylist(index))
        return;

    auto& entries = playlists.getReference(index).files;
    // Seeded with the existing entries, so files already listed and repeats within files are both
    // skipped.
    auto present = pathKeysOf(entries);

    for (const auto& file : files)
        if (present.insert(pathKey(file)).second)
        {
            entries.add(file);
            changed(SaveSchedule::Change::edit);
        }

    refreshIfSelected(index);
}

void TrackLibrary::removeFromPlaylist(int index, const juce::Array<juce::File>& files)
{
    if (!isValidPlaylist(index))
        return;

    auto& entries = playlists.getReference(index).files;
    const auto removed = pathKeysOf(files);
    // Removes every entry of each given file; a change is reported only when something went.
    if (entries.removeIf([&](const juce::File& entry) { return removed.count(pathKey(entry)) > 0; }) > 0)
        changed(SaveSchedule::Change::edit);

    refreshIfSelected(index);
}

void TrackLibrary::insertIntoPlaylist(int index, const juce::Array<juce::File>& files, int insertPosition)
{
    if (!isValidPlaylist(index) || files.isEmpty())
        return;

    auto& entries = playlists.getReference(index).files;

    std::unordered_map<juce::String, int, PathHash> occurrences((size_t)entries.size());
    for (const auto& entry : entries)
        ++occurrences[pathKey(entry)];

    // A playlist read from library.xml may hold one file several times. Every entry of a moved
    // file travels with the block, so none is lost, and every one removed from before the drop
    // point shifts the landing place by one.
    juce::Array<juce::File> block;
    PathSet moved((size_t)files.size());

    for (const auto& file : files)
    {
        const auto key = pathKey(file);
        if (!moved.insert(key).second)
            continue;

        const auto found = occurrences.find(key);
        // A file not yet in the playlist gets one copy, so a drop can also add new files.
        const int copies = found != occurrences.end() ? found->second : 1;

        for (int i = 0; i < copies; ++i)
            block.add(file);
    }

    int removedBeforeDrop = 0;
    // Example: entries [A, B, A, C], moving A to 3. The block is [A, A], two A's sit before
    // position 3, and the rest is [B, C], so the target is 1, giving [B, A, A, C].
    for (int i = 0; i < juce::jmin(insertPosition, entries.size()); ++i)
        if (moved.count(pathKey(entries.getReference(i))) > 0)
            ++removedBeforeDrop;

    entries.removeIf([&](const juce::File& entry) { return moved.count(pathKey(entry)) > 0; });

    // Clamped, so an out-of-range position lands at the start or the end.
    const auto target = juce::jlimit(0, entries.size(), insertPosition - removedBeforeDrop);
    entries.insertArray(target, block.begin(), block.size());
    // Reported even when the order came out as it was before.
    changed(SaveSchedule::Change::edit);

    refreshIfSelected(index);
}

} // namespace mv
