// The whole window's painting per frame while two decks play: the real main component at
// 1320 x 940, both decks in key lock with the effects on, their waveforms scrolling, the level
// meters, the phase meter and the beat glow moving. Between two frames the engine renders 33 ms of
// audio and every panel's timer ticks once, as the message loop would do it; then, timed:
//
// - whole window: the entire window painted at scale 1 (and 2), as after an uncovering;
// - repainted area: only the area the tick asked for, as the window paints a frame.
//
// Counters: paint_ms (wall clock, the benchmark's time) and paint_cpu_ms (the painting thread's
// CPU time, which a busy machine does not inflate) per frame; repainted_px per frame and its share
// of the window (what the tick asked for, overlaps counted once). The library holds the two tracks and a few
// hundred analysed records, so the browser's table is full.

#include "BenchSupport.h"
#include "app/MainComponent.h"
#include "decks/FrameClock.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr int kWindowWidth = 1320;
constexpr int kWindowHeight = 940;
constexpr double kDeviceRate = 48000.0;
constexpr int kBlockFrames = 512;
constexpr int kFrameFrames = (int)(0.033 * kDeviceRate); // one timer tick of audio
constexpr double kTrackRate = 44100.0;
constexpr double kTrackSeconds = 150.0;
constexpr int kLibraryRecords = 400;
constexpr int kLoadTimeoutMs = 120000;

// A track with a clear four-to-the-floor beat, so that the analysis finds its tempo and the phase
// meter and the beat glow have something to show.
juce::File writeTrack(const juce::File& folder, const juce::String& name, double bpm, double rootHz)
{
    const auto file = folder.getChildFile(name);
    const int frames = (int)(kTrackSeconds * kTrackRate);
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(name.hashCode());
    const double beatFrames = 60.0 / bpm * kTrackRate;
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kTrackRate;
        const double inBeat = std::fmod(i, beatFrames) / kTrackRate;
        const double offBeat = std::fmod(i + beatFrames / 2.0, beatFrames) / kTrackRate;
        const double v = 0.6 * std::exp(-inBeat * 25.0) * std::sin(twoPi * 55.0 * inBeat) +
                         0.15 * std::sin(twoPi * rootHz * t) +
                         0.2 * std::exp(-offBeat * 60.0) * (random.nextDouble() * 2.0 - 1.0);
        audio.setSample(0, i, (float)v);
        audio.setSample(1, i, (float)(0.9 * v));
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), kTrackRate, 2, 16, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return file;
}

void tickOwnTimers(juce::Component& root)
{
    if (auto* timer = dynamic_cast<juce::Timer*>(&root);
        timer != nullptr && timer->isTimerRunning() && dynamic_cast<juce::TooltipWindow*>(&root) == nullptr)
        timer->timerCallback();

    for (auto* child : root.getChildren())
        tickOwnTimers(*child);
}

// The displays' frames, then any other timer a component runs of its own.
void tickAllTimers(juce::Component& root)
{
    juce::SharedResourcePointer<mv::FrameClock>()->tick();
    tickOwnTimers(root);
}

// Collects the repaint requests that reach the window, as its peer would.
class RepaintCollector : public juce::CachedComponentImage
{
public:
    explicit RepaintCollector(juce::Component& c) : component(c) {}

    void paint(juce::Graphics& g) override { component.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        area.add(component.getLocalBounds());
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& r) override
    {
        area.add(r);
        return false;
    }
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> area;
};

// The CPU time of the calling thread in seconds: unlike the wall clock, it does not count the
// time other programs on a busy machine hold the processor.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

long long pixelsIn(const juce::RectangleList<int>& area)
{
    long long pixels = 0;
    for (const auto& r : area)
        pixels += (long long)r.getWidth() * r.getHeight();
    return pixels;
}

// The main component with both decks playing, driven by hand: no audio device, no message loop.
class PlayingWindow
{
public:
    PlayingWindow()
    {
        // No device thread may render beside this one.
        component.shutdownAudio();
        component.prepareToPlay(kBlockFrames, kDeviceRate);
        component.setSize(kWindowWidth, kWindowHeight);
        component.setVisible(true);

        const auto folder = juce::File(std::getenv("HOME")).getChildFile("tracks");
        folder.createDirectory();
        const juce::File files[] = {writeTrack(folder, "Deck A.wav", 126.0, 110.0),
                                    writeTrack(folder, "Deck B.wav", 126.0, 146.8)};

        auto& library = component.getLibrary();
        for (int i = 0; i < kLibraryRecords; ++i)
            library.updateTrack(folder.getChildFile("Record " + juce::String(i) + ".wav"),
                                118.0 + (i % 24) * 0.5, 180.0 + i, mv::MusicalKey{i % 12, i % 3 == 0}, false);
        library.refresh();

        auto& engine = component.getEngine();
        for (int d = 0; d < 2; ++d)
        {
            component.performLoad(d, files[d]);
            auto& c = engine.controls[(size_t)d];
            c.keyLock = true;
            c.tempo = d == 0 ? 1.02 : 0.985;
            c.fxEnabled = true;
            for (auto& amount : c.fxAmount)
                amount = 0.35f;
        }

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kLoadTimeoutMs;
        while (!(component.getPlayingFile(0) == files[0] && component.getPlayingFile(1) == files[1]) &&
               juce::Time::getMillisecondCounter() < deadline)
        {
            renderAudio(kBlockFrames);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }

        for (auto deck : {mv::AudioEngine::deckA, mv::AudioEngine::deckB})
            engine.play(deck);

        // Into the tracks: the meters and the glow are awake, the views settled.
        for (int i = 0; i < 60; ++i)
            advance();

        ready = engine.getStatus(mv::AudioEngine::deckA).playing.load() &&
                engine.getStatus(mv::AudioEngine::deckB).playing.load();
    }

    // One frame: 33 ms of audio, then every timer once. Returns the area the tick asked to repaint.
    juce::RectangleList<int> advance()
    {
        renderAudio(kFrameFrames);
        component.getEngine().timerCallback();

        auto* collector = new RepaintCollector(component);
        component.setCachedComponentImage(collector);
        collector->area.clear(); // attaching it asked for a repaint of everything
        tickAllTimers(component);
        auto area = collector->area;
        component.setCachedComponentImage(nullptr);

        area.consolidate();
        return area;
    }

    bool ready = false;
    MainComponent component;

private:
    void renderAudio(int frames)
    {
        juce::AudioBuffer<float> out(4, kBlockFrames);
        for (int done = 0; done < frames; done += kBlockFrames)
        {
            const int n = std::min(kBlockFrames, frames - done);
            component.getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, n));
        }
    }
};

// Built on first use and destroyed by main, while the framework still runs.
std::unique_ptr<PlayingWindow> sharedWindow;

PlayingWindow& window()
{
    if (sharedWindow == nullptr)
        sharedWindow = std::make_unique<PlayingWindow>();
    return *sharedWindow;
}

void WindowPaint(benchmark::State& state)
{
    const bool wholeWindow = state.range(0) == 1;
    const int scale = (int)state.range(1);
    auto& w = window();

    if (!w.ready)
    {
        state.SkipWithError("the decks did not start playing");
        return;
    }

    juce::Image image(juce::Image::RGB, kWindowWidth * scale, kWindowHeight * scale, true);
    double totalSeconds = 0.0, totalCpuSeconds = 0.0;
    long long totalPixels = 0;

    for (auto _ : state)
    {
        const auto area = w.advance();
        totalPixels += pixelsIn(area);

        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale((float)scale));

        const double cpuBefore = threadCpuSeconds();
        const double elapsed = mv::bench::secondsOf(
            [&]
            {
                if (wholeWindow || g.reduceClipRegion(area))
                    w.component.paintEntireComponent(g, true);
            });
        totalCpuSeconds += threadCpuSeconds() - cpuBefore;
        totalSeconds += elapsed;
        state.SetIterationTime(elapsed);
    }

    const auto frames = (double)state.iterations();
    state.counters["paint_ms"] = 1000.0 * totalSeconds / frames;
    state.counters["paint_cpu_ms"] = 1000.0 * totalCpuSeconds / frames;
    state.counters["repainted_px"] = (double)totalPixels / frames;
    state.counters["repainted_share"] = (double)totalPixels / frames / (kWindowWidth * kWindowHeight);
    state.SetLabel(
        (juce::String(wholeWindow ? "whole window" : "repainted area") + ", scale " + juce::String(scale))
            .toStdString());
}
std::string partName(const juce::Component& c)
{
    if (dynamic_cast<const mv::StackedWaveformView*>(&c) != nullptr)
        return "waveforms_ms";
    if (dynamic_cast<const mv::DeckPanel*>(&c) != nullptr)
        return "deck_panels_ms";
    if (dynamic_cast<const mv::MixerPanel*>(&c) != nullptr)
        return "mixer_ms";
    if (dynamic_cast<const mv::BrowserPanel*>(&c) != nullptr)
        return "browser_ms";
    return "other_ms";
}

// The whole window's paint split by its parts: the main component's own background and each
// panel painted whole on its own (both deck panels together), per frame, in CPU milliseconds.
void WindowPaintParts(benchmark::State& state)
{
    auto& w = window();
    if (!w.ready)
    {
        state.SkipWithError("the decks did not start playing");
        return;
    }

    std::map<std::string, double> cpuSeconds;
    juce::Image image(juce::Image::RGB, kWindowWidth, kWindowHeight, true);

    for (auto _ : state)
    {
        w.advance();
        juce::Graphics g(image);

        {
            juce::Graphics::ScopedSaveState saved(g);
            const double before = threadCpuSeconds();
            w.component.paint(g);
            cpuSeconds["background_ms"] += threadCpuSeconds() - before;
        }

        for (auto* child : w.component.getChildren())
        {
            if (!child->isVisible())
                continue;
            juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(child->getBounds());
            g.setOrigin(child->getPosition());
            const double start = threadCpuSeconds();
            child->paintEntireComponent(g, true);
            cpuSeconds[partName(*child)] += threadCpuSeconds() - start;
        }
    }

    for (const auto& [name, seconds] : cpuSeconds)
        state.counters[name] = 1000.0 * seconds / (double)state.iterations();
}
} // namespace

BENCHMARK(WindowPaintParts)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(WindowPaint)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

int main(int argc, char** argv)
{
    mv::bench::isolateDataFolder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                     .getNonexistentChildFile("marvolt-window-bench", "", false));
    // No audio server is started for this program, and none is needed.
    ::setenv("JACK_NO_START_SERVER", "1", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    const int result = mv::bench::runBenchmarks(argc, argv);
    sharedWindow.reset();
    juce::File(std::getenv("HOME")).deleteRecursively();
    return result;
}
