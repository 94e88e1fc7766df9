#pragma once

#include "engine/DeckCommand.h"
#include "engine/DeckControls.h"
#include "engine/DeckStatus.h"
#include "engine/FxRack.h"
#include "engine/KeyLockStretcher.h"
#include "engine/MasterClockSource.h"
#include "engine/SpscPtrQueue.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace mv
{

// One deck: holds the playing track and its transport, cue point, hot cues and loop, executes
// the deck's commands and renders one block of its audio at a time on the audio thread.
//
// Rendering is split by concern: the source step reads the track (varispeed here; key lock
// joins it), the signal step (EQ, filter, effects; DeckPlayerSignal.cpp) shapes it, and the gain
// stage and status publishing close the block. Commands, cues and loops live in
// DeckPlayerCommands.cpp.
class DeckPlayer
{
public:
    using ReleaseQueue = SpscPtrQueue<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>, 128>;
    using TrackQueue = SpscPtrQueue<TrackBuffer::Ptr, 4>;

    static constexpr int kNumHotCues = DeckStatus::kNumHotCues;
    static constexpr double kGainRampSeconds = 0.02;
    static constexpr double kRateRampSeconds = 0.05;
    static constexpr double kMaxNudgeShare = 0.03;        // of the current advance per sample
    static constexpr double kMinLoopOutSeconds = 0.02;    // a shorter manual loop is ignored
    static constexpr double kNudgeRemainderFrames = 1e-6; // below this a nudge is used up

    DeckPlayer(DeckControls& controlsToUse, ReleaseQueue& releaseQueueToUse);
    ~DeckPlayer();

    // Called with the audio callback stopped, each time the device starts.
    void prepare(const juce::dsp::ProcessSpec& spec);

    // Called with the audio callback stopped, when the device stops. The track stays held, so
    // a device change or restart does not unload the deck.
    void release();

    // Audio thread: fills `out` (its channel count and length are the block's) with the deck.
    // With `mayRest` (the engine knows every tail has died away) a quiet deck skips its signal
    // and gain steps, which would only turn silence into silence: see wasQuiet.
    void render(juce::AudioBuffer<float>& out, bool mayRest = false) noexcept;

    // Audio thread view of the last block: the deck read nothing, had no fade or effect in
    // progress, and its output was exactly zero. Its filters then only decay, and once their
    // tails have reached zero, which the engine waits for, processing silence leaves them so.
    bool wasQuiet() const noexcept { return quiet; }
    // Audio thread view: the last block was rendered at rest, its signal and gain steps skipped.
    bool wasResting() const noexcept { return rested; }

    // Message thread: designs EQ coefficients for bands whose gain changed.
    void updateEqCoefficients();

    DeckStatus status;
    TrackQueue trackQueue; // pushed by the loader, popped here once per block
    MasterClockSource* clock = nullptr;

    // Read-only views of the transport, for the engine's clock (audio thread) and for tests.
    bool isPlaying() const noexcept { return playing; }
    bool isWaitingForStart() const noexcept { return startDelay >= 0.0; }
    const TrackBuffer* getTrack() const noexcept { return track.get(); }
    double getPositionFrames() const noexcept { return position; }
    double getBlockStartFrames() const noexcept { return blockStart; }
    double getCuePointFrames() const noexcept { return cuePoint; }
    double getHotCueFrames(int index) const noexcept { return hotCues[(size_t)index]; }
    double getLoopStartFrames() const noexcept { return loopStart; }
    double getLoopEndFrames() const noexcept { return loopEnd; }
    bool isLooping() const noexcept { return looping; }
    bool hasPendingCommand() const noexcept { return pendingValid; }
    double getOutputRate() const noexcept { return outputRate; }
    const KeyLockStretcher& getStretcher() const noexcept { return stretcher; }

    // Deck BPM: the manual tempo when set, else the track's; 0 without a track.
    double getDeckBpm() const noexcept;

    struct BeatGrid
    {
        double framesPerBeat = 0.0;
        double originFrames = 0.0; // first downbeat
    };

    // Defined only with a track, a tempo and more than one frame per beat.
    bool getBeatGrid(BeatGrid& grid) const noexcept;

    // The rate the deck is heading for: tempo x phase correction of the current block.
    double getRateTarget() const noexcept;

    // ---- EQ hand-off (DeckPlayerSignal.cpp) ----
    using EqCoefficients = juce::dsp::IIR::Coefficients<float>;
    using EqBand = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, EqCoefficients>;
    using EqQueue = SpscPtrQueue<EqCoefficients::Ptr, 8>;
    enum EqBandIndex
    {
        eqLowBand = 0,
        eqMidBand,
        eqHighBand,
        kNumEqBands
    };
    std::array<EqQueue, kNumEqBands> eqQueues; // filled by the engine's timer, taken by render

    // Read-only views of the signal step, for tests.
    const EqCoefficients& getLiveEqCoefficients(int band) const noexcept;
    float getFilterCutoffHz() const noexcept { return filterSvf.getCutoffFrequency(); }
    bool isFilterHighPass() const noexcept;
    float getMaxCutoffHz() const noexcept { return maxCutoff; }

private:
    // ---- render steps (audio thread) ----
    void adoptNewTrack() noexcept;
    // The source step reads the track into out from startSample on. It steps rateSmoother once
    // per output sample it reads and counts those steps in rateStepsTaken; render skips the
    // rest of the block's samples, so the ramp follows the output clock.
    void readSource(juce::AudioBuffer<float>& out, int startSample) noexcept;
    void readVarispeed(juce::AudioBuffer<float>& out, int startSample) noexcept;
    void readKeyLock(juce::AudioBuffer<float>& out, int startSample) noexcept;
    bool advance() noexcept;
    // Moves the play position by one output sample's worth of source frames (rate ramp and nudge).
    void stepTransport(double stepFrames) noexcept;
    // Takes at most |limit| frames of the pending nudge out of pendingFrames and returns them.
    static double takeNudge(double& pendingFrames, double limit) noexcept;
    void startPlayback() noexcept;
    // The effects rack's controls, loaded once per block.
    struct FxSettings
    {
        bool enabled = false;
        float amounts[FxRack::numEffects] = {};
    };
    FxSettings loadFxSettings() const noexcept;
    // Nothing in the block can sound: no read (`reads`: the block read the track), no fade, no
    // effect.
    bool isSilentNow(bool reads, const FxSettings& fxSettings) const noexcept;
    void applyGain(juce::AudioBuffer<float>& out) noexcept;
    void publishStatus(const juce::AudioBuffer<float>& out, bool resting) noexcept;

    // ---- signal step (DeckPlayerSignal.cpp) ----
    void prepareSignal(const juce::dsp::ProcessSpec& spec);
    void releaseSignal();
    void applyEqUpdates() noexcept;                                     // audio thread
    void takePendingCoefficients(EqBand& band, int bandIndex) noexcept; // audio thread
    static void copyCoefficients(EqBand& band, const EqCoefficients& design) noexcept;
    // Audio thread; at rest only the bookkeeping that follows the controls runs.
    void processSignal(juce::AudioBuffer<float>& out, bool resting, const FxSettings& fxSettings) noexcept;
    void updateFilterTarget() noexcept;                       // audio thread
    void applyFilter(juce::AudioBuffer<float>& out) noexcept; // audio thread

    // ---- key lock (DeckPlayerKeyLock.cpp), audio thread ----
    enum class HeardSource
    {
        silence,
        varispeed,
        keyLock
    };
    void restartStretcher(HeardSource lead) noexcept;
    // Starts the stretcher's next hop and plans the one after it.
    void startKeyLockHop(double step) noexcept;
    // Source frames the transport will move over the next hop.
    double predictKeyLockHopAdvance(double step) const noexcept;
    // Does this block's share of the planned hop's work.
    void doShareOfKeyLockWork(int samplesLeftInBlock) noexcept;
    // Records what the source step produced and fades key lock out when it was switched off.
    void finishSourceStep(juce::AudioBuffer<float>& out) noexcept;

    // ---- commands, cues and loops (DeckPlayerCommands.cpp), audio thread ----
    void drainCommands(DeckCommandQueue& queue) noexcept;
    void handleCommand(const DeckCommand& command) noexcept;
    double snapToBeat(double positionFrames) const noexcept;
    double clampToTrack(double positionFrames) const noexcept;
    void jumpTo(double positionFrames) noexcept;
    void publishHotCue(int index) noexcept;
    void publishLoop() noexcept;
    bool isQuantisedKind(std::uint8_t kind) const noexcept;
    void hold(const DeckCommand& command, const BeatGrid& grid) noexcept;
    int getLastFrame() const noexcept;

    DeckControls& controls;
    ReleaseQueue& releaseQueue;

    double outputRate = 44100.0;
    int maxBlockSize = 512;
    int numChannels = 2;

    TrackBuffer::Ptr track;
    double position = 0.0;   // frames, fractional, at the track's rate
    double blockStart = 0.0; // position at the start of the block, before its commands
    double cuePoint = 0.0;
    bool playing = false;
    std::array<double, kNumHotCues> hotCues{-1.0, -1.0, -1.0, -1.0};
    double loopStart = 0.0;
    double loopEnd = 0.0;
    bool looping = false;
    bool loopInPending = false;
    double startDelay = -1.0; // output samples to a quantised start; < 0 = none
    DeckCommand pendingCommand;
    bool pendingValid = false;
    double pendingAt = 0.0;     // frames
    double pendingWindow = 0.0; // frames of advance left before it runs regardless

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother{1.0f};
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> rateSmoother{1.0};
    int rateStepsTaken = 0; // rate smoother steps used by the source step in this block
    double tempo = 1.0;
    double rateTarget = 1.0;
    double pendingNudge = 0.0; // frames, signed
    bool discontinuity = true; // the read position jumped; key lock must restart
    bool quiet = false;        // see wasQuiet
    bool rested = false;       // see wasResting

    // ---- signal processing ----
    EqBand eqHigh, eqMid, eqLow;
    std::array<float, kNumEqBands> lastDb{1e9f, 1e9f, 1e9f}; // message thread only
    juce::dsp::StateVariableTPTFilter<float> filterSvf;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> filterSmoother{0.0f};
    float maxCutoff = 20000.0f;
    KeyLockStretcher stretcher;
    FxRack fx;
    bool fxWasEnabled = false;                    // the rack ran in the previous block
    const TrackBuffer* signalTrack = nullptr;     // the track the rack last heard, for a reset on a new one
    HeardSource lastHeard = HeardSource::silence; // what produced the last output sample of the deck
    bool keyLockRan = false;                      // the key-lock read ran in this block
    int stretcherFadeOutPos = KeyLockStretcher::kMaxHopSamples; // < hop: key lock is fading out

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeckPlayer)
};

} // namespace mv
