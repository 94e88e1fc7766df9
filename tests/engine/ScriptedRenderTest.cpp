/*
 * Runs one fixed script of deck actions through an offline engine and checks two things about the
 * render. The script is a map from grain numbers to actions. `renderScript` applies each grain's
 * action before rendering that grain's 512 frames and joins the four output channels, so renders
 * that differ only in device block pattern must agree within 1e-5. A second test cycles odd block
 * sizes and fires timer ticks between blocks over three passes of the script. It counts
 * allocations and frees made inside each `renderBlock` call, and the count must be zero.
 */
#include "engine/AudioEngine.h"
#include "support/AllocationCounter.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using mv::AudioEngine;
using mv::test::OfflineEngine;

namespace
{
constexpr AudioEngine::DeckId A = AudioEngine::deckA;
constexpr AudioEngine::DeckId B = AudioEngine::deckB;
constexpr int kGrain = 512; // script times are multiples of this, a boundary in every block pattern

// A 20-second, 44.1 kHz track at `bpm` whose first beat is at 0.05 s. Each beat adds a 200-frame
// click of 0.6 to a 0.5 sine at `hz`. At 120 bpm, framesPerBeat is 22050, so the clicks start at
// frames 2205, 24255, and so on.
mv::TrackBuffer::Ptr makeMusic(double bpm, double hz, double seconds = 20.0)
{
    constexpr double rate = 44100.0;
    const double framesPerBeat = 60.0 / bpm * rate;
    return mv::test::makeTrack(rate, (int)(seconds * rate), bpm, 0.05,
                               [=](int i)
                               {
                                   // `fmod` keeps the sign of its first argument, so frames before
                                   // the first beat (i < 2205) give a negative phase and no click.
                                   const double beatPhase = std::fmod(i - 0.05 * rate, framesPerBeat);
                                   const float click = beatPhase >= 0.0 && beatPhase < 200.0 ? 0.6f : 0.0f;
                                   return click + 0.5f * (float)std::sin(juce::MathConstants<double>::twoPi *
                                                                         hz * i / rate);
                               });
}

// A DJ's few seconds on both decks: quantised starts, hot cues, held jumps, loops, nudges,
// tempo and gain changes, sync and loads. Mixer settings stay fixed, since their ramps last
// one device block by design. Keys are script times in units of kGrain samples. Tracks are
// built at load time and handed over, so the engine holds their only references.
std::map<int, std::function<void(OfflineEngine&)>> makeScript()
{
    return {
        {0,
         [=](OfflineEngine& r)
         {
             auto& e = r.engine;
             e.crossfader.store(0.3f);
             e.controls[B].pfl.store(true);
             e.cueMix.store(0.25f);
             r.load(A, makeMusic(120.0, 220.0));
             r.load(B, makeMusic(126.0, 330.0));
         }},
        {1, [](OfflineEngine& r) { r.engine.play(A); }},
        {10, [](OfflineEngine& r) { r.engine.play(B); }},
        {40,
         [](OfflineEngine& r)
         {
             r.engine.setHotCue(A, 0);
             r.engine.setBeatLoop(A, 2.0);
         }},
        {80,
         [](OfflineEngine& r)
         {
             r.engine.nudge(B, 0.02);
             r.engine.controls[A].gain.store(0.7f);
             r.engine.controls[B].tempo.store(1.04);
         }},
        {120,
         [](OfflineEngine& r)
         {
             r.engine.exitLoop(A);
             r.engine.jumpToHotCue(A, 0);
         }},
        {160, [](OfflineEngine& r) { r.engine.loopIn(B); }},
        {200, [](OfflineEngine& r) { r.engine.loopOut(B); }},
        {240, [](OfflineEngine& r) { r.engine.cuePlay(B); }},
        {260,
         [](OfflineEngine& r)
         {
             r.engine.setSync(B, A, true);
             r.engine.updateSyncRates();
         }},
        {280, [](OfflineEngine& r) { r.engine.updateSyncRates(); }},
        {300,
         [](OfflineEngine& r)
         {
             r.engine.beatJump(A, -4);
             r.engine.controls[A].quantiseBeats.store(4);
         }},
        {340,
         [](OfflineEngine& r)
         {
             r.engine.pause(A);
             r.engine.setLoopActive(B, false);
             r.engine.setHotCue(B, 3);
         }},
        {360, [](OfflineEngine& r) { r.engine.cuePlay(A); }},
        {380, [](OfflineEngine& r) { r.load(A, makeMusic(128.0, 440.0)); }},
        {381,
         [](OfflineEngine& r)
         {
             r.engine.seek(A, 1.0);
             r.engine.play(A);
             r.engine.setBeatLoop(A, 0.5);
         }},
        {440, [](OfflineEngine& r) { r.engine.setGridAtPlayhead(B); }},
        {460, [](OfflineEngine& r) { r.engine.jumpToHotCue(B, 3); }},
    };
}

// 520 grains of 512 frames is 266240 frames, about 5.5 s at 48 kHz. That leaves 60 grains of plain
// playback after the last scripted action at grain 460.
constexpr int kScriptGrains = 520;

juce::AudioBuffer<float> renderScript(const std::vector<int>& blockSizes)
{
    // Every render builds a fresh rig with the same settings and script, so the block pattern is
    // the only thing that varies between renders.
    OfflineEngine rig(512, 48000.0, 4);
    const auto script = makeScript();
    juce::AudioBuffer<float> joined(4, kScriptGrains * kGrain);

    for (int grain = 0; grain < kScriptGrains; ++grain)
    {
        // The action runs before the grain's audio, so it lands on the same sample whatever block
        // sizes split the grain.
        if (auto it = script.find(grain); it != script.end())
            it->second(rig);

        const auto part = rig.renderJoined(kGrain, blockSizes);

        // Copies the grain into place at frame grain * 512 on all four channels.
        for (int k = 0; k < 4; ++k)
            joined.copyFrom(k, grain * kGrain, part, k, 0, kGrain);
    }

    return joined;
}
} // namespace

TEST(ScriptedRender, OutputDoesNotDependOnTheDeviceBlockSize)
{
    const auto reference = renderScript({512});
    // Channels 0 and 2 must carry signal; otherwise two silent renders would match trivially.
    ASSERT_GT(reference.getMagnitude(0, 0, reference.getNumSamples()), 0.1f);
    ASSERT_GT(reference.getMagnitude(2, 0, reference.getNumSamples()), 0.1f);

    for (const auto& sizes : std::vector<std::vector<int>>{{256}, {64}, {100, 300, 37, 75}})
    {
        const auto out = renderScript(sizes);
        float worst = 0.0f;

        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < out.getNumSamples(); ++j)
                worst = std::max(worst, std::abs(out.getSample(k, j) - reference.getSample(k, j)));

        // Compares the worst per-sample difference across all four channels against the whole
        // 512-block reference.
        EXPECT_LE(worst, 1e-5f) << "first block size " << sizes.front();
    }
}

TEST(ScriptedRender, RenderingThreadNeitherAllocatesNorFrees)
{
    OfflineEngine rig(512, 48000.0, 4);
    const auto script = makeScript();
    juce::AudioBuffer<float> device(4, 1024);
    // The sizes cycle through k, which keeps counting across grains, so the pattern runs on over
    // grain boundaries. The 1024 entry is cut to whatever the grain has left.
    const std::vector<int> blockSizes{512, 100, 1024, 37, 300, 64};
    long allocations = 0, frees = 0;

    // Several passes over the script: every pass loads new tracks over the old ones, whose
    // references the audio thread must hand to the release queue instead of freeing them.
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int grain = 0, k = 0; grain < kScriptGrains; ++grain)
        {
            if (auto it = script.find(grain); it != script.end())
                it->second(rig);

            // The timer tick runs outside the counter, so its message-thread work is not counted
            // against the render.
            if (grain % 3 == 0)
                rig.engine.timerCallback();

            for (int done = 0; done < kGrain; ++k)
            {
                // Trace of the first grains: grain 0 takes k=0, giving n = 512. Grain 1 takes k=1,
                // giving n = 100, then k=2 asks for 1024 but gets the 412 left, making done = 512.
                const int n = std::min(blockSizes[(size_t)k % blockSizes.size()], kGrain - done);
                // Scoped to a single `renderBlock` call, so only allocations on the rendering path
                // are counted.
                mv::test::ScopedAllocationCounter counter;
                rig.engine.renderBlock(juce::AudioSourceChannelInfo(&device, 0, n));
                allocations += counter.getAllocations();
                frees += counter.getFrees();
                done += n;
            }
        }
    }

    // A positive level on either deck shows the script actually played audio; a silent engine
    // would otherwise pass the zero counts.
    EXPECT_GT(rig.engine.getStatus(A).level.load() + rig.engine.getStatus(B).level.load(), 0.0f);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);

    // The counter itself works: it sees what this thread allocates.
    mv::test::ScopedAllocationCounter counter;
    // One allocation and one free made under the counter confirm that it observes this thread's
    // heap calls.
    auto* probe = new int(3);
    delete probe;
    EXPECT_EQ(counter.getAllocations(), 1);
    EXPECT_EQ(counter.getFrees(), 1);
}
