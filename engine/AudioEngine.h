#pragma once

#include "analysis/TrackLoader.h"
#include "engine/CallbackTiming.h"
#include "engine/DeckControls.h"
#include "engine/DeckPlayer.h"
#include "engine/DeckStatus.h"
#include "engine/MasterClockSource.h"
#include "engine/MasterRecorder.h"
#include "engine/SpscPtrQueue.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace mv
{

// The real-time engine: two decks rendered into the master bus (outputs 1-2) and the cue bus
// (outputs 3-4) through the crossfader, the faders and two limiters; the master clock and beat
// sync; and, on the message thread, a 33 ms timer that designs EQ, frees what the audio thread
// let go of, moves the tempo master and drives sync.
class AudioEngine : public juce::Timer, public MasterClockSource
{
public:
    enum DeckId
    {
        deckA = 0,
        deckB = 1
    };

    static constexpr int kNumDecks = 2;

    // The `source` argument of the command operations: which of the deck's queues to use. Any
    // value other than fromMidi selects the user-interface queue.
    enum CommandSource
    {
        fromUserInterface = 0,
        fromMidi = 1
    };

    static constexpr int kTimerPeriodMs = 33;
    static constexpr float kLimiterThresholdDb = -0.3f;
    static constexpr float kLimiterReleaseMs = 50.0f;
    static constexpr int kMasterChannels = 2;
    static constexpr int kCueChannels = 2;

    AudioEngine();
    ~AudioEngine() override;

    // ---- callbacks, assigned by the shell (message thread) ----
    // Track loading (the loader member and loadTrack) lives beside these callbacks. A loaded
    // track comes with the file its request named, which may differ from the deck's newest
    // request while that one is still loading.
    std::function<void(DeckId, TrackBuffer::Ptr, const juce::File&)> onTrackLoaded;
    std::function<void(const juce::File&, const juce::String&)> onLoadFailed;

    // ---- parameters: written by panels and MIDI, loaded once per block ----
    std::atomic<bool> autoMaster{true};
    std::array<std::atomic<int>, kNumDecks> syncTarget{{-1, -1}}; // deck followed, -1 = none
    std::atomic<int> masterDeck{deckA};

    std::atomic<float> crossfader{0.5f};   // 0 = deck A only ... 1 = deck B only
    std::atomic<float> masterVolume{1.0f}; // 0 ... 1.25
    std::atomic<float> cueLevel{1.0f};     // 0 ... 1.25
    std::atomic<float> cueMix{0.0f};       // 0 = cued decks only ... 1 = master only
    std::atomic<bool> limiterEnabled{true};

    std::array<DeckControls, kNumDecks> controls;
    DeckPlayer::ReleaseQueue releaseQueue;
    std::array<std::unique_ptr<DeckPlayer>, kNumDecks> decks;

    // Records the master (outputs 1-2 after the limiter); its thread runs from construction on.
    MasterRecorder recorder;

    // ---- track loading (AudioEngineLoading.cpp) ----
    // Message thread: decodes the file in the background and hands it to the deck; afterwards
    // onTrackLoaded or onLoadFailed runs on the message thread.
    void loadTrack(DeckId deck, const juce::File& file);

    // After the decks, so that it is destroyed before them: its jobs push into their queues.
    TrackLoader loader{[this](const juce::File& file, const juce::String& message)
                       {
                           if (onLoadFailed)
                               onLoadFailed(file, message);
                       }};

    // Set every block: the device has the outputs 3-4 that the cue bus needs.
    std::atomic<bool> cueOutputsAvailable{false};

    // How long renderBlock takes against its block, and how evenly the device calls it; counted
    // anew at every prepare.
    CallbackTiming callbackTiming;

    // ---- rest ----
    // With nothing to play and every tail died away, a block only turns silence into silence:
    // the engine then skips the decks' signal steps, the mix and the limiters, and writes
    // silence. Rest begins once both decks have been quiet (DeckPlayer::wasQuiet: nothing read,
    // no fade or effect running, exactly zero output) for kRestSettleSeconds, and never while
    // recording. A deck's filters show what they hold in its output, so a quiet deck's are empty
    // already; the settling time is for the limiters. Silence does not clear their envelopes:
    // these fall from the loudest moment before a stop only while the limiters run, and rest
    // freezes them, to press down whatever plays next. The first stage's falls with a time
    // constant of 200 ms / 2 pi = 32 ms and reaches exactly zero only through the flush of numbers
    // below the smallest normal float (renderBlock turns denormals off): from the largest float
    // that takes ln(3.4e38 / 1.2e-38) x 32 ms = 5.6 s, and the settling time waits that long, so
    // rest freezes nothing but zeros. What a shorter time would do shows in the rest tests: after
    // a deck stopped at 7e36 (the loudest they play), music that starts when rest ends comes out
    // changed if rest began within 3.0 s, and the same as without rest from 3.2 s on.
    static constexpr double kRestSettleSeconds = 6.0;
    // Set every block: the last block was rendered at rest.
    std::atomic<bool> resting{false};
    // Off, the engine renders every block in full (tests compare the two).
    std::atomic<bool> restAllowed{true};

    DeckPlayer& getDeck(DeckId deck) noexcept { return *decks[(size_t)deck]; }
    const DeckStatus& getStatus(DeckId deck) const noexcept { return decks[(size_t)deck]->status; }

    // ---- life cycle (message thread, audio callback stopped) ----
    void prepare(int blockSizeExpected, double deviceRateHz);
    // Stops the decks' processing and the recording; loads in flight still reach their decks.
    void release();

    // Audio thread: renders both decks and the buses into the callback's buffer.
    void renderBlock(const juce::AudioSourceChannelInfo& info) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    // ---- deck command operations (message thread, or MIDI thread with source fromMidi) ----
    void play(DeckId deck, int source = fromUserInterface);
    void pause(DeckId deck, int source = fromUserInterface);
    // Pauses a playing deck, otherwise starts it.
    void togglePlay(DeckId deck, int source = fromUserInterface);
    void cue(DeckId deck, int source = fromUserInterface);
    void setHotCue(DeckId deck, int index, int source = fromUserInterface);
    void jumpToHotCue(DeckId deck, int index, int source = fromUserInterface);
    // Jumps to a set hot cue, otherwise sets it at the playhead.
    void triggerHotCue(DeckId deck, int index, int source = fromUserInterface);
    void clearHotCue(DeckId deck, int index);
    void nudge(DeckId deck, double seconds);
    void setGridAtPlayhead(DeckId deck);
    void setGridOffset(DeckId deck, double seconds);
    void resetGridOffset(DeckId deck);
    void seek(DeckId deck, double seconds);
    void beatJump(DeckId deck, int beats, int source = fromUserInterface);
    void cuePlay(DeckId deck, int source = fromUserInterface);
    void setBeatLoop(DeckId deck, double beats, int source = fromUserInterface);
    void exitLoop(DeckId deck, int source = fromUserInterface);
    void loopIn(DeckId deck, int source = fromUserInterface);
    void loopOut(DeckId deck, int source = fromUserInterface);
    void setLoopActive(DeckId deck, bool active, int source = fromUserInterface);

    // ---- tempo master and sync (message thread or MIDI thread) ----
    void setMaster(DeckId deck);
    void setSync(DeckId deck, DeckId master, bool on, int source = fromUserInterface);

    // Audio thread, from a deck's quantised start.
    double samplesToBoundary(int beats) override;

    // Message thread, every timer tick: tempo and phase lock of the synced decks.
    void updateSyncRates();

    void timerCallback() override;

    // The beat-sync rate law: target over deck tempo, folded by powers of two into
    // 0.71 ... 1.41 and clamped to 0.5 ... 2. `beatScale` receives the power of two that was
    // applied, so that a follower's beats can be measured in the master's.
    static double syncRatio(double targetEffectiveBpm, double deckBpm, double* beatScale = nullptr) noexcept;

    // The phase lock's rate factor for a beat-phase error in -0.5 ... 0.5 beats.
    static double phaseCorrectionFor(double phaseErrorBeats) noexcept;

    static constexpr double kPhaseDeadbandBeats = 0.002;
    static constexpr double kPhaseGain = 0.35;
    static constexpr double kMaxPhaseCorrection = 0.006;

private:
    void pushCommand(DeckId deck, int source, DeckCommand::Kind kind, int index, double value);
    // Audio thread: one piece of the callback's block, at most the prepared block size.
    void renderChunk(const juce::AudioSourceChannelInfo& info, int startOffset, int numSamples) noexcept;
    void drainReleaseQueue();
    void chooseAutomaticMaster();

    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false; // set by the first prepare; render outputs silence before it

    // Samples since the decks were last other than quiet, counted up to restSettleSamples.
    juce::int64 quietSamples = 0;
    juce::int64 restSettleSamples = 0;

    std::array<juce::AudioBuffer<float>, kNumDecks> scratch;
    std::array<float, kNumDecks> lastMasterGain{0.0f, 0.0f};
    std::array<float, kNumDecks> lastCueGain{0.0f, 0.0f};
    float lastMasterToCueGain = 0.0f;

    juce::dsp::Limiter<float> masterLimiter;
    juce::dsp::Limiter<float> cueLimiter;

    // The deck whose render is running (audio thread), -1 between decks. A deck that renders
    // before the master measures from where the master will start this block.
    int renderingDeck = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioEngine)
};

} // namespace mv
