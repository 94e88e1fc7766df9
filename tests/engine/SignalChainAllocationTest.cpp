/*
 * Drives the engine through 3000 blocks of 256 frames with both decks in key lock, effects on, the
 * EQ and filter sweeping, and loops, seeks, a track load and key-lock toggles. The master recorder
 * runs throughout. Heap and lock counters are scoped to each `renderBlock` call alone, with the
 * timer tick just before them. The test requires no allocations, frees or lock acquisitions in any
 * render, and no samples dropped by the recorder.
 */
#include "LockActivityCounter.h"
#include "support/HeapActivityCounter.h"
#include "support/OfflineRender.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

TEST(SignalChain, RendersWithoutTouchingTheHeapOrTakingALock)
{
    // Both decks in key lock with every effect, the filter and the EQ sweeping, loops, jumps and
    // a load, and the recorder running. The message thread's work (EQ design, release queue) happens
    // between blocks, outside the count.
    {
        // A sanity check that the lock counter registers an ordinary mutex, so a zero count later
        // means something.
        mv::test::LockActivityCounter counter;
        std::mutex m;
        const std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(counter.getLocks(), 1) << "the lock counter must see a plain mutex";
    }

    mv::test::TempFolder temp;
    mv::test::OfflineEngine rig(256, 48000.0, 4);
    auto& engine = rig.engine;
    for (int d = 0; d < 2; ++d)
    {
        auto& c = engine.controls[(size_t)d];
        c.quantise = false;
        c.keyLock = true;
        c.tempo = d == 0 ? 1.08 : 0.93;
        c.fxEnabled = true;
        for (auto& amount : c.fxAmount)
            amount = 0.7f;
    }
    rig.load(mv::AudioEngine::deckA, mv::test::makeSineTrack(44100.0, 30.0, 220.0, 0.5f, 124.0));
    rig.load(mv::AudioEngine::deckB, mv::test::makeClickTrack(48000.0, 30.0, 128.0));
    ASSERT_TRUE(engine.recorder.start(temp.getChildFile("mix.wav")));

    juce::AudioBuffer<float> out(4, 256);
    long allocations = 0, frees = 0, locks = 0;
    for (int block = 0; block < 3000; ++block)
    {
        // sin(block * 0.01) completes one sweep in about 628 blocks, moving every EQ band and the
        // filter together.
        const float sweep = (float)std::sin(block * 0.01);
        for (auto& c : engine.controls)
        {
            c.eqLowDb = -12.0f + 12.0f * sweep;
            c.eqMidDb = -6.0f * sweep;
            c.eqHighDb = 3.0f * sweep;
            c.filter = sweep;
            // Effects switch off for blocks 1200 to 1599 of each 1600, and the slot-1 amount
            // toggles every 350 blocks. Both changes hit the render path mid-stream.
            c.fxEnabled = (block / 400) % 4 != 3;
            c.fxAmount[1] = block % 700 < 350 ? 0.6f : 0.0f;
        }
        if (block == 5)
        {
            engine.play(mv::AudioEngine::deckA);
            engine.play(mv::AudioEngine::deckB);
        }
        if (block % 300 == 100)
            engine.setBeatLoop(mv::AudioEngine::deckA, 1.0);
        if (block % 300 == 250)
            engine.seek(mv::AudioEngine::deckB, 3.5);
        if (block == 1200) // a new track while the old one plays in key lock through the rack
        {
            rig.load(mv::AudioEngine::deckB, mv::test::makeSineTrack(44100.0, 20.0, 330.0, 0.5f, 128.0));
            engine.play(mv::AudioEngine::deckB);
        }
        if (block == 1500)
            engine.controls[0].keyLock = false;
        if (block == 1800)
            engine.controls[0].keyLock = true;

        engine.timerCallback();
        {
            mv::test::HeapActivityCounter counter;
            mv::test::LockActivityCounter lockCounter;
            engine.renderBlock(juce::AudioSourceChannelInfo(&out, 0, 256));
            allocations += counter.getAllocations();
            frees += counter.getFrees();
            locks += lockCounter.getLocks();
        }
        // A 1 ms sleep every 8 blocks (2048 frames, about 43 ms of audio) gives the recorder's
        // writer thread time to drain, which the final dropped-samples check depends on.
        if (block % 8 == 0)
            juce::Thread::sleep(1);
    }
    engine.recorder.stop();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(engine.recorder.getSamplesDropped(), 0);
}
