// Track library at collection scale: library.xml load and save, the view rebuild after a search
// keystroke, a sort by each column, playlist edits of thousands of entries, a folder scan of a
// tree of small audio files, and what saving costs during a whole-library analysis. Targets: load
// and save under 1 s each, the message thread's part of a background save and a keystroke's
// rebuild under 16 ms, a sort under 50 ms, playlist edits linear in the entries they touch; during
// an hour of analysis, saving takes at most 5 % of one core and writes at most 2 GB, and a hot cue
// set meanwhile is on disk within 5 s. The guarded reading of the program's XML files takes time
// linear in the document's size whatever the document holds: bytes per second stay flat across a
// size sweep of documents built to be slow, and of stored paths of long runs of "x/.." or "/".

#include "BenchSupport.h"
#include "base/GuardedXml.h"
#include "base/XmlWriter.h"
#include "library/TrackLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/stat.h>

namespace
{
constexpr int kNumRecords = 50'000;
constexpr int kNumPlaylists = 100;
constexpr int kEntriesPerPlaylist = 100;
constexpr int kEditedEntries = 20'000;
constexpr int kScanFolders = 100;
constexpr int kScanFilesPerFolder = 50;

// Everything the benchmarks write lives here, the data folder included.
juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-bench-library", "", false);
    return folder;
}

juce::File libraryXml()
{
    return workFolder().getChildFile("library.xml");
}

void fillCollection(mv::TrackLibrary& library, int numRecords = kNumRecords)
{
    static const char* const words[] = {"Night", "Drive", "Love",  "Echo", "Deep", "City", "Lights", "Fire",
                                        "Ocean", "Dream", "Pulse", "Sun",  "Moon", "Run",  "Heart",  "Storm"};
    juce::Random random(42);
    auto word = [&] { return juce::String(words[random.nextInt(16)]); };

    for (int i = 0; i < numRecords; ++i)
    {
        mv::TrackLibrary::Track t;
        t.artist = word() + " " + word() + " " + juce::String(i % 997);
        t.title = word() + " " + word() + " " + word();
        t.file = juce::File("/home/dj/Music/" + t.artist + "/Album " + juce::String(i % 13) + "/" +
                            juce::String(i) + " " + t.title + (i % 3 == 0 ? ".flac" : ".mp3"));
        t.bpm = random.nextInt(5) == 0 ? 0.0 : 80.0 + random.nextDouble() * 100.0;
        t.length = 120.0 + random.nextDouble() * 400.0;
        t.key = {random.nextInt(13) - 1, random.nextBool()};
        if (i % 4 == 0)
        {
            t.cues = {1.5, 30.25, -1.0, 200.0};
            t.cueNames[0] = "Intro";
            t.cueColours[0] = 2;
        }
        if (i % 10 == 0)
            t.lastPlayed = 1'734'000'000'000 + i;
        if (i % 7 == 0)
            t.gridOffset = random.nextDouble();
        library.addTrack(std::move(t));
    }

    for (int p = 0; p < kNumPlaylists; ++p)
    {
        const auto index = library.createPlaylist("Playlist " + juce::String(p));
        juce::Array<juce::File> entries;
        for (int e = 0; e < kEntriesPerPlaylist; ++e)
            entries.add(library.getTracks().getReference(random.nextInt(numRecords)).file);
        library.addToPlaylist(index, entries);
    }
}

// library.xml with the whole generated collection, written once.
void ensureLibraryFile()
{
    if (libraryXml().existsAsFile())
        return;

    mv::TrackLibrary library(libraryXml());
    fillCollection(library);
    library.save();
}

void BM_LoadLibraryXml(benchmark::State& state)
{
    ensureLibraryFile();
    for (auto _ : state)
    {
        auto library = std::make_unique<mv::TrackLibrary>(libraryXml());
        benchmark::DoNotOptimize(library->getTracks().size());
        state.PauseTiming();
        state.counters["records"] = library->getTracks().size(); // 0 if the file was refused
        library.reset();                                    // the destructor writes the file again
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLibraryXml)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveLibraryXml(benchmark::State& state)
{
    ensureLibraryFile();
    mv::TrackLibrary library(libraryXml());
    for (auto _ : state)
        library.save();
    state.counters["bytes"] = (double)libraryXml().getSize();
}
// The save runs on the library's saver thread: the wall clock is what counts.
BENCHMARK(BM_SaveLibraryXml)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What the message thread pays for a save during the session: a snapshot of the records and
// playlists handed to the saver's thread. Target: under one frame (16 ms) at 50,000 records.
void BM_SaveSnapshotOnMessageThread(benchmark::State& state)
{
    ensureLibraryFile();
    mv::TrackLibrary library(libraryXml());
    for (auto _ : state)
    {
        library.saveInBackground();
        state.PauseTiming();
        library.save(); // waits for the background write, so each snapshot is taken on a quiet machine
        state.ResumeTiming();
    }
    state.counters["records"] = library.getTracks().size();
}
BENCHMARK(BM_SaveSnapshotOnMessageThread)->Unit(benchmark::kMillisecond)->Iterations(10);

// The writer's cost per record stays flat as the collection grows: a quarter, a half and the
// whole collection (playlists included each time).
void BM_SaveScaling(benchmark::State& state)
{
    const auto file = workFolder().getChildFile("scaling.xml");
    mv::TrackLibrary library(file);
    fillCollection(library, (int)state.range(0));
    for (auto _ : state)
        library.save();
    state.SetItemsProcessed(state.iterations() * state.range(0)); // records per second
}
BENCHMARK(BM_SaveScaling)
    ->Arg(kNumRecords / 4)
    ->Arg(kNumRecords / 2)
    ->Arg(kNumRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The writer alone on the document of the whole collection, with titles and artists in ASCII or
// in Japanese (the same lengths in hiragana), beside the framework's own writer on the same tree,
// which stores every character outside ASCII as an eight-byte character reference.
void BM_WriteDocument(benchmark::State& state)
{
    const bool japanese = state.range(0) == 1, framework = state.range(1) == 1;
    constexpr juce::juce_wchar kFirstHiragana = 0x3041;
    constexpr int kHiraganaCount = 86;

    mv::TrackLibrary library(juce::File{});
    fillCollection(library);
    auto tracks = library.getTracks();
    if (japanese)
        for (auto& t : tracks)
            for (auto* text : {&t.title, &t.artist})
            {
                juce::String converted;
                for (auto p = text->getCharPointer(); !p.isEmpty(); ++p)
                    converted +=
                        juce::String::charToString(kFirstHiragana + (juce::juce_wchar)*p % kHiraganaCount);
                *text = converted;
            }

    const auto root =
        mv::parseGuardedXml(mv::TrackLibrary::writeDocument(tracks, library.getPlaylists()).toString());
    size_t bytes = 0;
    for (auto _ : state)
    {
        juce::MemoryOutputStream out;
        if (framework)
            root->writeTo(out);
        else
            mv::writeXmlDocument(*root, out);
        bytes = out.getDataSize();
    }
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_WriteDocument)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"japanese", "framework"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One view rebuild per keystroke, with the default sort by title. A one-letter search matches
// most of the collection and so sorts the most rows.
void BM_SearchKeystroke(benchmark::State& state)
{
    static const char* const typed[] = {"e", "ec", "ech", "echo", "echo ", "echo d"};
    mv::TrackLibrary library(juce::File{});
    fillCollection(library);
    const int length = (int)state.range(0);
    for (auto _ : state)
    {
        library.setSearchText(typed[length - 1]);
        benchmark::DoNotOptimize(library.getView().size());
    }
    state.counters["rows"] = library.getView().size();
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state)
{
    mv::TrackLibrary library(juce::File{});
    fillCollection(library);
    const int column = (int)state.range(0);
    bool forwards = true;
    for (auto _ : state)
    {
        library.setSort(column, forwards);
        forwards = !forwards;
        benchmark::DoNotOptimize(library.getView().size());
    }
    state.counters["rows"] = library.getView().size();
}
BENCHMARK(BM_SortByColumn)->Arg(1)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

// The playlist view resolves every entry through one hash map of the whole collection.
void BM_PlaylistView(benchmark::State& state)
{
    mv::TrackLibrary library(juce::File{});
    fillCollection(library);
    library.selectPlaylist(0);
    for (auto _ : state)
    {
        library.rebuildView();
        benchmark::DoNotOptimize(library.getView().size());
    }
}
BENCHMARK(BM_PlaylistView)->Unit(benchmark::kMillisecond);

// Adding a whole view to a playlist, dragging half of it to the end, then removing that half.
void BM_PlaylistEdits(benchmark::State& state)
{
    mv::TrackLibrary library(juce::File{});
    fillCollection(library);

    juce::Array<juce::File> entries, half;
    for (int i = 0; i < kEditedEntries; ++i)
        entries.add(library.getTracks().getReference(i).file);
    half.addArray(entries, 0, kEditedEntries / 2);

    for (auto _ : state)
    {
        const auto index = library.createPlaylist("Edited");
        library.addToPlaylist(index, entries);
        library.insertIntoPlaylist(index, half, kEditedEntries);
        library.removeFromPlaylist(index, half);
        benchmark::DoNotOptimize(library.getPlaylists().getReference(index).files.size());

        state.PauseTiming();
        library.deletePlaylist(library.getPlaylists().size() - 1);
        state.ResumeTiming();
    }
    state.counters["entries"] = kEditedEntries;
}
BENCHMARK(BM_PlaylistEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

// Documents of about `bytes` bytes for the guarded reader, each built to cost the framework's
// parser the most of one kind; all but the ordinary library are hand-made.
enum class HostileKind
{
    ordinaryLibrary,             // what the writer stores, for comparison
    referencesInOneValue,        // the framework's parser would copy the value at each reference
    distinctNames,               // refused: the parser would insert each name into a sorted pool
    valuesOfCharacterReferences, // titles in Japanese as older files store them
    textOfReferences,
    attributesOfOneName,
};

juce::String hostileDocument(HostileKind kind, size_t bytes)
{
    juce::MemoryOutputStream out(bytes + 4096);
    auto fill = [&](const juce::String& head, const juce::String& unit, const juce::String& tail)
    {
        out << head;
        while (out.getDataSize() + tail.getNumBytesAsUTF8() < bytes)
            out << unit;
        out << tail;
    };

    switch (kind)
    {
        case HostileKind::ordinaryLibrary:
        {
            ensureLibraryFile();
            const auto whole = libraryXml().loadFileAsString();
            const auto cut = whole.substring(0, (int)bytes).lastIndexOf("<TRACK ");
            return whole.substring(0, cut) + "</MARVOLT_LIBRARY>\r\n";
        }
        case HostileKind::referencesInOneValue:
            fill("<R a=\"", "&amp;", "\"/>");
            break;
        case HostileKind::distinctNames:
        {
            out << "<R";
            for (int i = 0; out.getDataSize() + 2 < bytes; ++i)
                out << " a" << i << "=''";
            out << "/>";
            break;
        }
        case HostileKind::valuesOfCharacterReferences:
            fill("<R>", "<X a=\"" + juce::String::repeatedString("&#26085;", 1300) + "\"/>", "</R>");
            break;
        case HostileKind::textOfReferences:
            fill("<R>", "&amp;&#26085;", "</R>");
            break;
        case HostileKind::attributesOfOneName:
            fill("<R", " a='&lt;'", "/>");
            break;
    }

    return out.toString();
}

void BM_GuardedReadingSweep(benchmark::State& state)
{
    const auto kind = (HostileKind)state.range(0);
    const auto text = hostileDocument(kind, (size_t)state.range(1) << 20);
    bool accepted = false;

    for (auto _ : state)
    {
        auto root = mv::parseGuardedXml(text);
        accepted = root != nullptr;
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }

    state.SetBytesProcessed(state.iterations() * (int64_t)text.getNumBytesAsUTF8());
    state.counters["accepted"] = accepted ? 1 : 0;
}
BENCHMARK(BM_GuardedReadingSweep)
    ->ArgsProduct({{(int)HostileKind::ordinaryLibrary, (int)HostileKind::referencesInOneValue,
                    (int)HostileKind::distinctNames, (int)HostileKind::valuesOfCharacterReferences,
                    (int)HostileKind::textOfReferences, (int)HostileKind::attributesOfOneName},
                   {1, 2, 4, 8, 16}})
    ->ArgNames({"kind", "MB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// library.xml of one record whose path is "/m", then about `state.range(0)` MB of `run`, then
// "/a.wav": resolving the path takes time linear in its length.
void loadPathOfRepeats(benchmark::State& state, const juce::String& run)
{
    const auto file = workFolder().getChildFile("repeats.xml");
    const auto text = "<MARVOLT_LIBRARY><TRACK path=\"/m" +
                      juce::String::repeatedString(run, (int)(state.range(0) << 20) / run.length()) +
                      "/a.wav\"/></MARVOLT_LIBRARY>";
    juce::String loaded;

    for (auto _ : state)
    {
        state.PauseTiming();
        file.replaceWithText(text); // the library writes what it read when it goes
        state.ResumeTiming();

        auto library = std::make_unique<mv::TrackLibrary>(file);
        loaded =
            library->getTracks().isEmpty() ? juce::String() : library->getTracks()[0].file.getFullPathName();

        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }

    state.SetBytesProcessed(state.iterations() * (int64_t)text.length());
    state.counters["loaded"] = loaded == "/m/a.wav" ? 1 : 0;
}

void BM_LoadPathOfDotComponents(benchmark::State& state)
{
    loadPathOfRepeats(state, "/x/..");
}

void BM_LoadPathOfSeparators(benchmark::State& state)
{
    loadPathOfRepeats(state, "/");
}

void pathMegabytes(benchmark::internal::Benchmark* benchmark)
{
    for (int megabytes : {1, 2, 4, 8})
        benchmark->Arg(megabytes);
}

BENCHMARK(BM_LoadPathOfDotComponents)->Apply(pathMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadPathOfSeparators)->Apply(pathMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

juce::File scanTree()
{
    const auto root = workFolder().getChildFile("scan");
    if (root.isDirectory())
        return root;

    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> silence(1, 400);
    silence.clear();
    for (int d = 0; d < kScanFolders; ++d)
    {
        const auto folder = root.getChildFile("Artist " + juce::String(d)).getChildFile("Album");
        folder.createDirectory();
        for (int i = 0; i < kScanFilesPerFolder; ++i)
        {
            const auto file =
                folder.getChildFile(juce::String(i) + " Artist " + juce::String(d) + " - Track.wav");
            auto stream = file.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(stream.get(), 8000.0, 1, 16, {}, 0));
            stream.release();
            writer->writeFromAudioSampleBuffer(silence, 0, silence.getNumSamples());
        }
    }
    return root;
}

// From the request to the merged view, message loop included.
void BM_ScanFolderTree(benchmark::State& state)
{
    const auto root = scanTree();
    int found = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = std::make_unique<mv::TrackLibrary>(juce::File{});
        bool finished = false;
        library->onScanFinished = [&](const juce::File&, const juce::Array<juce::File>& files)
        {
            found = files.size();
            finished = true;
        };
        state.ResumeTiming();

        library->scanFolder(root, true);
        while (!finished)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);

        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
    state.counters["files"] = found;
}
BENCHMARK(BM_ScanFolderTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// How long closing the library waits for a scan that has only just started.
void BM_DestroyDuringScan(benchmark::State& state)
{
    const auto root = scanTree();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = std::make_unique<mv::TrackLibrary>(juce::File{});
        library->scanFolder(root, true);
        juce::Thread::sleep(50);
        state.ResumeTiming();
        library.reset();
    }
}
BENCHMARK(BM_DestroyDuringScan)->Unit(benchmark::kMillisecond)->Iterations(5);

//==============================================================================
// Saving during a whole-library analysis at 50,000 records. The results reach the library the way
// the analysis queue delivers them, at kAnalysedTracksPerSecond, for an hour of a steady clock that
// the benchmark runs fast; every save is a real write of library.xml on the library's saver thread,
// and the clock waits for each one (so no save is skipped because the clock ran ahead of the
// disk). Reported per hour of analysis: the saves, the saver thread's CPU time as a share of one
// core (target: at most 5 %) and the bytes written (target: at most 2 GB). Then, right after a
// batch save has been handed to the writer (so that it is still being written), a hot cue is set
// and the clock runs in real time with the results still coming: the time from that call until
// library.xml on the disk holds the cue (target: within 5 s), the library's own timer saving.

// The analysis queue's pace on this machine (8 logical processors): one thread finishes 5.3
// one-minute FLAC files a second (analysis_queue), so its default 7 threads about 37, when nothing
// else runs. Real tracks are longer and come slower, and fewer results an hour make saving no
// dearer: a batch is written at most once a minute, whatever it holds.
constexpr double kAnalysedTracksPerSecond = 37.0;
constexpr juce::int64 kMillisPerHour = 60 * 60 * 1000;
constexpr double kHotCueSeconds = 4321.5;
constexpr int kWriteWaitLimitMs = 60'000;

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Bytes this process has handed to write() so far.
double bytesWrittenByProcess()
{
    const auto io = juce::File("/proc/self/io").loadFileAsString();
    const auto line =
        io.fromFirstOccurrenceOf("wchar:", false, false).upToFirstOccurrenceOf("\n", false, false);
    return line.trim().getDoubleValue();
}

// A write of library.xml ends by renaming a new file over the old one.
ino_t inodeOf(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

bool waitForNewFile(const juce::File& file, ino_t& inode, const std::function<void()>& meanwhile = {})
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kWriteWaitLimitMs;
    for (;;)
    {
        if (const auto now = inodeOf(file); now != 0 && now != inode)
        {
            inode = now;
            return true;
        }
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (meanwhile)
            meanwhile();
        else
            juce::Thread::sleep(1);
    }
}

void BM_SavingDuringAFullLibraryAnalysis(benchmark::State& state)
{
    ensureLibraryFile();
    const auto folder = workFolder().getChildFile("analysis");
    folder.createDirectory();
    const auto file = folder.getChildFile("library.xml");

    for (auto _ : state)
    {
        libraryXml().copyFileTo(file);

        // Real time plus what the benchmark skips ahead.
        juce::int64 skippedMs = 0;
        const auto realMs = [] { return (juce::int64)juce::Time::getMillisecondCounterHiRes(); };
        const auto nowMs = [&] { return realMs() + skippedMs; };

        auto library = std::make_unique<mv::TrackLibrary>(file, mv::TrackLibrary::Clock{}, nowMs);
        const auto tracks = library->getTracks();
        size_t next = 0;
        const auto deliverResult = [&]
        {
            const auto& track = tracks.getReference((int)(next % (size_t)tracks.size()));
            const auto i = (int)next++;
            library->updateTrack(track.file, 90.0 + (double)(i % 97) * 0.5, 120.0 + (double)(i % 301),
                                 {i % 12, i % 2 == 0}, false);
        };

        const double stepMs = 1000.0 / kAnalysedTracksPerSecond;
        const auto startMs = nowMs();
        double nextResultMs = (double)startMs;
        ino_t inode = inodeOf(file);
        int saves = 0;

        const auto bytesBefore = bytesWrittenByProcess();
        const auto processCpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto mainCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);

        while (nowMs() - startMs < kMillisPerHour)
        {
            skippedMs += juce::jmax<juce::int64>(0, (juce::int64)nextResultMs - nowMs());
            deliverResult();
            nextResultMs += stepMs;

            if (library->saveIfDue())
            {
                ++saves;
                if (!waitForNewFile(file, inode))
                {
                    state.SkipWithError("a save of library.xml did not end");
                    return;
                }
            }
        }

        const auto hours = (double)(nowMs() - startMs) / (double)kMillisPerHour;
        const auto bytes = bytesWrittenByProcess() - bytesBefore;
        const auto saverCpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuBefore) -
                              (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpuBefore);

        // The worst moment for a hot cue: a batch save has just gone to the writer.
        while (!library->saveIfDue())
        {
            skippedMs += juce::jmax<juce::int64>(0, (juce::int64)nextResultMs - nowMs());
            deliverResult();
            nextResultMs += stepMs;
        }

        const auto cueFile = tracks.getReference(1).file;
        const juce::String cueText = "cue0=\"" + juce::String(kHotCueSeconds, 1) + "\"";
        const auto cueSetMs = realMs();
        library->setCuePositions(cueFile, kHotCueSeconds, -1.0, -1.0, -1.0);

        // From here on the clock is the real one: results come at their pace, the library's timer
        // saves, and each new library.xml is looked at until one holds the cue.
        nextResultMs = (double)nowMs();
        double cueOnDiskMs = -1.0;
        while (cueOnDiskMs < 0.0)
        {
            const bool replaced =
                waitForNewFile(file, inode,
                               [&]
                               {
                                   while ((double)nowMs() >= nextResultMs)
                                   {
                                       deliverResult();
                                       nextResultMs += stepMs;
                                   }
                                   juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                               });
            if (!replaced || realMs() - cueSetMs > kWriteWaitLimitMs)
            {
                state.SkipWithError("the hot cue never reached library.xml");
                return;
            }

            const auto replacedMs = realMs();
            if (file.loadFileAsString().contains(cueText))
                cueOnDiskMs = (double)(replacedMs - cueSetMs);
        }

        state.counters["results_per_hour"] = (double)next / hours;
        state.counters["saves_per_hour"] = saves / hours;
        state.counters["saver_cpu_percent_of_a_core"] = 100.0 * saverCpu / (hours * 3600.0);
        state.counters["GB_written_per_hour"] = bytes / hours / 1e9;
        state.counters["MB_per_save"] = saves > 0 ? bytes / saves / 1e6 : 0.0;
        state.counters["hot_cue_on_disk_ms"] = cueOnDiskMs;

        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SavingDuringAFullLibraryAnalysis)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // The scan reads analysis-cache summaries from the data folder: keep it away from the
    // user's real one.
    mv::bench::isolateDataFolder(workFolder());
    juce::MessageManager::getInstance();

    const int result = mv::bench::runBenchmarks(argc, argv);

    juce::MessageManager::deleteInstance();
    workFolder().deleteRecursively();
    return result;
}
