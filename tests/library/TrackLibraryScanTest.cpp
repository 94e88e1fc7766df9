/*
 * Tests how TrackLibrary scans folders: which files a scan picks up and in what order, and where
 * each record's title, artist, tempo, key and length come from (tags, a valid analysis cache, the
 * audio reader or the file name). It also checks how a rescan merges with records that hold the
 * user's own data, and how scans end when the library is destroyed or a share stops answering.
 * Helpers write real silent WAV files, ID3-tagged files that hold no audio, and analysis caches.
 * ScanFixture starts a scan and pumps messages until onScanFinished reports, because scans run in
 * the background and deliver their merge on the message thread.
 */
#include "LibraryTestSupport.h"

#include "analysis/AnalysisCache.h"
#include "analysis/TagText.h"
#include "engine/TrackBuffer.h"
#include "library/SaveSchedule.h"
#include "support/StuckShareControl.h"
#include "support/TaggedFlac.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace mv;
using namespace mv::test;

namespace
{
// A short mono WAV file of silence; its length is what the scan should report.
void writeWav(const juce::File& file, double seconds, double sampleRate = 8000.0)
{
    // Deleting first means a createOutputStream that appends to an old file cannot leave stale
    // bytes in front of the new WAV.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    // A writer that was created owns the stream, so the unique_ptr lets go of it only after that
    // check has passed. If creation failed, the stream is still freed normally.
    stream.release();
    // The sample count fixes the length the reader reports. For example, 0.5 s at 8000 Hz is 4000
    // samples, and the scan reads back 0.5. The header is completed when the writer is destroyed
    // at the end of the function.
    juce::AudioBuffer<float> silence(1, (int)(seconds * sampleRate));
    silence.clear();
    writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
}

// An ID3v2.3 tag with the given text frames (Latin-1), followed by bytes no decoder accepts.
void writeTaggedFile(const juce::File& file,
                     std::initializer_list<std::pair<const char*, const char*>> frames)
{
    juce::MemoryOutputStream body;
    for (const auto& [id, text] : frames)
    {
        // Each ID3v2.3 text frame has a 4-byte ID, a 4-byte big-endian size, 2 flag bytes, then an
        // encoding byte and the text with no terminator. The size counts the encoding byte too, so
        // "126" gives a size of 4.
        const auto length = (int)std::strlen(text);
        body.write(id, 4);
        body.writeIntBigEndian(length + 1);
        body.writeShort(0);
        body.writeByte(0); // ISO-8859-1
        body.write(text, (size_t)length);
    }

    const auto size = (int)body.getDataSize();
    juce::MemoryOutputStream out;
    // The header is "ID3", then major version 3, revision 0 and no flags.
    out.write("ID3", 3);
    out.writeByte(3);
    out.writeByte(0);
    out.writeByte(0);
    // The tag size goes into four bytes of 7 bits each, high part first. For a 200-byte body that
    // is 0, 0, 1, 72.
    for (int shift : {21, 14, 7, 0})
        out.writeByte((char)((size >> shift) & 0x7f));
    out << body.getMemoryBlock();
    // These trailing bytes make sure no decoder opens the file as audio, which is why these tracks
    // end up with a length of 0.
    out.writeString("not audio");

    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

// A valid analysis cache file for the audio file as it is now.
void writeCache(const juce::File& file, double bpm, MusicalKey key, double durationSeconds)
{
    constexpr double rate = 8000.0;
    // The buffer holds durationSeconds of samples split into four waveform columns. For example,
    // 2.0 s gives 16000 samples and 4000 per column. The peak and band values are constants,
    // because only the tempo, key and duration matter to the scan.
    mv::TrackBuffer buffer(1, (int)(durationSeconds * rate), rate);
    constexpr size_t columns = 4;
    buffer.samplesPerColumn = (int)(durationSeconds * rate / columns);
    buffer.peaks.assign(columns, 0.5f);
    for (auto& band : buffer.bandPeaks)
        band.assign(columns, 0.25f);
    for (auto& band : buffer.bandRms)
        band.assign(columns, 0.125f);
    buffer.bpm = bpm;
    buffer.keyPitch = key.pitch;
    buffer.keyMinor = key.minor;
    // The stamp is taken from the audio file as it is now, so the cache must be written after the
    // audio file. Writing the audio again later would leave a cache that no longer matches it.
    ASSERT_TRUE(AnalysisCache::write(file, buffer, AnalysisCache::getStamp(file)));
    // A summary that reads back as valid is what the scan accepts in place of the tags or the
    // reader.
    ASSERT_TRUE(AnalysisCache::readSummary(file).valid);
}

// What the last onScanFinished call reported. scan() clears it before each run, so an earlier
// result cannot end the next wait.
struct ScanResult
{
    bool finished = false;
    juce::File folder;
    juce::Array<juce::File> files;
};

struct ScanFixture : LibraryFixture
{
    TempFolder temporary;
    // A name of its own: the analysis cache is keyed by path and outlives the test's folder.
    juce::File music = temporary.getChildFile(juce::Uuid().toDashedString());
    // On the test clock, a save that falls due is written only when the test calls saveIfDue after
    // moving steadyMillis.
    std::unique_ptr<TrackLibrary> library = makeOnTestClock();
    ScanResult result;
    int changes = 0;

    ScanFixture()
    {
        music.createDirectory();
        // Counts notifications so tests can check that a whole scan merges with exactly one.
        library->onChanged = [this] { ++changes; };
        // Tests that install their own onScanFinished lose this capture, and then scan() only
        // waits if their handler sets result.finished.
        library->onScanFinished = [this](const juce::File& f, const juce::Array<juce::File>& list)
        {
            result.finished = true;
            result.folder = f;
            result.files = list;
        };
    }

    juce::File file(const juce::String& relative) const { return music.getChildFile(relative); }

    void scan(const juce::File& folder, bool recursive)
    {
        // Cleared before the call, because the report could come in before the wait starts.
        result = {};
        library->scanFolder(folder, recursive);
        ASSERT_TRUE(pumpMessagesUntil([this] { return result.finished; }));
    }

    // The scanned files relative to the music folder, sorted, joined by "|".
    juce::String scannedNames() const
    {
        juce::StringArray names;
        for (const auto& f : result.files)
            names.add(f.getRelativePathFrom(music));
        names.sort(false);
        return names.joinIntoString("|");
    }
};
} // namespace

TEST(TrackLibraryScan, TitleAndArtistFromMetadataOrFileName)
{
    struct Case
    {
        const char* path;
        const char* tagTitle;
        const char* tagArtist;
        const char* title;
        const char* artist;
    };
    // With no tags, the name loses only its last extension and is split at the first " - ", with
    // both parts trimmed: "A - B - C" gives artist A and title "B - C". If the artist part would
    // be empty (" - Intro") or there is no spaced dash ("A-B"), the whole name becomes the title,
    // untouched. A tag title replaces the name and leaves the artist empty unless the artist is
    // tagged too. A tag artist alone keeps the whole name as the title.
    const std::vector<Case> cases{
        {"/m/Artist A - Song B.wav", "", "", "Song B", "Artist A"},
        {"/m/ - Intro.wav", "", "", " - Intro", ""},
        {"/m/A - B - C.mp3", "", "", "B - C", "A"},
        {"/m/  Spaced   -   Out  .wav", "", "", "Out", "Spaced"},
        {"/m/Name.with.dots.mp3", "", "", "Name.with.dots", ""},
        {"/m/.hidden", "", "", ".hidden", ""},
        {"/m/no extension", "", "", "no extension", ""},
        {"/m/A-B.wav", "", "", "A-B", ""},
        {"/m/Band - Name.wav", "Tagged", "", "Tagged", ""}, // a tag title keeps an empty artist
        {"/m/Band - Name.wav", "", "Tagged Band", "Band - Name", "Tagged Band"},
        {"/m/x.wav", "T", "A", "T", "A"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        juce::StringPairArray metadata;
        if (*c.tagTitle != 0)
            metadata.set("TITLE", c.tagTitle); // keys are looked up ignoring case
        if (*c.tagArtist != 0)
            metadata.set("Artist", c.tagArtist);

        juce::String title, artist;
        // This is a static call that fills title and artist through its reference parameters, so
        // it runs without a library.
        TrackLibrary::splitTitleAndArtist(juce::File(c.path), metadata, title, artist);
        EXPECT_EQ(title, juce::String(c.title));
        EXPECT_EQ(artist, juce::String(c.artist));
    }
}

TEST(TrackLibraryScan, FindsAudioFilesIgnoringExtensionCaseWithAndWithoutSubfolders)
{
    ScanFixture f;
    writeWav(f.file("Artist - One.wav"), 0.5);
    writeWav(f.file("Track.FLAC"), 0.25); // a WAV under another name: still a reader, still found
    writeWav(f.file(".hidden.Wav"), 0.25);
    f.file("notes.txt").replaceWithText("not audio");
    f.file("cover.jpg").replaceWithText("not audio");
    f.file("folder.mp3").createDirectory(); // a folder is never a track
    writeWav(f.file("sub/Two.aif"), 0.5);
    writeWav(f.file("sub/deeper/Three.ogg"), 0.5);
    f.file("sub/Broken.mp3").replaceWithText("no audio in here");

    // A scan without subfolders keeps only the top-level files whose extension is an audio one, in
    // any letter case. The text file, the image and the folder named like an MP3 are left out.
    f.scan(f.music, false);
    EXPECT_EQ(f.scannedNames(), ".hidden.Wav|Artist - One.wav|Track.FLAC");
    EXPECT_EQ(f.result.folder, f.music);
    EXPECT_FALSE(f.library->folderRecursive);
    EXPECT_EQ(f.library->getView().size(), 3);
    // The whole scan notifies once, when its records are merged.
    EXPECT_EQ(f.changes, 1);

    // Rescanning with subfolders also lists sub/Broken.mp3, which no reader opens: the scan picks
    // files by extension, not by whether they decode.
    f.scan(f.music, true);
    EXPECT_EQ(f.scannedNames(),
              ".hidden.Wav|Artist - One.wav|Track.FLAC|sub/Broken.mp3|sub/Two.aif|sub/deeper/Three.ogg");
    EXPECT_TRUE(f.library->folderRecursive);
    // Six records in all: the three top-level files found again are matched to their existing
    // records, not added twice.
    EXPECT_EQ(f.library->getTracks().size(), 6);
    EXPECT_EQ(f.library->getView().size(), 6);

    const auto* one = f.library->findTrack(f.file("Artist - One.wav"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->title, "One");
    EXPECT_EQ(one->artist, "Artist");
    EXPECT_DOUBLE_EQ(one->length, 0.5);

    const auto* broken = f.library->findTrack(f.file("sub/Broken.mp3"));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->title, "Broken");
    // With no reader, the title still comes from the file name and the length stays 0.
    EXPECT_EQ(broken->length, 0.0);
}

TEST(TrackLibraryScan, FilesComeInScanOrderWithSubfoldersInPlace)
{
    ScanFixture f;
    for (auto* name : {"a.wav", "b.wav", "c.wav"})
    {
        writeWav(f.file(name), 0.1);
        writeWav(f.file(juce::String("x/") + name), 0.1);
        writeWav(f.file(juce::String("y/") + name), 0.1);
    }

    f.scan(f.music, true);
    ASSERT_EQ(f.result.files.size(), 9);

    // New records are appended in the order the scan reports them.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(f.library->getTracks()[i].file, f.result.files[i]);

    // Each subfolder's files arrive together.
    for (auto* sub : {"x", "y"})
    {
        std::vector<int> positions;
        for (int i = 0; i < 9; ++i)
            if (f.result.files[i].getParentDirectory() == f.file(sub))
                positions.push_back(i);
        ASSERT_EQ(positions.size(), 3u);
        // The three files of a subfolder sit next to each other in the report, so their first and
        // last positions are two apart.
        EXPECT_EQ(positions.back() - positions.front(), 2);
    }
}

TEST(TrackLibraryScan, RescanKeepsUserDataAndReplacesWhatTheFileSays)
{
    ScanFixture f;
    writeWav(f.file("DJ - Known.wav"), 1.0);
    f.file("Unreadable.wav").replaceWithText("damaged since the last scan");

    // The arguments after the path are title, artist, tempo, length and key. The old title, old
    // artist and the length of 999 are things the file can correct; the cues, names, colours, play
    // time, grid and manual tempo below are the user's data the rescan must keep.
    auto known = makeTrack(f.file("DJ - Known.wav").getFullPathName(), "Old title", "Old artist", 121.0,
                           999.0, {5, true});
    known.cues = {1.0, 2.0, -1.0, 4.0};
    known.cueNames[1] = "Break";
    known.cueColours[1] = 3;
    known.lastPlayed = 1'600'000'000'000;
    known.gridOffset = 0.05;
    known.manualBpm = 122.0;
    known.gridLocked = true;
    f.library->addTrack(known);
    f.library->addTrack(makeTrack(f.file("Unreadable.wav").getFullPathName(), "U", "", 100.0, 300.0));
    f.library->createPlaylist("P");
    f.library->selectPlaylist(0);
    // The search matches the old title before the scan, so the empty view afterwards shows the
    // search was run again on the new title.
    f.library->setSearchText("old title");

    f.scan(f.music, false);
    EXPECT_EQ(f.library->getTracks().size(), 2);
    // Scanning a folder shows that folder, which drops the playlist selection.
    EXPECT_EQ(f.library->selectedPlaylist, -1);
    EXPECT_TRUE(f.library->getView().isEmpty()) << "the search sees the new title";
    f.library->setSearchText({});

    const auto& k = f.library->getTracks().getReference(0);
    EXPECT_EQ(k.title, "Known");
    EXPECT_EQ(k.artist, "DJ");
    EXPECT_DOUBLE_EQ(k.length, 1.0); // what the reader reports
    EXPECT_EQ(k.bpm, 121.0);         // no tempo found: kept
    EXPECT_EQ(k.key, (MusicalKey{5, true}));
    EXPECT_EQ(k.cues, known.cues);
    EXPECT_EQ(k.cueNames, known.cueNames);
    EXPECT_EQ(k.cueColours, known.cueColours);
    EXPECT_EQ(k.lastPlayed, known.lastPlayed);
    EXPECT_EQ(k.gridOffset, 0.05);
    EXPECT_EQ(k.manualBpm, 122.0);
    EXPECT_TRUE(k.gridLocked);

    const auto& u = f.library->getTracks().getReference(1);
    EXPECT_EQ(u.title, "Unreadable");
    EXPECT_EQ(u.length, 300.0); // a failed read does not erase the known length
    // The tempo of 100 is also kept, since the file gives no other.
    EXPECT_EQ(u.bpm, 100.0);
}

// A scan, from the tree or from Browse..., shows its folder when it is merged only while the user
// has chosen no other list since; its records are merged, shown in the current list and reported
// either way.
TEST(TrackLibraryScan, AScanShowsItsFolderOnlyWhileItIsStillTheUsersChoice)
{
    const struct
    {
        const char* name;
        std::function<void(TrackLibrary&, const juce::File& other)> meanwhile;
        bool showsScannedFolder;
        int playlist, rows; // what the view shows after the merge
    } cases[] = {
        {"nothing else chosen", [](auto&, auto&) {}, true, -1, 1},
        {"a playlist chosen", [](auto& l, auto&) { l.selectPlaylist(0); }, false, 0, 0},
        {"All chosen", [](auto& l, auto&) { l.showFolder({}); }, false, -1, 2},
        {"another folder scanned", [](auto& l, auto& other) { l.scanFolder(other, false); }, false, -1, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        writeWav(f.file("a.wav"), 0.1);
        const auto other = f.file("other");
        other.createDirectory();
        f.library->addTrack(makeTrack("/elsewhere/known.wav", "Known"));
        f.library->createPlaylist("P");
        // The view is rebuilt so it starts out holding the added record.
        f.library->rebuildView();

        bool merged = false;
        f.library->onScanFinished = [&](const juce::File& folder, const juce::Array<juce::File>& list)
        {
            // In the last case the scan of `other` also reports; only the music folder's report is
            // checked.
            if (folder != f.music)
                return;

            merged = true;
            EXPECT_EQ(list, juce::Array<juce::File>({f.file("a.wav")}));
            EXPECT_EQ(f.library->folder == f.music, c.showsScannedFolder);
            EXPECT_EQ(f.library->selectedPlaylist, c.playlist);
            EXPECT_EQ(f.library->getView().size(), c.rows);
        };

        f.library->scanFolder(f.music, false);
        c.meanwhile(*f.library, other); // before the merge can arrive
        ASSERT_TRUE(pumpMessagesUntil([&] { return merged; }));
        // Whatever the user chose meanwhile, the scanned record ends up in the library.
        EXPECT_NE(f.library->findTrack(f.file("a.wav")), nullptr);
    }
}

TEST(TrackLibraryScan, EmptyFolderStillMergesAndReports)
{
    ScanFixture f;
    // The only record lies outside the scanned folder, so the view of that folder is empty even
    // though the library is not.
    f.library->addTrack(makeTrack("/elsewhere/a.wav"));
    f.scan(f.music, true);
    EXPECT_TRUE(f.result.files.isEmpty());
    EXPECT_TRUE(f.library->getView().isEmpty());
    EXPECT_EQ(f.library->folder, f.music);
    // Even a scan that finds nothing still shows its folder and notifies once.
    EXPECT_EQ(f.changes, 1);
}

// What a scan brings in, a rescan brings back: it waits for the batch of results, not for seconds.
TEST(TrackLibraryScan, ItsRecordsAreSavedWithTheBatchOfResults)
{
    ScanFixture f;
    writeWav(f.file("One.wav"), 0.5);
    // Saving first leaves the scan's records as the only unsaved change, so the due time below
    // counts from the scan's merge.
    ASSERT_TRUE(f.library->save());

    f.scan(f.music, false);
    EXPECT_TRUE(f.library->hasUnsavedChanges());
    // One millisecond short of the batch delay nothing is written; at the delay exactly, saveIfDue
    // starts the write, and the test waits for the file to name the new track.
    f.steadyMillis = SaveSchedule::kRecomputableDelayMs - 1;
    EXPECT_FALSE(f.library->saveIfDue());
    f.steadyMillis = SaveSchedule::kRecomputableDelayMs;
    EXPECT_TRUE(f.library->saveIfDue());
    EXPECT_TRUE(pumpMessagesUntil([&] { return f.libraryXml.loadFileAsString().contains("One.wav"); }));
}

// Tags that would make a title of many kilobytes, beside ordinary files: every record outlives an
// exit and the next start, the long title cut to the bound, and a FLAC whose comment block libFLAC
// refuses is still read, named from its file name.
TEST(TrackLibraryScan, HugeTagsKeepEveryRecordAcrossAnExitAndAStart)
{
    ScanFixture f;
    writeWav(f.file("Artist A - Song A.wav"), 0.5);
    // The expected title shows that several titles are joined with " / " and cut to
    // TagText::kMaxCharacters. The second FLAC carries a comment block that libFLAC refuses.
    ASSERT_TRUE(writeTaggedFlac(f.file("Many Titles.flac"), FlacComments(4000, {"TITLE", "Part"})));
    ASSERT_TRUE(
        writeTaggedFlac(f.file("Artist C - Refused Comments.flac"), FlacComments(100'002, {"TITLE", "x"})));
    writeWav(f.file("Artist B - Song B.wav"), 0.5);

    f.scan(f.music, false);
    ASSERT_EQ(f.result.files.size(), 4);

    const auto* manyTitles = f.library->findTrack(f.file("Many Titles.flac"));
    ASSERT_NE(manyTitles, nullptr);
    const auto longTitle = manyTitles->title;
    EXPECT_EQ(longTitle.length(), TagText::kMaxCharacters);
    EXPECT_TRUE(longTitle.startsWith("Part / Part / "));

    // The save and then destroying the library stand in for an exit; the records are then read
    // back from library.xml by a new library.
    EXPECT_TRUE(f.library->save());
    f.library.reset();
    const auto restarted = f.make();
    EXPECT_FALSE(restarted->getLoadReport().hasProblems());
    EXPECT_EQ(restarted->getTracks().size(), 4);

    struct Expected
    {
        const char* name;
        juce::String title, artist;
    };

    // The FLAC whose comments were refused is named from its file name, split into artist and
    // title.
    const Expected expected[] = {
        {"Artist A - Song A.wav", "Song A", "Artist A"},
        {"Many Titles.flac", longTitle, ""},
        {"Artist C - Refused Comments.flac", "Refused Comments", "Artist C"},
        {"Artist B - Song B.wav", "Song B", "Artist B"},
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        const auto* record = restarted->findTrack(f.file(e.name));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->title, e.title);
        EXPECT_EQ(record->artist, e.artist);
        // Every file, FLAC and WAV alike, is expected to report about 0.5 s.
        EXPECT_NEAR(record->length, 0.5, 0.01);
    }
}

TEST(TrackLibraryScan, MissingFolderOrPlainFileStartsNothing)
{
    ScanFixture f;
    writeWav(f.file("a.wav"), 0.1);
    // A folder that does not exist, a plain file and an empty File each start no scan. Nothing
    // reports within 300 ms and nothing notifies.
    f.library->scanFolder(f.file("missing"), true);
    f.library->scanFolder(f.file("a.wav"), true);
    f.library->scanFolder({}, true);
    EXPECT_FALSE(pumpMessagesUntil([&] { return f.result.finished; }, 300));
    EXPECT_EQ(f.changes, 0);
}

TEST(TrackLibraryScan, SymbolicLinkLoopsEnd)
{
    ScanFixture f;
    writeWav(f.file("top.wav"), 0.1);
    writeWav(f.file("a/inner.wav"), 0.1);
    // a/up points to the music folder through "..", and a/root points to it by absolute path. self
    // points to itself, and chain resolves through a/up back to a. A walk that followed links
    // blindly would never end.
    ASSERT_EQ(::symlink("..", f.file("a/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(
        ::symlink(f.music.getFullPathName().toRawUTF8(), f.file("a/root").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("self", f.file("self").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("a/up/a", f.file("chain").getFullPathName().toRawUTF8()), 0);

    f.scan(f.music, true);

    // Each folder is walked once, under whichever name the listing reaches first.
    juce::StringArray names;
    for (const auto& file : f.result.files)
        names.add(file.getFileName());
    names.sort(false);
    // Each audio file appears once, however many linked names reach its folder.
    EXPECT_EQ(names, juce::StringArray({"inner.wav", "top.wav"}));
}

TEST(TrackLibraryScan, DestroyingTheLibraryStopsARunningScan)
{
    TempFolder music;
    // 400 files keep the scan busy well past the 20 ms before the library is destroyed.
    for (int i = 0; i < 400; ++i)
        writeWav(music.getChildFile("f" + juce::String(i) + ".wav"), 0.01);

    LibraryFixture fixture;
    bool reported = false;
    {
        auto library = fixture.make();
        library->onScanFinished = [&](auto&, auto&) { reported = true; };
        library->scanFolder(music.getFolder(), true);
        juce::Thread::sleep(20);
    }

    // Anything already posted finds the library gone.
    pumpMessagesUntil([] { return false; }, 200);
    // The report never arrives, and the records the scan found never reach library.xml, so a new
    // library reads none.
    EXPECT_FALSE(reported);
    auto reread = fixture.make();
    EXPECT_TRUE(reread->getTracks().isEmpty());
}

namespace
{
// Claims every file and takes far longer to look at one than the library waits for a scan at its
// end, as a call into a sleeping disk or a dead network share can.
class SlowFormat final : public juce::AudioFormat
{
public:
    static constexpr int kDelayMs = 5000;

    // The flags belong to the test, which keeps them alive until the slow call has finished, even
    // after the library that owns this format is gone.
    SlowFormat(std::atomic<bool>& enteredFlag, std::atomic<bool>& finishedFlag)
        : juce::AudioFormat("Slow", ".wav"), entered(enteredFlag), finished(finishedFlag)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return false; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream,
                                             bool deleteStreamIfOpeningFails) override
    {
        // Under JUCE's reader contract, the stream is the format's to delete when opening fails
        // and this flag is set; opening always fails here.
        if (deleteStreamIfOpeningFails)
            delete stream;
        entered = true;
        juce::Thread::sleep(kDelayMs);
        finished = true;
        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    std::atomic<bool>&entered, &finished;
};
} // namespace

TEST(TrackLibraryScan, DestructionSavesFirstAndLeavesAScanStuckInASlowCallBehind)
{
    TempFolder music;
    writeWav(music.getChildFile("one.wav"), 0.01);

    LibraryFixture fixture;
    auto library = fixture.make();
    library->addTrack(makeTrack("/music/kept.wav", "Kept"));
    std::atomic<bool> entered{false}, finished{false};
    // With only this format registered, every file the scan opens goes into the slow call.
    library->formatManager.clearFormats();
    library->formatManager.registerFormat(new SlowFormat(entered, finished), true);
    // The weak reference lets the test check that destruction really finished, not just that reset
    // returned.
    const juce::WeakReference<TrackLibrary> reference(library.get());

    library->scanFolder(music.getFolder(), false);
    // Wait until the scan thread is inside the slow call before destroying the library.
    while (!entered)
        juce::Thread::sleep(1);

    const auto started = juce::Time::getMillisecondCounter();
    // Destruction must return well within the slow call's 5 s; the slow call must still be running
    // when it does.
    library.reset();
    EXPECT_LT((int)(juce::Time::getMillisecondCounter() - started), SlowFormat::kDelayMs - 1000)
        << "the library waited for the scan's slow call";
    EXPECT_FALSE(finished);
    EXPECT_EQ(reference.get(), nullptr);
    // The library's records were still written to library.xml as it was destroyed.
    EXPECT_TRUE(fixture.libraryXml.loadFileAsString().contains("/music/kept.wav"));

    // The call returns after the library went: the scan reads with formats of its own and posts
    // nothing.
    while (!finished)
        juce::Thread::sleep(5);
    // After the call returns, the extra sleep and message pump give anything the scan might post a
    // chance to run before the test ends.
    juce::Thread::sleep(100);
    pumpMessagesUntil([] { return false; }, 50);
}

// Scans of folders on a share that stops answering (six, then twenty of them) hold up no scan of
// a local folder. When the share answers, the stuck scans merge their records without taking the
// view back from the folder the user scanned since.
TEST(TrackLibraryScan, ScansStuckOnADeadShareHoldUpNoLocalScan)
{
    ScanFixture f;
    StuckShareControl share(f.temporary.getChildFile("share"));
    std::vector<juce::File> sharedTracks;
    // Each track sits in an album folder of its own on the share, so every request is a separate
    // scan.
    for (int i = 0; i < 20; ++i)
    {
        sharedTracks.push_back(share.folder().getChildFile("Album " + juce::String(i)).getChildFile("t.wav"));
        writeWav(sharedTracks.back(), 0.01);
    }
    writeWav(f.file("local.wav"), 0.01);

    // Only listing a folder gets stuck: the check that a scan's folder exists, which the library
    // makes when asked, still answers.
    share.stick("open read");

    int requested = 0;
    // The second round adds 14 scans to the first 6, because requested carries over, for 20 stuck
    // scans in all.
    for (const int stuck : {6, 20})
    {
        SCOPED_TRACE(juce::String(stuck) + " scans not answering");
        for (; requested < stuck; ++requested)
            f.library->scanFolder(sharedTracks[(size_t)requested].getParentDirectory(), true);
        // Wait until the pool counts every stuck scan as not answering before trying the local
        // scan.
        ASSERT_TRUE(pumpMessagesUntil([&] { return f.library->scanPool.getNumNotAnswering() == stuck; }));

        // The local scan must still finish, report and be the folder shown, despite the scans
        // stuck behind it.
        f.scan(f.music, false);
        EXPECT_EQ(f.result.folder, f.music);
        EXPECT_EQ(f.library->folder, f.music);
        EXPECT_NE(f.library->findTrack(f.file("local.wav")), nullptr);
    }

    // Once the share answers, all 20 stuck scans merge their tracks. The view stays on the local
    // folder, and none is left not answering.
    share.release();
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            return std::all_of(sharedTracks.begin(), sharedTracks.end(),
                               [&](const juce::File& t) { return f.library->findTrack(t) != nullptr; });
        }));
    EXPECT_EQ(f.library->folder, f.music);
    EXPECT_EQ(f.library->scanPool.getNumNotAnswering(), 0);
}

TEST(TrackLibraryScan, TagsNameTracksAndGiveATempoWhenThereIsNoCache)
{
    ScanFixture f;
    // Tags win over the file name, and TBPM gives both the tempo and tagBpm. No reader opens these
    // files, so the length stays 0.
    writeTaggedFile(f.file("Name Artist - Name Title.mp3"),
                    {{"TIT2", "Tag Title"}, {"TPE1", "Tag Artist"}, {"TBPM", "126"}});
    // An artist tag alone keeps the whole file name as the title. A title tag alone leaves the
    // artist empty, although the name holds " - ".
    writeTaggedFile(f.file("X - Y.mp3"), {{"TPE1", "Only Artist"}});
    writeTaggedFile(f.file("Dash - Name.mp3"), {{"TIT2", "Only Title"}});

    f.scan(f.music, false);
    ASSERT_EQ(f.library->getTracks().size(), 3);

    const auto* full = f.library->findTrack(f.file("Name Artist - Name Title.mp3"));
    EXPECT_EQ(full->title, "Tag Title");
    EXPECT_EQ(full->artist, "Tag Artist");
    EXPECT_EQ(full->bpm, 126.0);
    EXPECT_EQ(full->tagBpm, 126.0);
    EXPECT_EQ(full->length, 0.0); // no reader: no length

    const auto* artistOnly = f.library->findTrack(f.file("X - Y.mp3"));
    EXPECT_EQ(artistOnly->title, "X - Y");
    EXPECT_EQ(artistOnly->artist, "Only Artist");

    const auto* titleOnly = f.library->findTrack(f.file("Dash - Name.mp3"));
    EXPECT_EQ(titleOnly->title, "Only Title");
    EXPECT_EQ(titleOnly->artist, "");
}

TEST(TrackLibraryScan, ValidCacheGivesTempoKeyAndLengthEvenATempoOfZero)
{
    ScanFixture f;
    const auto tagged = f.file("tagged.mp3");
    writeTaggedFile(tagged, {{"TBPM", "126"}});
    // The cache's tempo of 0 is still used over the tag's 126; tagBpm keeps the tag's value. Key
    // and length come from the cache too.
    writeCache(tagged, 0.0, {7, true}, 2.0);

    const auto wav = f.file("cached.wav");
    writeWav(wav, 0.5);
    writeCache(wav, 174.0, {2, false}, 3.0);

    f.scan(f.music, false);

    const auto* t = f.library->findTrack(tagged);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bpm, 0.0);
    EXPECT_EQ(t->tagBpm, 126.0);
    EXPECT_EQ(t->key, (MusicalKey{7, true}));
    EXPECT_DOUBLE_EQ(t->length, 2.0);

    const auto* w = f.library->findTrack(wav);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->bpm, 174.0);
    EXPECT_EQ(w->key, (MusicalKey{2, false}));
    EXPECT_DOUBLE_EQ(w->length, 3.0); // the cache's duration wins over the reader's
}

TEST(TrackLibraryScan, TagTempoIsZeroAfterARestartAlsoAfterARescan)
{
    ScanFixture f;
    const auto tagged = f.file("tagged.mp3");
    writeTaggedFile(tagged, {{"TBPM", "126"}});
    f.scan(f.music, false);
    // tagBpm is set by the scan but does not survive a restart: the reloaded record has 0 while
    // its tempo of 126 is kept. A rescan leaves it at 0 as well.
    ASSERT_EQ(f.library->findTrack(tagged)->tagBpm, 126.0);
    f.library.reset();

    f.library = f.make();
    // The new library has none of the fixture's handlers, so one is set so that scan() can see the
    // report; it does not fill result.files.
    f.library->onScanFinished = [&](auto&, auto&) { f.result.finished = true; };
    EXPECT_EQ(f.library->findTrack(tagged)->tagBpm, 0.0);
    EXPECT_EQ(f.library->findTrack(tagged)->bpm, 126.0);

    f.scan(f.music, false);
    EXPECT_EQ(f.library->findTrack(tagged)->tagBpm, 0.0);
    // The rescan matches the existing record, so no second record is added.
    EXPECT_EQ(f.library->getTracks().size(), 1);
}

TEST(TrackLibraryScan, NamedPipeLikeAnAudioFileIsSkippedInsteadOfBlocking)
{
    ScanFixture f;
    writeWav(f.file("real.wav"), 0.1);
    // Opening a FIFO for reading waits for a writer, and none ever comes. The scan must skip it by
    // its file type, although its extension is an audio one.
    ASSERT_EQ(::mkfifo(f.file("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    f.scan(f.music, false);
    EXPECT_EQ(f.scannedNames(), "real.wav");
}
