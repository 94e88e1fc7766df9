#include "analysis/AnalysisCache.h"
#include "analysis/AudioSourceLimits.h"
#include "analysis/Id3Tags.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackMetadata.h"
#include "library/TrackLibrary.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace mv
{

namespace
{
// Identifies a folder however it was reached, so a symbolic link back up the tree (or a second
// link to a folder already walked) is not entered again.
class VisitedFolders
{
public:
    // False when the folder was seen before.
    bool add(const juce::File& dir)
    {
#if !JUCE_WINDOWS
        struct stat info;
        if (::stat(dir.getFullPathName().toRawUTF8(), &info) == 0)
            return identities.insert({(juce::uint64)info.st_dev, (juce::uint64)info.st_ino}).second;
#endif
        return paths.insert(dir.getLinkedTarget().getFullPathName()).second;
    }

private:
    std::set<std::pair<juce::uint64, juce::uint64>> identities;
    std::set<juce::String> paths;
};

// Lengths and tempos from file headers: anything not a positive finite number means unknown.
double positiveOrZero(double value)
{
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

// Opening a FIFO or a device named like an audio file would block the scan or read forever.
bool isSpecialFile(const juce::File& file)
{
#if !JUCE_WINDOWS
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode);
#else
    juce::ignoreUnused(file);
    return false;
#endif
}
} // namespace

//==============================================================================
struct TrackLibrary::ScanJob
{
    ScanJob(TrackLibrary& owner, const juce::File& folderToScan, bool scanRecursively, int choiceAtStart)
        : library(&owner), alive(owner.alive), formats(owner.scanFormats), folder(folderToScan),
          recursive(scanRecursively), choice(choiceAtStart)
    {
    }

    // On a scan thread.
    void run(const StallTolerantPool::ShouldStop& shouldStop)
    {
        // Looked at here, not when the scan is asked for: the folder may lie on a share that has
        // stopped answering, and the message thread never waits for one.
        if (!folder.isDirectory())
            return;

        bool stopped = false;
        auto records = readFolder(
            folder, recursive, *formats, [this, &shouldStop] { return shouldStop() || !alive->load(); },
            stopped);

        if (stopped)
            return;

        juce::MessageManager::callAsync(
            [lib = library, flag = alive, scanned = std::move(records), dir = folder, rec = recursive,
             atStart = choice]() mutable
            {
                if (!flag->load())
                    return;

                lib->mergeScanResults(std::move(scanned), dir, rec, lib->listChoices == atStart);
            });
    }

    TrackLibrary* library; // only behind `alive`, on the message thread
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<juce::AudioFormatManager> formats;
    juce::File folder;
    bool recursive;
    int choice; // the library's list choices when the scan was asked for
};

void TrackLibrary::scanFolder(const juce::File& folderToScan, bool recursive)
{
    if (!juce::File::isAbsolutePath(folderToScan.getFullPathName()))
        return;

    const auto job = std::make_shared<ScanJob>(*this, folderToScan, recursive, ++listChoices);
    scanPool.add(folderToScan.getFullPathName(),
                 [job](const StallTolerantPool::ShouldStop& shouldStop) { job->run(shouldStop); });
}

//==============================================================================
juce::Array<TrackLibrary::Track> TrackLibrary::readFolder(const juce::File& folderToScan, bool recursive,
                                                          juce::AudioFormatManager& formats,
                                                          const std::function<bool()>& shouldStop,
                                                          bool& stopped)
{
    juce::Array<Track> records;
    // Matched ignoring case, so "Track.FLAC" counts.
    const auto audioExtensions = getTrackExtensionList();
    VisitedFolders visited;
    visited.add(folderToScan);

    // One iterator per open folder: a subfolder's files come right where the subfolder is met.
    // The stop request is looked at for every entry, so a tree of empty folders or of other
    // files cannot hold up the library's destruction either.
    std::vector<juce::RangedDirectoryIterator> open;
    open.emplace_back(folderToScan, false, "*", juce::File::findFilesAndDirectories);

    while (!open.empty())
    {
        if (shouldStop())
        {
            stopped = true;
            return {};
        }

        auto& it = open.back();
        if (it == juce::RangedDirectoryIterator())
        {
            open.pop_back();
            continue;
        }

        const auto entry = *it;
        ++it;
        const auto file = entry.getFile();

        if (entry.isDirectory())
        {
            if (recursive && visited.add(file))
                open.emplace_back(file, false, "*", juce::File::findFilesAndDirectories);
            continue;
        }

        if (!file.hasFileExtension(audioExtensions) || isSpecialFile(file))
            continue;

        Track track;
        track.file = file;

        juce::StringPairArray metadata; // keys ignore case
        if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(file)})
        {
            metadata.addArray(reader->metadataValues);

            // Never more than the file can hold; a compressed reader reports 0 when its header's
            // claim is beyond what the file's size allows, and the analysis records the real length.
            if (reader->sampleRate > 0.0)
                track.length = positiveOrZero((double)getReadableLength(*reader) / reader->sampleRate);
        }

        const auto tags = readId3Tags(file);
        if (tags.title.isNotEmpty())
            metadata.set(kTitleMetadataKey, tags.title);
        if (tags.artist.isNotEmpty())
            metadata.set(kArtistMetadataKey, tags.artist);

        splitTitleAndArtist(file, metadata, track.title, track.artist);
        track.tagBpm = tags.bpm;

        const auto summary = AnalysisCache::readSummary(file);
        if (summary.valid)
        {
            track.bpm = positiveOrZero(summary.bpm);
            track.key = summary.key.isPresent() ? summary.key : MusicalKey{};

            if (summary.durationSeconds > 0.0 && std::isfinite(summary.durationSeconds))
                track.length = summary.durationSeconds;
        }
        else if (tags.bpm > 0.0)
        {
            track.bpm = tags.bpm;
        }

        records.add(std::move(track));
    }

    return records;
}

void TrackLibrary::mergeScanResults(juce::Array<Track> scanned, const juce::File& scannedFolder,
                                    bool recursive, bool showScannedFolder)
{
    const auto& index = getPathIndex();

    juce::Array<juce::File> files;
    files.ensureStorageAllocated(scanned.size());

    for (auto& record : scanned)
    {
        files.add(record.file);
        const auto found = index.find(pathKey(record.file));

        if (found == index.end())
        {
            tracks.add(record);
            indexNewRecords(); // a second scanned entry for the same file updates this record
            continue;
        }

        auto& known = tracks.getReference(found->second.last);
        known.title = record.title;
        known.artist = record.artist;

        // A file that could not be read this time says nothing about its length.
        if (record.length > 0.0)
            known.length = record.length;

        if (record.bpm > 0.0)
            known.bpm = record.bpm;

        if (record.key.isPresent())
            known.key = record.key;
    }

    if (!scanned.isEmpty())
        changed(SaveSchedule::Change::recomputable);

    if (showScannedFolder)
    {
        folder = scannedFolder;
        folderRecursive = recursive;
        selectedPlaylist = -1;
    }

    refresh();

    if (onScanFinished)
        onScanFinished(scannedFolder, files);
}

} // namespace mv
