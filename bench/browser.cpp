// The browser at collection scale (50,000 tracks): a search keystroke as the user meets it (the key
// into the search box, its change report, the view rebuilt, the table updated with its selection
// carried along, and the paint of the search box, the visible rows and the status line), the
// panel's part of it alone, a column-header sort, and one paint of a full table page. Targets:
// keystroke to painted rows at most 16 ms (one frame), sort under 50 ms, page paint under 8 ms.

#include "BenchSupport.h"
#include "app/MarvoltLookAndFeel.h"
#include "library/BrowserPanel.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
constexpr int kNumRecords = 50'000;
constexpr int kSelectedRows = 20;

// The browser's size in the main window at its reference size, and the tallest it gets.
constexpr int kReferenceWidth = 1300;
constexpr int kReferenceHeight = 258;
constexpr int kTallestHeight = 320;
constexpr int kWidestWidth = 1900;

juce::File& workFolder()
{
    static juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("marvolt-bench-browser", "", false);
    return folder;
}

void fillCollection(mv::TrackLibrary& library)
{
    static const char* const words[] = {"Night", "Drive", "Love",  "Echo", "Deep", "City", "Lights", "Fire",
                                        "Ocean", "Dream", "Pulse", "Sun",  "Moon", "Run",  "Heart",  "Storm"};
    juce::Random random(7);
    auto word = [&] { return juce::String(words[random.nextInt(16)]); };
    const auto now = juce::Time::currentTimeMillis();

    for (int i = 0; i < kNumRecords; ++i)
    {
        mv::TrackLibrary::Track t;
        t.artist = word() + " " + word() + " " + juce::String(i % 997);
        t.title = word() + " " + word() + " " + word();
        t.file = juce::File("/home/dj/Music/" + t.artist + "/" + juce::String(i) + " " + t.title + ".mp3");
        t.bpm = random.nextInt(5) == 0 ? 0.0 : 80.0 + random.nextDouble() * 100.0;
        t.tagBpm = i % 3 == 0 ? t.bpm : 0.0;
        t.length = 120.0 + random.nextDouble() * 400.0;
        t.key = {random.nextInt(13) - 1, random.nextBool()};
        t.gridLocked = i % 11 == 0;
        if (i % 10 == 0)
            t.lastPlayed = now - random.nextInt(10) * 3'600'000LL;
        library.addTrack(std::move(t));
    }
    library.rebuildView();
}

struct Browser
{
    mv::MarvoltLookAndFeel lookAndFeel;
    mv::TrackLibrary library{juce::File{}};
    std::unique_ptr<mv::BrowserPanel> panel;

    explicit Browser(int width = kReferenceWidth, int height = kReferenceHeight)
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        fillCollection(library);
        panel = std::make_unique<mv::BrowserPanel>(library);
        panel->setSize(width, height);
        panel->setVisible(true);
        panel->deckFiles[0] = library.getTracks().getReference(3).file;
        panel->deckKeys[0] = library.getTracks().getReference(3).key;

        // A selection spread over the collection, which every view change carries along.
        juce::SparseSet<int> rows;
        for (int i = 0; i < kSelectedRows; ++i)
            rows.addRange({i * (kNumRecords / kSelectedRows), i * (kNumRecords / kSelectedRows) + 1});
        panel->trackTable.setSelectedRows(rows);
    }

    ~Browser()
    {
        panel.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

// Runs what the message thread has been sent until the condition holds, dispatching one message at
// a time, so that no idle wait is measured.
void dispatchUntil(const std::function<bool()>& done)
{
    while (!done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
}

// From a key pressed in the search box to the changed table painted: the box takes the key and
// posts its change report, the panel rebuilds the view and updates the table, and then what that
// made dirty is painted offscreen: the search box, the visible rows and the status line. Each
// iteration is one key of "echo" typed or taken back again, so every key changes the rows, from
// nearly the whole collection ("e") to about a quarter of it ("echo").
void BM_KeystrokeToPaintedRows(benchmark::State& state)
{
    Browser browser;
    auto& panel = *browser.panel;

    bool reported = false;
    panel.searchBox.onTextChange = [&panel, &reported]
    {
        panel.searchTextChanged();
        reported = true;
    };

    const juce::KeyPress backspace(juce::KeyPress::backspaceKey);
    const juce::KeyPress keys[] = {juce::KeyPress('e', {}, 'e'),
                                   juce::KeyPress('c', {}, 'c'),
                                   juce::KeyPress('h', {}, 'h'),
                                   juce::KeyPress('o', {}, 'o'),
                                   backspace,
                                   backspace,
                                   backspace,
                                   backspace};

    juce::RectangleList<int> dirty;
    for (auto* c :
         std::initializer_list<juce::Component*>{&panel.searchBox, &panel.trackTable, &panel.statusLabel})
        dirty.add(c->getBounds());

    // The browser is on screen before the user types.
    juce::Image screen(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    {
        juce::Graphics g(screen);
        panel.paintEntireComponent(g, true);
    }
    std::vector<double> millis;

    for (auto _ : state)
    {
        const auto seconds = mv::bench::secondsOf(
            [&]
            {
                reported = false;
                panel.searchBox.keyPressed(keys[millis.size() % std::size(keys)]);
                dispatchUntil([&reported] { return reported; });

                juce::Graphics g(screen);
                g.reduceClipRegion(dirty);
                panel.paintEntireComponent(g, true);
            });
        state.SetIterationTime(seconds);
        millis.push_back(seconds * 1000.0);
    }

    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = mv::bench::quantile(millis, 0.5);
    state.counters["p99_ms"] = mv::bench::quantile(millis, 0.99);
    state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_KeystrokeToPaintedRows)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

// The panel's part of one keystroke: the box's change report reaches the panel, which rebuilds
// the view and brings the table and its selection up to date. A one-letter search keeps most rows.
void BM_SearchKeystroke(benchmark::State& state)
{
    static const char* const typed[] = {"e", "ec", "ech", "echo", "echo ", "echo d", ""};
    Browser browser;
    const auto text = juce::String(typed[state.range(0)]);
    for (auto _ : state)
    {
        browser.panel->searchBox.setText(text, juce::dontSendNotification);
        browser.panel->searchTextChanged();
        benchmark::DoNotOptimize(browser.panel->trackTable.getNumRows());
    }
    state.counters["rows"] = browser.library.getView().size();
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A click on a column header, alternating the direction as repeated clicks do.
void BM_HeaderSort(benchmark::State& state)
{
    Browser browser;
    const int column = (int)state.range(0);
    bool forwards = true;
    for (auto _ : state)
    {
        browser.panel->sortOrderChanged(column, forwards);
        forwards = !forwards;
        benchmark::DoNotOptimize(browser.panel->trackTable.getNumRows());
    }
}
BENCHMARK(BM_HeaderSort)
    ->Arg(mv::BrowserPanel::kNumberColumn)
    ->Arg(mv::BrowserPanel::kTitleColumn)
    ->Arg(mv::BrowserPanel::kArtistColumn)
    ->Arg(mv::BrowserPanel::kBpmColumn)
    ->Arg(mv::BrowserPanel::kKeyColumn)
    ->Arg(mv::BrowserPanel::kTimeColumn)
    ->Unit(benchmark::kMillisecond);

// One paint of the table as the screen shows it: header, every visible row and cell, scroll bars.
void BM_TablePagePaint(benchmark::State& state)
{
    const bool tallest = state.range(0) != 0;
    Browser browser(tallest ? kWidestWidth : kReferenceWidth, tallest ? kTallestHeight : kReferenceHeight);
    auto& table = browser.panel->trackTable;
    juce::Image page(juce::Image::ARGB, table.getWidth(), table.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g(page);
        table.paintEntireComponent(g, false);
    }
    state.counters["rows"] = (double)table.getHeight() / mv::BrowserPanel::kRowHeight;
}
BENCHMARK(BM_TablePagePaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    mv::bench::isolateDataFolder(workFolder());
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = mv::bench::runBenchmarks(argc, argv);
    }
    workFolder().deleteRecursively();
    return result;
}
