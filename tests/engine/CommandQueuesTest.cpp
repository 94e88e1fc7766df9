/*
 * Exercises the lock-free queues that carry commands and reference-counted pointers to the audio
 * thread. It covers what happens when a queue fills and how the engine's operations pick a queue
 * and fill a command from the deck's published status. It also checks that a producer and a
 * consumer on separate threads lose, reorder and leak nothing. Tests either pop the queues
 * directly or render a block and look at the deck.
 */
#include "engine/AudioEngine.h"
#include "engine/DeckCommandQueue.h"
#include "engine/SpscPtrQueue.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using mv::AudioEngine;
using mv::DeckCommand;

namespace
{
// Sets the caller's flag when its last reference goes, so a test can tell exactly when a pointer
// was released.
struct Tracked : juce::ReferenceCountedObject
{
    explicit Tracked(bool& destroyedFlag) : destroyed(destroyedFlag) {}
    ~Tracked() override { destroyed = true; }
    bool& destroyed;
};

// A failed pop shows up as a test failure, and a default-constructed command is returned.
DeckCommand popOne(mv::DeckCommandQueue& queue)
{
    DeckCommand command;
    EXPECT_TRUE(queue.pop(command));
    return command;
}
} // namespace

TEST(CommandQueues, FullQueueDropsThe64thCommandAndRunsTheRestInOrder)
{
    mv::test::OfflineEngine rig(512, 44100.0);
    rig.load(AudioEngine::deckA, mv::test::makeSineTrack(44100.0, 120.0, 440.0, 0.5f, 120.0));
    rig.render(512);

    // The queue takes 63 of these; the 64th push finds it full and is dropped, which the 63 beats
    // of movement show.
    for (int i = 0; i < 64; ++i)
        rig.engine.beatJump(AudioEngine::deckA, 1);

    rig.render(512);

    // 22050 frames per beat at 120 BPM; the deck is stopped, so only the jumps move it.
    EXPECT_DOUBLE_EQ(rig.engine.getDeck(AudioEngine::deckA).getPositionFrames(), 63.0 * 22050.0);
}

TEST(CommandQueues, PointerPushedIntoFullQueueIsReleasedOnThePushingThread)
{
    using Ptr = juce::ReferenceCountedObjectPtr<Tracked>;
    // With four slots the queue holds three items, so the fourth push below fails.
    mv::SpscPtrQueue<Ptr, 4> queue;
    bool destroyed[4] = {};

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.push(Ptr(new Tracked(destroyed[i]))));

    EXPECT_FALSE(queue.push(Ptr(new Tracked(destroyed[3]))));
    // The rejected pointer is already gone when push returns, so its object died on this thread
    // and not on whichever thread pops.
    EXPECT_TRUE(destroyed[3]);
    EXPECT_FALSE(destroyed[0]);

    auto first = queue.pop();
    EXPECT_EQ(&first->destroyed, &destroyed[0]);
    // Dropping the popped copy destroys the object, so the queue kept no reference to a slot it
    // handed out.
    first = nullptr;
    EXPECT_TRUE(destroyed[0]);

    EXPECT_NE(queue.pop(), nullptr);
    EXPECT_NE(queue.pop(), nullptr);
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST(CommandQueues, KindsAbove19PassTheQueueAndAreIgnored)
{
    mv::test::DeckRig rig;
    rig.load(mv::test::makeSineTrack(44100.0, 10.0, 440.0, 0.5f));
    rig.render(512);
    // Kinds above 19 still enter the queue; the deck skips them, so it neither starts nor moves.
    rig.send((DeckCommand::Kind)20);
    rig.send((DeckCommand::Kind)255, 1, 1.0);
    rig.render(512);

    EXPECT_FALSE(rig.deck.isPlaying());
    EXPECT_EQ(rig.deck.getPositionFrames(), 0.0);
}

TEST(CommandQueues, OperationsPickTheQueueBySourceAndFillTheFields)
{
    mv::test::initialiseJuceForTests();
    AudioEngine engine;
    auto& controls = engine.controls[AudioEngine::deckB];

    // From MIDI this lands on the MIDI queue; the -1 value checked below marks a hot cue set at
    // the current position.
    engine.setHotCue(AudioEngine::deckB, 2, AudioEngine::fromMidi);
    engine.setLoopActive(AudioEngine::deckB, true);
    engine.setGridOffset(AudioEngine::deckB, -3.0);

    const auto midi = popOne(controls.midiCommands);
    EXPECT_EQ(midi.kind, DeckCommand::setHotCue);
    EXPECT_EQ(midi.index, 2);
    EXPECT_EQ(midi.value, -1.0);

    // setLoopActive(true) arrives on the interface queue as value 1.0, ahead of the grid offset.
    EXPECT_EQ(popOne(controls.uiCommands).value, 1.0);
    const auto grid = popOne(controls.uiCommands);
    EXPECT_EQ(grid.kind, DeckCommand::setGridOffset);
    EXPECT_EQ(grid.value, 0.0) << "a negative offset must not turn into the play-position marker";

    DeckCommand none;
    EXPECT_FALSE(engine.controls[AudioEngine::deckA].uiCommands.pop(none));
}

TEST(CommandQueues, CueChoosesFromThePublishedTransport)
{
    mv::test::initialiseJuceForTests();
    AudioEngine engine;
    auto& status = engine.getDeck(AudioEngine::deckA).status;
    auto& queue = engine.controls[AudioEngine::deckA].uiCommands;

    struct Case
    {
        bool playing, waiting;
        DeckCommand::Kind expected;
    };

    // A stopped deck sets its cue point; a playing deck, or one still waiting to start, returns to
    // it.
    for (const auto& c :
         {Case{false, false, DeckCommand::setCuePoint}, Case{true, false, DeckCommand::returnToCue},
          Case{false, true, DeckCommand::returnToCue}})
    {
        // cue() reads these published flags at call time, so each pair of stores decides the kind
        // queued next.
        status.playing.store(c.playing);
        status.waitingForStart.store(c.waiting);
        engine.cue(AudioEngine::deckA);
        EXPECT_EQ(popOne(queue).kind, c.expected) << "playing " << c.playing << ", waiting " << c.waiting;
    }
}

TEST(CommandQueues, PlayAndHotCueTogglesChooseFromThePublishedStatus)
{
    mv::test::initialiseJuceForTests();
    AudioEngine engine;
    auto& status = engine.getDeck(AudioEngine::deckB).status;
    auto& queue = engine.controls[AudioEngine::deckB].uiCommands;

    for (const bool playing : {false, true})
    {
        status.playing.store(playing);
        engine.togglePlay(AudioEngine::deckB);
        EXPECT_EQ(popOne(queue).kind, playing ? DeckCommand::pause : DeckCommand::play) << playing;
    }

    // A time of -1 marks an empty slot, so triggering it sets the cue; 0.0 is a real time and
    // triggers a jump.
    status.hotCueSeconds[2].store(-1.0);
    engine.triggerHotCue(AudioEngine::deckB, 2);
    const auto set = popOne(queue);
    EXPECT_EQ(set.kind, DeckCommand::setHotCue);
    EXPECT_EQ(set.index, 2);

    status.hotCueSeconds[2].store(0.0);
    engine.triggerHotCue(AudioEngine::deckB, 2);
    EXPECT_EQ(popOne(queue).kind, DeckCommand::jumpToHotCue);

    // Indexes outside the four cues queue nothing and read nothing.
    for (const int index : {-1, mv::DeckStatus::kNumHotCues, 1 << 30})
        engine.triggerHotCue(AudioEngine::deckB, index);
    DeckCommand none;
    EXPECT_FALSE(queue.pop(none));
}

namespace
{
constexpr auto kHammerTime = std::chrono::milliseconds(1500);
// Each producer goes on past the time until it has pushed this many, so that a machine too busy
// to schedule the threads still gives the queues a real workout.
constexpr long kMinItemsPerProducer = 5000;

// An object that knows its place in the sequence and counts the living ones.
struct Numbered : juce::ReferenceCountedObject
{
    // The shared counter rises on construction and falls on destruction, so a leaked object leaves
    // it above zero.
    Numbered(long n, std::atomic<long>& livingCount) : number(n), living(livingCount) { ++living; }
    ~Numbered() override { --living; }
    const long number;
    std::atomic<long>& living;
};
} // namespace

TEST(CommandQueues, TwoThreadsHammeringAQueueLoseNothingAndKeepTheOrder)
{
    // A producer and a consumer on their own threads for a while, the producer retrying whenever
    // the queue is full: every item must arrive once, in order, with its fields intact, and every
    // object must be destroyed once, on whichever thread drops it last.
    std::atomic<long> living{0};
    std::atomic<bool> producersDone{false};
    // With four slots the queue fills after three unconsumed items, so the producer's retry loop
    // gets exercised.
    mv::SpscPtrQueue<juce::ReferenceCountedObjectPtr<Numbered>, 4> pointers;
    mv::DeckCommandQueue commands;
    // Each counter is written by one thread and read here only after the joins, which order those
    // writes before the reads.
    long pointersPushed = 0, commandsPushed = 0;
    long pointersPopped = 0, commandsPopped = 0;
    bool pointersInOrder = true, commandsIntact = true;

    std::thread pointerProducer(
        [&]
        {
            const auto end = std::chrono::steady_clock::now() + kHammerTime;
            for (long n = 0; n < kMinItemsPerProducer || std::chrono::steady_clock::now() < end; ++n)
            {
                // The producer keeps its reference until the iteration ends, so the object dies on
                // whichever of the two threads releases last.
                const juce::ReferenceCountedObjectPtr<Numbered> item(new Numbered(n, living));
                while (!pointers.push(item))
                    std::this_thread::yield();
                ++pointersPushed;
            }
        });

    std::thread commandProducer(
        [&]
        {
            const auto end = std::chrono::steady_clock::now() + kHammerTime;
            for (long n = 0; n < kMinItemsPerProducer || std::chrono::steady_clock::now() < end; ++n)
            {
                DeckCommand command;
                // Kind cycles through every byte value, and index and value follow n, so the
                // consumer can recompute each field and spot a torn or reordered command.
                command.kind = (std::uint8_t)(n % 256);
                command.index = (int)n;
                command.value = 0.5 * (double)n;
                while (!commands.push(command))
                    std::this_thread::yield();
                ++commandsPushed;
            }
        });

    std::thread consumer(
        [&]
        {
            for (;;)
            {
                // The flag is read before draining. If it was already set, both producers had
                // finished, so every item is in the queues and an empty drain afterwards means
                // none is left.
                const bool finishing = producersDone.load();
                bool any = false;

                while (auto item = pointers.pop())
                {
                    pointersInOrder = pointersInOrder && item->number == pointersPopped;
                    ++pointersPopped;
                    any = true;
                }

                DeckCommand command;
                while (commands.pop(command))
                {
                    const long n = commandsPopped++;
                    commandsIntact = commandsIntact && command.kind == (std::uint8_t)(n % 256) &&
                                     command.index == (int)n && command.value == 0.5 * (double)n;
                    any = true;
                }

                if (finishing && !any)
                    return;
            }
        });

    pointerProducer.join();
    commandProducer.join();
    // Set only after both joins, so no push can follow it.
    producersDone = true;
    consumer.join();

    EXPECT_GT(pointersPushed, 1000);
    EXPECT_GT(commandsPushed, 1000);
    EXPECT_EQ(pointersPopped, pointersPushed);
    EXPECT_EQ(commandsPopped, commandsPushed);
    EXPECT_TRUE(pointersInOrder);
    EXPECT_TRUE(commandsIntact);
    // Every Numbered has been destroyed, whether the producer, the consumer or the queue released
    // it last.
    EXPECT_EQ(living.load(), 0);
}
