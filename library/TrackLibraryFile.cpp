#include "analysis/DataFolder.h"
#include "analysis/DecimalText.h"
#include "base/GuardedXml.h"
#include "base/KeptOriginal.h"
#include "base/SafeFiles.h"
#include "base/XmlWriter.h"
#include "library/TrackLibrary.h"

#include <cmath>
#include <unordered_set>

namespace mv
{

namespace
{
// Values outside these ranges can only come from a damaged or hand-edited file; they read as
// the field's new-record value.
constexpr double kMaxStoredBpm = 1000.0;
// Largest millisecond count a double holds exactly; far beyond any real stamp.
constexpr double kMaxLastPlayedMillis = 9007199254740992.0;
constexpr int kNumCueColours = 8;

// Built once: every attribute name of every record would otherwise go through the global
// identifier pool, under its lock.
struct Names
{
    const juce::Identifier path{"path"}, title{"title"}, artist{"artist"}, bpm{"bpm"}, length{"length"},
        keyPitch{"keyPitch"}, keyMinor{"keyMinor"}, lastPlayed{"lastPlayed"}, gridOffset{"gridOffset"},
        manualBpm{"manualBpm"}, gridLocked{"gridLocked"}, name{"name"};
    const juce::Identifier cue[TrackLibrary::kNumCues]{"cue0", "cue1", "cue2", "cue3"};
    const juce::Identifier cueName[TrackLibrary::kNumCues]{"cueName0", "cueName1", "cueName2", "cueName3"};
    const juce::Identifier cueCol[TrackLibrary::kNumCues]{"cueCol0", "cueCol1", "cueCol2", "cueCol3"};

    static const Names& get()
    {
        static const Names names;
        return names;
    }
};

const char* const kRootTag = "MARVOLT_LIBRARY";
const char* const kTrackTag = "TRACK";
const char* const kPlaylistTag = "PLAYLIST";
const char* const kItemTag = "ITEM";

// A double attribute by the framework's rules, then checked: a missing attribute, a non-finite
// value or one the check refuses gives the fallback.
template <typename Check>
double readDouble(const juce::XmlElement& e, const juce::Identifier& name, double fallback, Check isValid)
{
    if (!e.hasAttribute(name))
        return fallback;

    const auto value = parseLeadingDecimal(e.getStringAttribute(name));
    return std::isfinite(value) && isValid(value) ? value : fallback;
}

// An integer attribute; a missing, out-of-range or overlong value (which saturates out of range
// instead of wrapping round into a plausible number) gives the fallback.
int readSmallInt(const juce::XmlElement& e, const juce::Identifier& name, int fallback, int minValue,
                 int maxValue)
{
    if (!e.hasAttribute(name))
        return fallback;

    const int value = parseLeadingInt(e.getStringAttribute(name));
    return value >= minValue && value <= maxValue ? value : fallback;
}

// Only absolute paths name a file; anything else would be resolved against whatever folder the
// program happens to run in.
bool readPath(const juce::XmlElement& e, const juce::Identifier& name, juce::File& file)
{
    const auto& text = e.getStringAttribute(name);
    if (text.isEmpty() || !juce::File::isAbsolutePath(text))
        return false;

    file = fileFromStoredPath(text);
    return file.getFullPathName().isNotEmpty();
}

TrackLibrary::Track readTrack(const juce::XmlElement& e)
{
    const auto& n = Names::get();
    TrackLibrary::Track t;

    t.title = e.getStringAttribute(n.title);
    t.artist = e.getStringAttribute(n.artist);
    t.bpm = readDouble(e, n.bpm, 0.0, [](double v) { return v >= 0.0 && v <= kMaxStoredBpm; });
    t.length = readDouble(e, n.length, 0.0, [](double v) { return v >= 0.0; });
    t.key.pitch = readSmallInt(e, n.keyPitch, -1, 0, 11);
    t.key.minor = t.key.isPresent() && e.getBoolAttribute(n.keyMinor, false);
    t.lastPlayed = (juce::int64)readDouble(e, n.lastPlayed, 0.0,
                                           [](double v) { return v >= 0.0 && v <= kMaxLastPlayedMillis; });
    t.gridOffset = readDouble(e, n.gridOffset, -1.0, [](double v) { return v >= 0.0; });
    t.manualBpm = readDouble(e, n.manualBpm, 0.0, [](double v) { return v > 0.0 && v <= kMaxStoredBpm; });
    t.gridLocked = e.getBoolAttribute(n.gridLocked, false);

    for (size_t i = 0; i < (size_t)TrackLibrary::kNumCues; ++i)
    {
        t.cues[i] = readDouble(e, n.cue[i], -1.0, [](double v) { return v >= 0.0; });
        t.cueNames[i] = e.getStringAttribute(n.cueName[i]);
        t.cueColours[i] = readSmallInt(e, n.cueCol[i], -1, 0, kNumCueColours - 1);
    }

    return t;
}

juce::XmlElement* writeTrack(const TrackLibrary::Track& t)
{
    const auto& n = Names::get();
    auto* e = new juce::XmlElement(kTrackTag);

    e->setAttribute(n.path, t.file.getFullPathName());
    e->setAttribute(n.title, t.title);
    e->setAttribute(n.artist, t.artist);
    e->setAttribute(n.bpm, t.bpm);
    e->setAttribute(n.length, t.length);

    if (t.key.isPresent())
    {
        e->setAttribute(n.keyPitch, t.key.pitch);
        e->setAttribute(n.keyMinor, t.key.minor ? 1 : 0);
    }

    if (t.lastPlayed > 0)
        e->setAttribute(n.lastPlayed, (double)t.lastPlayed);

    if (t.gridOffset >= 0.0)
        e->setAttribute(n.gridOffset, t.gridOffset);

    if (t.manualBpm > 0.0)
        e->setAttribute(n.manualBpm, t.manualBpm);

    if (t.gridLocked)
        e->setAttribute(n.gridLocked, 1);

    for (size_t i = 0; i < (size_t)TrackLibrary::kNumCues; ++i)
    {
        if (t.cues[i] >= 0.0)
            e->setAttribute(n.cue[i], t.cues[i]);

        if (t.cueNames[i].isNotEmpty())
            e->setAttribute(n.cueName[i], t.cueNames[i]);

        if (t.cueColours[i] >= 0)
            e->setAttribute(n.cueCol[i], t.cueColours[i]);
    }

    return e;
}

juce::XmlElement* writePlaylist(const TrackLibrary::Playlist& playlist)
{
    const auto& n = Names::get();
    auto* e = new juce::XmlElement(kPlaylistTag);
    e->setAttribute(n.name, playlist.name);

    // Prepending in reverse keeps the writer linear; appending walks the child list each time.
    for (int i = playlist.files.size(); --i >= 0;)
    {
        auto* item = new juce::XmlElement(kItemTag);
        item->setAttribute(n.path, playlist.files.getReference(i).getFullPathName());
        e->prependChildElement(item);
    }

    return e;
}

bool hasTag(const juce::XmlElement& e, const char* tag)
{
    return e.getTagName().equalsIgnoreCase(tag);
}
} // namespace

juce::File TrackLibrary::getLibraryFile()
{
    const auto dataFolder = getDataFolder();
    return dataFolder == juce::File() ? juce::File() : dataFolder.getChildFile("library.xml");
}

void TrackLibrary::load()
{
    tracks.clearQuick();
    playlists.clearQuick();
    loadReport = {};
    keptOriginal.clear();

    if (libraryFile.existsAsFile())
    {
        const auto root = parseGuardedXml(libraryFile.loadFileAsString());

        if (root == nullptr)
        {
            // An empty library saved over it at exit would lose the user's collection.
            const auto aside = freeSiblingNamedNow(libraryFile, ".bad-");
            if (libraryFile.moveFileTo(aside))
                loadReport.movedAside = aside;
            else
                loadReport.savingBlocked = true;
        }
        else
        {
            const auto& n = Names::get();

            for (auto* child : root->getChildIterator())
            {
                if (!hasTag(*child, kPlaylistTag))
                    continue;

                Playlist playlist;
                playlist.name = child->hasAttribute(n.name) ? child->getStringAttribute(n.name) : "Playlist";

                for (auto* item : child->getChildIterator())
                {
                    if (!hasTag(*item, kItemTag))
                        continue;

                    juce::File file;
                    if (readPath(*item, n.path, file))
                        playlist.files.add(file);
                    else
                        ++loadReport.droppedPlaylistEntries;
                }

                playlists.add(std::move(playlist));
            }

            // One record per file: a second record would silently miss every later update.
            std::unordered_set<juce::String, PathHash> seen(1024);

            for (auto* child : root->getChildIterator())
            {
                if (!hasTag(*child, kTrackTag))
                    continue;

                juce::File file;
                if (!readPath(*child, n.path, file) || !seen.insert(pathKey(file)).second)
                {
                    ++loadReport.droppedTracks;
                    continue;
                }

                auto track = readTrack(*child);
                track.file = file;
                tracks.add(std::move(track));
            }

            // The next save writes what was read; what could not be read survives in a copy.
            if (loadReport.droppedTracks > 0 || loadReport.droppedPlaylistEntries > 0)
            {
                keptOriginal.keepBeforeSaving(libraryFile);
                loadReport.keptOriginal = keptOriginal.getCopy();
            }
        }
    }

    rebuildView();
}

juce::String TrackLibrary::LoadReport::describe() const
{
    if (savingBlocked)
        return "library.xml could not be read and is left as it is: changes in this session will not be "
               "saved";

    if (movedAside != juce::File())
        return "library.xml could not be read; it was kept as " + movedAside.getFileName();

    juce::StringArray dropped;
    if (droppedTracks > 0)
        dropped.add(juce::String(droppedTracks) + (droppedTracks == 1 ? " track" : " tracks"));
    if (droppedPlaylistEntries > 0)
        dropped.add(juce::String(droppedPlaylistEntries) +
                    (droppedPlaylistEntries == 1 ? " playlist entry" : " playlist entries"));

    if (dropped.isEmpty())
        return {};

    return dropped.joinIntoString(" and ") +
           " in library.xml could not be read (no full path, or listed twice); the original is kept as " +
           keptOriginal.getFileName();
}

juce::MemoryBlock TrackLibrary::writeDocument(const juce::Array<Track>& tracks,
                                              const juce::Array<Playlist>& playlists)
{
    juce::XmlElement root(kRootTag);

    for (int i = playlists.size(); --i >= 0;)
        root.prependChildElement(writePlaylist(playlists.getReference(i)));

    for (int i = tracks.size(); --i >= 0;)
        root.prependChildElement(writeTrack(tracks.getReference(i)));

    return writeXmlDocument(root);
}

juce::String TrackLibrary::describeSaveFailure(const juce::String& reason)
{
    return "Could not save the library to library.xml (" + reason +
           "); the last saved copy is kept and your changes stay in this session";
}

bool TrackLibrary::prepareToSave()
{
    return !loadReport.savingBlocked && libraryFile != juce::File();
}

void TrackLibrary::handleSaveResult(const FileWriteResult& result)
{
    const auto outcome = keptOriginal.noteWriteResult(result);
    if (outcome == KeptOriginal::Outcome::written)
        return;

    // The snapshot is unsaved again: the next save (the next change, or the exit) writes it,
    // unless this run may no longer write the file.
    saveSchedule.writeFailed();

    if (outcome == KeptOriginal::Outcome::originalNotKept)
    {
        // Saving would lose the records that could not be read: this run leaves the file alone.
        if (!loadReport.savingBlocked && onSaveFailed)
            onSaveFailed("Could not keep a copy of library.xml as it was read: changes in this session "
                         "will not be saved");
        loadReport.savingBlocked = true;
        return;
    }

    if (onSaveFailed)
        onSaveFailed(describeSaveFailure(result.error));
}

BackgroundSaver& TrackLibrary::getSaver()
{
    if (saver == nullptr)
        saver = std::make_unique<BackgroundSaver>(
            [this](const FileWriteResult& result) { handleSaveResult(result); }, "Library saver");
    return *saver;
}

BackgroundSaver::Write TrackLibrary::makeSnapshotWrite() const
{
    // Copies share every text with the records, so this costs a pass over the records and no
    // more; the document is built and written on the saver's thread.
    return [file = libraryFile, copyToMake = keptOriginal.getCopyToMake(), snapshotTracks = tracks,
            snapshotPlaylists = playlists]
    {
        const auto document = writeDocument(snapshotTracks, snapshotPlaylists);
        return writeKeepingOriginal(file, copyToMake, document.getData(), document.getSize());
    };
}

bool TrackLibrary::save(int waitMs)
{
    if (!prepareToSave())
        return false;

    // The whole library goes, the batched results with the edits.
    saveSchedule.snapshotTaken();
    const auto result = getSaver().writeAndWait(makeSnapshotWrite(), waitMs);

    // Still being written (a slow or dead disk): its result is reported when it ends.
    if (!result.has_value())
        return false;

    handleSaveResult(*result);
    return result->ok;
}

void TrackLibrary::saveInBackground()
{
    submitSnapshot();
}

bool TrackLibrary::submitSnapshot()
{
    saveSchedule.snapshotTaken();

    if (!prepareToSave())
    {
        // Tried again with the next change, not over and over while nothing changes.
        saveSchedule.writeFailed();
        return false;
    }

    getSaver().submit(makeSnapshotWrite());
    return true;
}

bool TrackLibrary::saveIfDue()
{
    if (saveSchedule.isDue(steadyClock()))
        return submitSnapshot();

    // The timer fired before the steady clock reached the moment it was set for.
    scheduleAutosave();
    return false;
}

void TrackLibrary::changed(SaveSchedule::Change change)
{
    saveSchedule.noteChange(change, steadyClock());
    scheduleAutosave();
}

void TrackLibrary::scheduleAutosave()
{
    const auto dueMs = saveSchedule.getDueMs();
    if (libraryFile == juce::File() || !dueMs.has_value())
        return;

    // A timer set for a moment still ahead and no later than the due one looks again then, so a
    // stream of changes costs no timer calls; a change due sooner (an edit among waiting results)
    // sets it anew, and so does one that finds it set for a moment already past.
    const auto nowMs = steadyClock();
    if (autosaveTimer.isTimerRunning() && autosaveTimerDueMs > nowMs && autosaveTimerDueMs <= *dueMs)
        return;

    autosaveTimerDueMs = *dueMs;
    autosaveTimer.startTimer(
        (int)juce::jlimit<juce::int64>(1, SaveSchedule::kRecomputableDelayMs, *dueMs - nowMs));
}

} // namespace mv
