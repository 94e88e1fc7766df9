#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace mv::test
{

// The end-to-end tests' track: a tone rising steadily in pitch over a click on every beat. Its
// pitch at any moment of a capture tells which second of the track is playing, so a jump or a loop
// shows in the recorded audio, and nothing in the track repeats by itself.
struct RisingToneTrack
{
    static constexpr double kSeconds = 30.0;
    static constexpr double kBpm = 120.0;
    static constexpr double kStartHz = 400.0;
    static constexpr double kRiseHzPerSecond = 30.0;

    static juce::AudioBuffer<float> make(double sampleRate);
    // A longer (or shorter) track rising at the same rate; its pitch stays readable up to
    // kLongestSeconds.
    static juce::AudioBuffer<float> make(double sampleRate, double seconds);
    static constexpr double kLongestSeconds = 50.0;
};

// Steps of a capture at which the track position is read.
constexpr double kTraceHopSeconds = 0.01;

// The track position heard in every step of a capture, or NaN where it is silent.
std::vector<double> trackPositions(const juce::AudioBuffer<float>& audio, double sampleRate);

// Reads the steps of a capture that is still growing: each call adds the steps that the audio
// recorded so far completes (audio is the capture from its start).
void appendTrackPositions(const juce::AudioBuffer<float>& audio, double sampleRate,
                          std::vector<double>& positions);

// A stretch of a capture in which the track plays on; a jump or a silence ends it, a moment of
// garbled sound on a loaded machine (a missed period) does not. The few steps around a jump, whose
// windows hold both sides of it, belong to no run; so a run's own line, fitted through all its
// steps, tells where the track was at any moment of it, up to the jump itself.
struct Run
{
    size_t first, last;             // steps of the capture
    double speed = 0.0;             // track seconds per second
    double timedSeconds = 0.0;      // the clean steps of the run that its speed was fitted on
    double offset = 0.0;            // track position minus capture time, at the run's speed of about 1
    int glitches = 0;               // moments of garbled sound or silence inside the run, let through
    double largestGlitchLeap = 0.0; // the largest shift of the track across one of them, seconds
    // The track positions at the run's first and last steps, read from its first and last quarter
    // second alone: the glitches inside the run, which shift its line a little, do not move them.
    double startPosition = 0.0, endPosition = 0.0;

    double startSeconds() const { return (double)first * kTraceHopSeconds; }
    double endSeconds() const { return (double)last * kTraceHopSeconds; }
    double seconds() const { return endSeconds() - startSeconds(); }
    double positionAt(double captureSeconds) const { return captureSeconds + offset; }
};

// The moments of a capture that the server did not serve in time, in seconds of the capture: when it
// reported a late period (JackPortRecorder::getLateSeconds; the report comes after the fact) and
// the periods the capture missed (JackPortRecorder::getMissedSeconds). A program that missed a
// period there fell that period behind the server's time: across such a moment the track seems to
// slow down, and a jump or a loop measured against the capture's clock seems longer.
struct UnservedTime
{
    std::vector<double> lateSeconds;
    std::vector<juce::Range<double>> missedSeconds;
    // The server's period: what a program that missed one falls behind.
    double periodSeconds = 0.0;

    // Whether the stretch of the capture from..to met none of them.
    bool servedThroughout(double fromSeconds, double toSeconds) const;

    // How far at most the track can have fallen behind the capture's clock in the stretch, or
    // across a jump from one run to the next.
    double mostLagSeconds(double fromSeconds, double toSeconds) const;
    double mostLagSeconds(const Run& before, const Run& after) const;
};

// The runs of a capture's track positions, in order. The speeds leave out the moments of the capture
// at which the server reported a late period (seconds of the capture, see
// JackPortRecorder::getLateSeconds): a period the program missed there slows the track down. A
// glitch across which the track fell behind no further than those moments explain does not end a
// run.
std::vector<Run> continuousRuns(const std::vector<double>& positions,
                                const std::vector<double>& lateSeconds = {});
std::vector<Run> continuousRuns(const std::vector<double>& positions, const UnservedTime& unserved);

// Whether the server served in time all that a jump from one run to the next is measured on: the
// steps that tell where the earlier run ends and the later one starts, and the gap between them.
// Only such a jump tells its length or its landing to within a few hundredths of a second.
bool servedAcross(const Run& before, const Run& after, const UnservedTime& unserved);

// The track position at the end of the latest run, or NaN when there is none.
double latestPosition(const std::vector<Run>& runs);

// The track positions a jump from one run to the next can have landed on: it happened somewhere
// in the gap between them, on the later run's line.
juce::Range<double> landingRange(const Run& before, const Run& after);

// How far the track jumped from one run to the next, wherever in the gap between them it did
// (positive for a jump back).
double jumpBackSeconds(const Run& before, const Run& after);

// Whether a deck started at the capture's `pressedAtSeconds` or later played the run from the track's
// start. Where the server served the capture in time from the press to the run's steps that tell
// its start, the run begins at the track's start; elsewhere the start of the track may have been
// lost to garbled periods, and the run begins no further into the track than the time since the
// press.
bool playsFromTheStart(const Run& run, double pressedAtSeconds, const UnservedTime& unserved,
                       double toleranceSeconds);

// One line per run: where it lies in the capture and which part of the track it played.
juce::String describeRuns(const std::vector<Run>& runs);

} // namespace mv::test
