#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace mv
{

// Time stretcher for key lock: overlap-add of Hann-windowed grains read at the track's own pitch,
// each grain aligned to where the previous one would have continued. The deck asks for one hop of
// getHopSamples() output samples at a time and moves the read position by its own rate in between.
//
// Its sizes are chosen in frames for 44.1 and 48 kHz. Above kBaseRateHz they grow by a whole
// factor (rateFactor), the hop and grain with the device's rate and the search with the source's,
// so that they last about as long, and the search reaches as low, at every rate.
//
// The work for a hop (the alignment search and the grain) can be planned one hop ahead and done
// in small steps while the current hop plays (planNextHop, doWork, startNextHop), so that a deck
// with small blocks spends about the same time in every block. The result depends only on what
// was planned, never on how the work was divided.
class KeyLockStretcher
{
public:
    static constexpr double kBaseRateHz = 48000.0;
    static constexpr double kMaxRateHz = 384000.0;
    static constexpr int kMaxRateFactor = 8; // kMaxRateHz / kBaseRateHz

    // The hop and the grain, in output samples at device rates up to kBaseRateHz.
    static constexpr int kBaseHopSamples = 512;
    static constexpr int kMaxHopSamples = kMaxRateFactor * kBaseHopSamples;

    // The alignment search runs on every rateFactor(source rate)-th frame of the source's mono
    // mix, which brings it down to at most kBaseRateHz. Its sizes below are in frames of that
    // signal, "search frames" (source frames up to kBaseRateHz), so the search costs about the
    // same per hop at every source rate.
    //
    // Candidates lie within kSearchRadiusFrames of the planned read position: more than half a
    // period of 40 Hz at every search rate up to kBaseRateHz, so a continuation in phase with
    // any partial down to 40 Hz is always within reach. The correlation covers the overlap with
    // the previous grain (a hop, at least 10.7 ms) and kCorrelationPastFrames before it,
    // together more than one 40 Hz period, so low partials decide the phase as well.
    static constexpr int kSearchRadiusFrames = 640;
    static constexpr int kCorrelationPastFrames = 768;
    // A search signal at up to twice the device's rate.
    static constexpr int kMaxOverlapFrames = 2 * kBaseHopSamples;
    // Coarse pass on a low-passed signal at every kDecimation-th frame; the best few coarse
    // candidates are then refined frame by frame.
    static constexpr int kDecimation = 8;
    static constexpr int kCoarsePicks = 3;
    // Between equally good matches the one nearest the planned position wins: the score loses
    // this much at the edge of the window (quadratic in the distance).
    static constexpr float kDistancePenalty = 0.05f;
    static constexpr int kMinFramesForSearch = 2048; // search frames
    static constexpr double kMinStepFrames = 1.0 / 16.0;
    static constexpr double kMaxStepFrames = 16.0;

    // What the listener heard just before the stretcher restarts at a new read position, which
    // decides what the first hop crossfades from.
    enum class Lead
    {
        silence,   // nothing was playing: fade the new grain in from zero
        ownOutput, // this stretcher's output was playing: fade out what it would have played next
        primed     // the caller has put its own fade-out into the tail (primeTail)
    };

    KeyLockStretcher() = default;

    // The whole factor by which sizes made for kBaseRateHz grow at rateHz: 1 up to kBaseRateHz.
    static int rateFactor(double rateHz) noexcept;

    // Message thread or while the audio callback is stopped: sizes the hop and the buffers for
    // the device rate, and for every source rate. Keeps the source rate.
    void prepare(int channels, double deviceRateHz = kBaseRateHz);

    // Audio thread: the sample rate of the source that the following hops read (until set, one
    // of at most kBaseRateHz). Drops a planned hop when the search stride changes. Allocates
    // nothing.
    void setSourceRate(double sourceRateHz) noexcept;

    int getHopSamples() const noexcept { return hopSamples; }
    int getGrainSamples() const noexcept { return 2 * hopSamples; }

    // Audio thread: starts over after a jump of the read position, keeping a fade-out of what was
    // heard so that the jump crossfades instead of clicking. Drops a planned hop. Allocates nothing.
    void restart(Lead lead) noexcept;

    // Audio thread: for Lead::primed, fills the fade-out tail with the source read from
    // positionFrames onwards at stepFrames per output sample (a varispeed continuation).
    void primeTail(const juce::AudioBuffer<float>& source, double positionFrames, double stepFrames) noexcept;

    // Audio thread: produces the next getHopSamples() output samples from a grain read at
    // readPositionFrames (aligned unless the stretcher just restarted) with stepFrames source
    // frames per output sample; all of the hop's work happens now.
    void process(const juce::AudioBuffer<float>& source, double readPositionFrames,
                 double stepFrames) noexcept;

    // Audio thread: plans the next hop, whose grain is aligned near readPositionFrames (or read
    // there after a restart). Replaces a plan not yet started.
    void planNextHop(double readPositionFrames, double stepFrames) noexcept;

    // Audio thread: does at most maxUnits units of the planned hop's work, each a small and
    // roughly equal share of it; returns the units done.
    int doWork(const juce::AudioBuffer<float>& source, int maxUnits) noexcept;

    // Units of work left in the planned hop (0 when nothing is planned).
    int getWorkUnitsLeft() const noexcept { return planned ? workUnitsTotal - workUnitsDone : 0; }
    bool hasPlannedHop() const noexcept { return planned; }
    // Units of work done since prepare, for tests of how the work is spread.
    std::int64_t getCompletedWorkUnits() const noexcept { return completedWorkUnits; }

    // Audio thread: finishes the planned hop's work and makes it the current one: a hop of new
    // output samples. Needs a plan.
    void startNextHop(const juce::AudioBuffer<float>& source) noexcept;

    // Audio thread: the read position near x whose grain best continues the previous one,
    // searched now. Drops a planned hop.
    double findBestOffset(const juce::AudioBuffer<float>& source, double x) noexcept;

    // Audio thread: the 4-point Catmull-Rom value of one channel at fractional frame t, with the
    // neighbours clamped to the source; 0 for an empty source. t must be finite.
    static float splineAt(const float* samples, int numFrames, double t) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getAvailable() const noexcept { return available; }

    // Audio thread: the next not yet taken output sample of a channel (clamped to the last one).
    float peekOutput(int channel, int offset) const noexcept
    {
        return output.getSample(juce::jmin(channel, numChannels - 1), readIndex + offset);
    }

    // Audio thread: copies count output samples per channel to dest from destStart on and marks
    // them taken. count must not exceed getAvailable().
    void take(juce::AudioBuffer<float>& dest, int destStart, int count) noexcept;

    juce::AudioBuffer<float> accum; // the current grain's windowed second half: the next hop's lead-in
    juce::AudioBuffer<float> output;
    std::vector<float> window;
    int numChannels = 0; // set by prepare; nothing to clear before it
    int available = 0;
    int readIndex = 0;
    double expectedReadPos = 0.0;
    bool firstBlock = true;

private:
    // The stages of a planned hop's work, in order.
    enum class Stage
    {
        mono,     // mono mix of the reference and of the candidates' span
        decimate, // low-passed, decimated copies for the coarse pass
        coarse,   // coarse scores
        pick,     // the candidates to refine
        fine,     // frame-by-frame scores around them
        choose,   // the best, refined to a fraction of a frame
        grain,    // the windowed grain
        done
    };

    static constexpr int kMonoChunkFrames = 512;
    static constexpr int kDecimateChunkPoints = 64;
    static constexpr int kCoarseChunkCandidates = 16;
    static constexpr int kGrainChunkSamples = 128;
    static constexpr int kFineLagsPerPick = 2 * kDecimation - 1;
    static constexpr int kMaxFineLags = kCoarsePicks * kFineLagsPerPick;
    static constexpr int kNumStages = (int)Stage::done + 1;

    // Where the 4-point spline reads for fractional frame t: the four neighbours, clamped to the
    // source, and the fraction past the second.
    struct SplinePoint
    {
        int before, at, after, afterNext;
        float fraction;
    };
    static SplinePoint splinePointAt(int numFrames, double t) noexcept;

    Stage stageOf(int unit) const noexcept;
    void doOneUnit(const juce::AudioBuffer<float>& source) noexcept;
    void skipToGrain() noexcept;
    void monoUnit(const juce::AudioBuffer<float>& source, int index) noexcept;
    // The mono mix at every stride-th frame from firstFrame on.
    static void mixToMono(const juce::AudioBuffer<float>& source, int firstFrame, int stride, float* dest,
                          int count) noexcept;
    void decimateUnit(int index) noexcept;
    void coarseUnit(int index) noexcept;
    void pickCandidates() noexcept;
    void fineUnit(int index) noexcept;
    void chooseReadPosition() noexcept;
    void grainUnit(const juce::AudioBuffer<float>& source, int index) noexcept;
    float penalty(int offsetFrames) const noexcept;
    void addFineLag(int offsetFrames) noexcept;

    int hopSamples = kBaseHopSamples;
    int searchStride = 1; // source frames per search frame

    // The plan.
    bool planned = false;
    bool planSearches = false;
    double planPositionFrames = 0.0;
    double planStepFrames = 1.0;
    double continuationPositionFrames = 0.0;
    double grainPositionFrames = 0.0;
    std::array<int, kNumStages> stageBegin{}; // first work unit of every stage
    int workUnitsTotal = 0;
    int workUnitsDone = 0;
    std::int64_t completedWorkUnits = 0;

    // Search geometry of the plan. Offsets, lengths and counts are in search frames; offsets are
    // relative to the continuation frame, so that offset 0 continues the previous grain exactly.
    // The frames (continuation, starts) are source frames.
    int continuationFrame = 0;
    int lowestOffset = 0, highestOffset = 0;
    int overlapFrames = 0;
    int correlationFrames = 0;
    int referenceStart = 0; // first frame of the reference (continuation - past)
    int regionStart = 0;    // first frame of the candidates' span (its lowest offset)
    int regionFrames = 0;
    int monoFramesTotal = 0;
    int coarseCount = 0, coarseLength = 0, decimatedRegionPoints = 0;
    double referenceEnergy = 0.0, decimatedReferenceEnergy = 0.0;

    // Search scratch, sized by prepare. Mono signals carry kDecimation frames of margin at
    // either end for the low-pass.
    std::vector<float> referenceMono, regionMono, referenceDecimated, regionDecimated, coarseScores;
    std::vector<double> regionEnergy, decimatedEnergy; // running sums of squares
    std::array<int, kMaxFineLags> fineOffsets{};
    std::array<float, kMaxFineLags> fineScores{};
    int fineCount = 0;

    juce::AudioBuffer<float> grain; // the planned hop's windowed grain
    std::array<SplinePoint, kGrainChunkSamples> grainPoints{};
};

} // namespace mv
