#pragma once

#include "analysis/MusicalKey.h"
#include "base/KeptOriginal.h"
#include "base/StallTolerantPool.h"
#include "library/BackgroundSaver.h"
#include "library/SaveSchedule.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mv
{

// The user's track collection: one record per known audio file, the playlists, and the one
// filtered, searched and sorted view the browser table shows. Everything here lives on the
// message thread; the folder scan works on its own thread and hands its results back through
// a posted merge.
class TrackLibrary
{
public:
    static constexpr int kNumCues = 4;

    // Everything the program remembers about one audio file between runs.
    struct Track
    {
        juce::File file;
        juce::String title;
        juce::String artist;
        double bpm = 0.0;    // 0 = none
        double tagBpm = 0.0; // from the tag when a scan first added the record; never saved
        double length = 0.0; // seconds; 0 = not measured
        MusicalKey key{};
        std::array<double, kNumCues> cues{-1.0, -1.0, -1.0, -1.0}; // seconds; -1 = not set
        std::array<juce::String, kNumCues> cueNames;
        std::array<int, kNumCues> cueColours{-1, -1, -1, -1}; // palette index; -1 = default
        juce::int64 lastPlayed = 0;                           // ms since 1970; 0 = never
        double gridOffset = -1.0;                             // seconds; -1 = detected
        double manualBpm = 0.0;                               // 0 = none
        bool gridLocked = false;
    };

    struct Playlist
    {
        juce::String name;
        juce::Array<juce::File> files;
    };

    // Milliseconds: since 1970 for the wall clock of played marks; since any fixed moment for the
    // steady clock that times the saves.
    using Clock = std::function<juce::int64()>;

    // Reads library.xml from the data folder.
    TrackLibrary();
    // Reads and writes the given file instead of the one in the data folder, stamps played marks
    // with the given clock (the wall clock when empty) and times its saves by the given steady
    // clock (the system's when empty). An empty File keeps the library in memory only.
    explicit TrackLibrary(const juce::File& libraryFileToUse, Clock clockToUse = {},
                          Clock steadyClockToUse = {});
    ~TrackLibrary();

    std::function<void()> onChanged;
    std::function<void(const juce::File& folder, const juce::Array<juce::File>& files)> onScanFinished;
    // Message thread: library.xml could not be written; the text says so for the status line.
    std::function<void(const juce::String& message)> onSaveFailed;

    juce::String searchText;
    juce::File folder;
    bool folderRecursive = true;
    int selectedPlaylist = -1;
    int sortColumn = 3;
    bool sortForwards = true;

    // Used only by the scan threads once construction is over. Shared with running scans, which
    // can outlive the library when a read never returns (a dead network share).
    const std::shared_ptr<juce::AudioFormatManager> scanFormats =
        std::make_shared<juce::AudioFormatManager>();
    juce::AudioFormatManager& formatManager = *scanFormats;

    // Scans run one at a time, in the order asked for. One that shows no progress for
    // kScanStalledAfterMs is stuck in a folder that does not answer (a dead network share): the
    // next scan starts on another thread, and scans of that folder wait, without a thread, until
    // it answers. A stuck scan keeps its thread until its call returns; past kMaxStuckScans of
    // them, further scans wait for one to return.
    static constexpr int kScanStalledAfterMs = 2000;
    static constexpr int kMaxStuckScans = 16;
    StallTolerantPool scanPool{"Scanner", 1, kScanStalledAfterMs, kMaxStuckScans};

    //==============================================================================
    // Persistence (TrackLibraryFile.cpp)

    // "library.xml" in the data folder; an empty File when the data folder cannot be found.
    static juce::File getLibraryFile();

    // Every change to what library.xml holds is saved in the background on its own: the DJ's edits
    // within seconds, analysis and scan results in batches (SaveSchedule).

    // How long save() waits by default for its write (and one still under way before it).
    static constexpr int kSaveWaitMs = 2000;

    // Writes library.xml now and waits for it, at most waitMs, replacing the old file only once
    // the new one is complete on the disk. False, with the old file left as it was and
    // onSaveFailed told, when it could not be written; false too when the write has not ended in
    // time (a slow or dead disk): it goes on in the background and reports as saveInBackground.
    // The message thread never touches the disk, and writes land in the order they were asked.
    bool save(int waitMs = kSaveWaitMs);

    // Takes a snapshot of the records and playlists and writes it on the saver's thread. The
    // message thread copies the records (their texts are shared, not copied) and nothing more.
    void saveInBackground();

    // Writes library.xml in the background when a save is due by the steady clock; true when it
    // did. The library's own timer calls it; a test or a benchmark that runs the steady clock
    // itself calls it after moving the clock.
    bool saveIfDue();

    // Something changed since the last snapshot was saved (or could not be).
    bool hasUnsavedChanges() const noexcept { return saveSchedule.hasUnsavedChanges(); }

    // The status-line text for a save that failed for the given reason.
    static juce::String describeSaveFailure(const juce::String& reason);

    // The whole library.xml document for the records and playlists. Any thread.
    static juce::MemoryBlock writeDocument(const juce::Array<Track>& tracks,
                                           const juce::Array<Playlist>& playlists);

    // What reading library.xml could not take in, for the status line. Records are dropped when
    // their path is not absolute (a file written on another system) or names a file already read;
    // playlist entries when their path is not absolute. When anything was dropped, the file as it
    // was read is kept beside the new one, under `keptOriginal`, by the first save.
    struct LoadReport
    {
        int droppedTracks = 0;
        int droppedPlaylistEntries = 0;
        juce::File keptOriginal; // empty when nothing was dropped
        juce::File movedAside;   // where an unparsable library.xml went; empty when none was

        // library.xml still holds data this run could not read, and could be neither moved
        // aside nor copied: this run never writes over it.
        bool savingBlocked = false;

        bool hasProblems() const noexcept
        {
            return droppedTracks > 0 || droppedPlaylistEntries > 0 || movedAside != juce::File() ||
                   savingBlocked;
        }

        // One line for the status line; empty when there was no problem.
        juce::String describe() const;
    };

    const LoadReport& getLoadReport() const noexcept { return loadReport; }

    //==============================================================================
    // Folder scan (TrackLibraryScan.cpp)

    // When its records are merged, a scan shows its folder in the view, but only when the user has
    // chosen no other list since it was asked for (a folder, a playlist, the whole collection or
    // another scan): a scan held up by a slow share never takes the view from what the DJ picked
    // meanwhile. The records are merged either way.
    //
    // Nothing happens when the path is no folder; that is found on the scan's thread, so the
    // message thread never waits on a disk.
    void scanFolder(const juce::File& folderToScan, bool recursive);

    // Title and artist from the metadata (keys ignoring case), else from the file name, split
    // at the first " - " into artist and title.
    static void splitTitleAndArtist(const juce::File& file, const juce::StringPairArray& metadata,
                                    juce::String& title, juce::String& artist);

    //==============================================================================
    // Records and playlists, read-only: they change only through the calls below, which note
    // what library.xml has to be written for.

    // The whole collection in insertion order; records are never removed.
    const juce::Array<Track>& getTracks() const noexcept { return tracks; }
    // Indices into getTracks(), one per visible row, in display order.
    const juce::Array<int>& getView() const noexcept { return view; }
    const juce::Array<Playlist>& getPlaylists() const noexcept { return playlists; }

    // Appends the record as it is, every field included, for a file that has no record yet (a
    // lookup finds the first record of a file). The view is not rebuilt. Returns its index.
    int addTrack(Track record);

    //==============================================================================
    // View

    void rebuildView();
    void refresh();
    void setSearchText(const juce::String& text);
    void setSort(int column, bool forwards);
    void showFolder(const juce::File& folderToShow);
    void selectPlaylist(int index);
    // The view shows a playlist (and not a folder or the whole collection).
    bool isPlaylistSelected() const noexcept { return isValidPlaylist(selectedPlaylist); }
    const Track* getTrackAtRow(int row) const;
    juce::Array<juce::File> getVisibleFiles() const;

    //==============================================================================
    // Lookups and per-record changes

    // The first record, in collection order, for the file; null when there is none. Looked up
    // by path in constant time.
    const Track* findTrack(const juce::File& file) const;
    bool isGridLocked(const juce::File& file) const;
    void updateTrack(const juce::File& file, double bpm, double length, MusicalKey key, bool notify);
    void markPlayed(const juce::File& file);
    void clearPlayed();
    void setGridLocked(const juce::File& file, bool locked);
    void setManualBpm(const juce::File& file, double bpm);
    void setGridOffset(const juce::File& file, double seconds);
    void setCueInfo(const juce::File& file, int index, const juce::String& name, int colourIndex);
    void setCuePositions(const juce::File& file, double cue1, double cue2, double cue3, double cue4);

    // The browser dims a track played within this long before now; a stamp in the future
    // counts as recent, 0 never does.
    static constexpr juce::int64 kRecentlyPlayedMillis = 6 * 60 * 60 * 1000;
    static bool isRecentlyPlayed(const Track& track, juce::int64 nowMillis) noexcept;

    //==============================================================================
    // Playlists

    int createPlaylist(const juce::String& name);
    void renamePlaylist(int index, const juce::String& name);
    void deletePlaylist(int index);
    void addToPlaylist(int index, const juce::Array<juce::File>& files);
    void removeFromPlaylist(int index, const juce::Array<juce::File>& files);
    void insertIntoPlaylist(int index, const juce::Array<juce::File>& files, int insertPosition);

    //==============================================================================
    // Sorting

    // Ascending by Camelot number, minor before major (1A, 1B, 2A ... 12B), then no key.
    static int keyRank(const MusicalKey& key) noexcept;

    // Whether a record passes the search filter: the search text occurs, ignoring case, in its
    // title, its artist or its file name (extension included).
    bool matchesSearch(const Track& track) const;

    // A folder's name as the browser shows it: its file name, or its path for a root that has
    // no name of its own.
    static juce::String getFolderName(const juce::File& folder);

    // Two files are the same track when their paths are equal by the file system's rule
    // (exact on Linux).
    static bool isSameFile(const juce::File& a, const juce::File& b) noexcept;
    // The hash-map key of a file under that rule.
    static juce::String pathKey(const juce::File& file);
    struct PathHash
    {
        size_t operator()(const juce::String& s) const noexcept { return (size_t)s.hashCode64(); }
    };
    using PathSet = std::unordered_set<juce::String, PathHash>;

    // The path keys of every file that isGridLocked answers true for: a copy another thread may
    // consult. Walks the records without touching the file system.
    PathSet getGridLockedPathKeys() const;

private:
    struct ScanJob;

    juce::Array<Track> tracks;
    juce::Array<int> view;
    juce::Array<Playlist> playlists;

    void load();
    // A change that library.xml holds, saved in the background when its kind says.
    void changed(SaveSchedule::Change change);
    // Sets the timer for the next save that is due, unless it is set for an earlier moment.
    void scheduleAutosave();
    // Hands a snapshot to the writer; false when this run must not write library.xml.
    bool submitSnapshot();
    // False when this run must not write library.xml. Touches no disk: the original of a load
    // that dropped something is kept by the first write, on the saver's thread.
    bool prepareToSave();
    BackgroundSaver& getSaver();
    // A write of library.xml as it is now, to run on the saver's thread.
    BackgroundSaver::Write makeSnapshotWrite() const;
    void handleSaveResult(const FileWriteResult& result);
    bool isInFolderFilter(const juce::String& path, const juce::String& folderPrefix) const;
    void sortView();
    bool isValidPlaylist(int index) const noexcept
    {
        return juce::isPositiveAndBelow(index, playlists.size());
    }
    void refreshIfSelected(int playlistIndex);
    static juce::Array<Track> readFolder(const juce::File& folderToScan, bool recursive,
                                         juce::AudioFormatManager& formats,
                                         const std::function<bool()>& shouldStop, bool& stopped);
    void mergeScanResults(juce::Array<Track> scanned, const juce::File& scannedFolder, bool recursive,
                          bool showScannedFolder);

    // Upper-cased UTF-8 copies of the texts the view searches and sorts by, kept per record so a
    // keystroke does not case-fold the whole collection again. Each entry holds the strings it was
    // made from; while those are still the record's strings (same shared text), the copy is valid.
    // The title, the artist and the file name sit in one string, each ended by a zero byte that no
    // search text holds, so one search of it tells whether any of the three holds the text.
    struct FoldedText
    {
        juce::String titleSource, artistSource, pathSource;
        std::string text;
        size_t artistStart = 0, fileNameStart = 0;

        std::string_view title() const noexcept { return {text.data(), artistStart - 1}; }
        std::string_view artist() const noexcept
        {
            return {text.data() + artistStart, fileNameStart - artistStart - 1};
        }
    };
    const FoldedText& foldedTextFor(int trackIndex);
    // Brings every record's folded text up to date, so that a rebuild can read them as they are.
    void updateFoldedTexts();
    bool matchesFoldedSearch(const FoldedText& text, const std::string& foldedSearch) const;

    std::vector<FoldedText> foldedText;

    // Every record's place in the collection sorted by folded title (or artist), equal texts
    // sharing a place, and the records in that order (equal texts in collection order). Sorting a
    // view by it orders rows exactly as comparing the texts would, at the cost of comparing
    // integers; it is worked out again only after a text changed. Read after updateFoldedTexts.
    struct TextRank
    {
        std::vector<int> rankOf;
        std::vector<int> order;
        bool valid = false;
    };
    const TextRank& getTextRank(TextRank& rank, std::string_view (FoldedText::*field)() const noexcept);
    // Sorts a view built in collection order (each record once) by a text rank without comparing:
    // the rank's order, kept to the view's records.
    void sortCollectionViewBy(const TextRank& rank);
    void sortByText(const TextRank& rank);

    TextRank titleRank, artistRank;

    // Full path (by the file system's case rule) to the first and the last record with that path.
    // Lookups take the first, as a search in collection order would; playlist views and scan
    // merges take the last. Records appended since the last lookup are indexed when the next one
    // comes.
    struct IndexEntry
    {
        int first, last;
    };
    using PathIndex = std::unordered_map<juce::String, IndexEntry, PathHash>;

    int indexOfTrack(const juce::File& file) const;
    // The record a change goes to: findTrack's, writable.
    Track* findRecord(const juce::File& file);
    const PathIndex& getPathIndex();
    void indexNewRecords() const;
    void reindexAllRecords() const;

    mutable PathIndex pathIndex;
    mutable int numIndexedRecords = 0;

    const juce::File libraryFile;
    const Clock clock;
    const Clock steadyClock;

    LoadReport loadReport;

    // Counts the user's list choices (showFolder, selectPlaylist, scanFolder), so that a scan's
    // merge can tell whether its folder is still the latest one.
    int listChoices = 0;

    // Where library.xml as read goes, when it held what could not be read (loadReport.keptOriginal),
    // and whether a write has made that copy yet.
    KeptOriginal keptOriginal;

    SaveSchedule saveSchedule;

    struct AutosaveTimer : juce::Timer
    {
        std::function<void()> onTimer;
        void timerCallback() override
        {
            stopTimer();
            onTimer();
        }
    };
    AutosaveTimer autosaveTimer;
    juce::int64 autosaveTimerDueMs = 0; // by the steady clock, while the timer runs
    std::unique_ptr<BackgroundSaver> saver;

    // Shared with running scans and posted merges. Cleared by the destructor after the final
    // save, so a scan stops before its next file and a posted merge does nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_WEAK_REFERENCEABLE(TrackLibrary)
    JUCE_DECLARE_NON_COPYABLE(TrackLibrary)
};

} // namespace mv
