// Track library at collection scale: library.xml load and save, the view rebuild after a search
// keystroke, a sort by each column, playlist edits of thousands of entries, and a folder scan of a
// tree of small audio files. Targets: load and save under 1 s each, the message thread's part of a
// background save and a keystroke's rebuild under 16 ms, a sort under 50 ms, playlist edits linear in the
// entries they touch.

#include "BenchSupport.h"
#include "library/TrackLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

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
        library.reset(); // the destructor writes the file again
        state.ResumeTiming();
    }
    state.counters["records"] = kNumRecords;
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
