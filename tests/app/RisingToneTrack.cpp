#include "RisingToneTrack.h"

#include "support/SignalGenerators.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace mv::test
{

namespace
{
constexpr float kToneLevel = 0.25f;
constexpr float kClickLevel = 0.5f;

constexpr int kTraceOrder = 12;
constexpr int kTraceWindow = 1 << kTraceOrder;
// What a step's window hears beyond the step's own moment, at the slowest rate the tests use.
constexpr double kTraceWindowSeconds = kTraceWindow / 44100.0;
constexpr double kMinToneHz = 300.0;
constexpr double kMaxToneHz = 2000.0;
constexpr double kSilentRms = 0.01;
constexpr double kShortestRunSeconds = 0.3;
// A loaded machine makes the server miss periods: the program repeats one (the track seems to step
// back a little) or the sound of some is garbled or missing; on a machine whose every core is busy
// that has lasted up to some tenths of a second. The track comes back on its own line all the same,
// give or take a few periods, while a key's smallest jump is a beat (half a second at the track's
// tempo) and a deck that stops or pauses comes back later or never.
constexpr double kLongestGlitchSeconds = 2.0;
constexpr double kLargestGlitchLeap = 0.25;
constexpr double kLargestGlitchStepBack = 0.25;

// The strongest frequency between kMinToneHz and kMaxToneHz in a Hann window, refined between bins.
double toneFrequency(const float* samples, double sampleRate)
{
    static const juce::dsp::FFT fft(kTraceOrder);
    std::vector<float> data(2 * kTraceWindow, 0.0f);
    for (int i = 0; i < kTraceWindow; ++i)
        data[(size_t)i] =
            samples[i] * (float)(0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / kTraceWindow));
    fft.performFrequencyOnlyForwardTransform(data.data());

    const int first = (int)(kMinToneHz * kTraceWindow / sampleRate);
    const int last = (int)(kMaxToneHz * kTraceWindow / sampleRate);
    int best = first;
    for (int i = first; i <= last; ++i)
        if (data[(size_t)i] > data[(size_t)best])
            best = i;

    const double a = std::log(data[(size_t)best - 1] + 1e-12);
    const double b = std::log(data[(size_t)best] + 1e-12);
    const double c = std::log(data[(size_t)best + 1] + 1e-12);
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * sampleRate / kTraceWindow;
}

// Steps further apart than these break the track's line: a jump, or garbled sound.
constexpr double kLeastStep = -0.04;
constexpr double kLargestStep = kTraceHopSeconds + 0.05;
// The shortest unbroken piece of a run that tells its speed.
constexpr size_t kShortestSpeedPieceSteps = 10;
// The steps at either end of an unbroken piece whose windows reach past it: they hear what lies
// beyond (a glitch, or the other side of a jump), and the share they hear of it pulls them off the
// line by up to half a window. The window is 85 ms at 48 kHz, 93 ms at 44.1 kHz.
constexpr size_t kWindowReachSteps = 10;
// How long before its report a late period may have happened: the report comes after the fact.
constexpr double kLateReportDelaySeconds = 0.05;
// The same for a jump's length or landing, which the capture must have heard in time throughout:
// on a busy machine the report itself may wait a while for the test's notification thread.
constexpr double kLateReportMarginSeconds = 0.3;
// The steps at either end of a run that tell where it starts and ends.
constexpr size_t kEndSteps = 25;

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::nth_element(values.begin(), values.begin() + (long)values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The track position at the run's first (or last) step, from the steps nearest to it at speed 1.
double endPosition(const Run& run, const std::vector<double>& positions, bool atStart)
{
    std::vector<double> estimates;
    const size_t steps = juce::jmin(kEndSteps, run.last - run.first + 1);
    for (size_t k = 0; k < steps; ++k)
    {
        const size_t i = atStart ? run.first + k : run.last - k;
        if (!std::isnan(positions[i]))
            estimates.push_back(positions[i] + (atStart ? -1.0 : 1.0) * (double)k * kTraceHopSeconds);
    }
    return median(std::move(estimates));
}

bool breaksLine(double step)
{
    return step < kLeastStep || step > kLargestStep;
}

// The run's speed is fitted as one slope shared by its unbroken pieces, each with a line of its
// own: the glitches let through between pieces shift the track a little, and a slope fitted across
// them would read those shifts as speed. A late period breaks a piece as well: its track falls a
// period behind without a step large enough to show. Each piece counts without the steps at its ends
// whose windows heard past it. Its offset is the median over all its steps.
void fitLine(Run& run, const std::vector<double>& positions, const std::vector<bool>& late)
{
    double sumTT = 0.0, sumTP = 0.0;
    size_t timedSteps = 0;
    std::vector<double> offsets;

    const auto addPiece = [&](size_t first, size_t end)
    {
        if (end - first < kShortestSpeedPieceSteps + 2 * kWindowReachSteps)
            return;

        first += kWindowReachSteps;
        end -= kWindowReachSteps;
        timedSteps += end - first;

        double meanT = 0.0, meanP = 0.0;
        for (size_t i = first; i < end; ++i)
        {
            meanT += (double)i * kTraceHopSeconds;
            meanP += positions[i];
        }
        meanT /= (double)(end - first);
        meanP /= (double)(end - first);

        for (size_t i = first; i < end; ++i)
        {
            const double t = (double)i * kTraceHopSeconds - meanT;
            sumTT += t * t;
            sumTP += t * (positions[i] - meanP);
        }
    };

    size_t pieceStart = run.first;
    for (size_t i = run.first; i <= run.last; ++i)
    {
        if (std::isnan(positions[i]))
        {
            addPiece(pieceStart, i);
            pieceStart = i + 1;
            continue;
        }

        offsets.push_back(positions[i] - (double)i * kTraceHopSeconds);
        if (late[i])
        {
            addPiece(pieceStart, i);
            pieceStart = i + 1;
        }
        else if (i > pieceStart && breaksLine(positions[i] - positions[i - 1]))
        {
            addPiece(pieceStart, i);
            pieceStart = i;
        }
    }
    addPiece(pieceStart, run.last + 1);

    run.speed = sumTT > 0.0 ? sumTP / sumTT : 0.0;
    run.timedSeconds = (double)timedSteps * kTraceHopSeconds;
    run.offset = median(std::move(offsets));
    run.startPosition = endPosition(run, positions, true);
    run.endPosition = endPosition(run, positions, false);
}

} // namespace

juce::AudioBuffer<float> RisingToneTrack::make(double sampleRate)
{
    return make(sampleRate, kSeconds);
}

juce::AudioBuffer<float> RisingToneTrack::make(double sampleRate, double seconds)
{
    jassert(seconds <= kLongestSeconds);
    ClickTrack clicks;
    clicks.bpm = kBpm;
    clicks.seconds = seconds;
    clicks.sampleRateHz = sampleRate;
    clicks.level = kClickLevel;
    auto audio = makeClickTrack(clicks);

    double phase = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double hz = RisingToneTrack::kStartHz + RisingToneTrack::kRiseHzPerSecond * i / sampleRate;
        phase = std::fmod(phase + juce::MathConstants<double>::twoPi * hz / sampleRate,
                          juce::MathConstants<double>::twoPi);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.addSample(c, i, kToneLevel * (float)std::sin(phase));
    }

    return audio;
}

std::vector<double> trackPositions(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<double> positions;
    appendTrackPositions(audio, sampleRate, positions);
    return positions;
}

void appendTrackPositions(const juce::AudioBuffer<float>& audio, double sampleRate,
                          std::vector<double>& positions)
{
    const int hop = (int)(kTraceHopSeconds * sampleRate);
    const auto* left = audio.getReadPointer(0);

    for (int start = (int)positions.size() * hop; start + kTraceWindow <= audio.getNumSamples(); start += hop)
    {
        double sum = 0.0;
        for (int i = 0; i < kTraceWindow; ++i)
            sum += (double)left[start + i] * left[start + i];

        positions.push_back(std::sqrt(sum / kTraceWindow) < kSilentRms
                                ? std::nan("")
                                : (toneFrequency(left + start, sampleRate) - RisingToneTrack::kStartHz) /
                                      RisingToneTrack::kRiseHzPerSecond);
    }
}

bool UnservedTime::servedThroughout(double fromSeconds, double toSeconds) const
{
    const juce::Range<double> stretch(fromSeconds, toSeconds);
    for (const double seconds : lateSeconds)
        if (stretch.intersects({seconds - kLateReportMarginSeconds, seconds}) || stretch.contains(seconds))
            return false;

    for (const auto& missed : missedSeconds)
        if (stretch.intersects(missed) || stretch.contains(missed.getStart()))
            return false;

    return true;
}

double UnservedTime::mostLagSeconds(double fromSeconds, double toSeconds) const
{
    const juce::Range<double> stretch(fromSeconds, toSeconds);
    double lag = 0.0;
    for (const double seconds : lateSeconds)
        if (stretch.intersects({seconds - kLateReportMarginSeconds, seconds}) || stretch.contains(seconds))
            lag += periodSeconds;

    for (const auto& missed : missedSeconds)
        lag += stretch.getIntersectionWith(missed).getLength();

    return lag;
}

namespace
{
// The stretch of the capture that a jump from one run to the next is read on: the steps that tell
// where each run ends or starts, and everything their windows hear.
juce::Range<double> jumpStretch(const Run& before, const Run& after)
{
    return {before.endSeconds() - (double)(kEndSteps - 1) * kTraceHopSeconds,
            after.startSeconds() + (double)(kEndSteps - 1) * kTraceHopSeconds + kTraceWindowSeconds};
}
} // namespace

double UnservedTime::mostLagSeconds(const Run& before, const Run& after) const
{
    const auto stretch = jumpStretch(before, after);
    return mostLagSeconds(stretch.getStart(), stretch.getEnd());
}

bool servedAcross(const Run& before, const Run& after, const UnservedTime& unserved)
{
    const auto stretch = jumpStretch(before, after);
    return unserved.servedThroughout(stretch.getStart(), stretch.getEnd());
}

std::vector<Run> continuousRuns(const std::vector<double>& positions, const std::vector<double>& lateSeconds)
{
    return continuousRuns(positions, UnservedTime{lateSeconds, {}});
}

std::vector<Run> continuousRuns(const std::vector<double>& positions, const UnservedTime& unserved)
{
    std::vector<bool> late(positions.size(), false);
    const auto markLate = [&](double from, double to)
    {
        for (double t = juce::jmax(0.0, from); t <= to; t += kTraceHopSeconds)
            if (const auto step = (size_t)(t / kTraceHopSeconds); step < late.size())
                late[step] = true;
    };
    for (const double seconds : unserved.lateSeconds)
        markLate(seconds - kLateReportDelaySeconds, seconds);
    for (const auto& missed : unserved.missedSeconds)
        markLate(missed.getStart(), missed.getEnd());

    std::vector<Run> runs;
    size_t first = 0;

    const auto close = [&](size_t end)
    {
        if (end > first && (double)(end - 1 - first) * kTraceHopSeconds >= kShortestRunSeconds)
        {
            Run run{first, end - 1};
            fitLine(run, positions, late);

            auto* previous = runs.empty() ? nullptr : &runs.back();
            const double shift = previous == nullptr ? 0.0 : -jumpBackSeconds(*previous, run);
            // Across periods the server did not serve in time the track falls behind by as much.
            const double lag = previous == nullptr ? 0.0 : unserved.mostLagSeconds(*previous, run);
            if (previous != nullptr && run.startSeconds() - previous->endSeconds() <= kLongestGlitchSeconds &&
                shift <= kLargestGlitchLeap && -shift <= kLargestGlitchStepBack + lag)
            {
                previous->glitches += 1 + run.glitches;
                previous->largestGlitchLeap =
                    juce::jmax(previous->largestGlitchLeap, run.largestGlitchLeap, std::abs(shift));
                previous->last = run.last;
                fitLine(*previous, positions, late);
            }
            else
            {
                runs.push_back(run);
            }
        }
    };

    for (size_t i = 0; i < positions.size(); ++i)
    {
        if (std::isnan(positions[i]))
        {
            close(i);
            first = i + 1;
        }
        else if (i > first)
        {
            if (breaksLine(positions[i] - positions[i - 1]))
            {
                close(i);
                first = i;
            }
        }
    }
    close(positions.size());
    return runs;
}

double latestPosition(const std::vector<Run>& runs)
{
    return runs.empty() ? std::nan("") : runs.back().endPosition;
}

// Where the track landed when it jumped from one run to the next: the jump lies in the gap
// between them.
juce::Range<double> landingRange(const Run& before, const Run& after)
{
    return {after.startPosition - (after.startSeconds() - before.endSeconds()), after.startPosition};
}

double jumpBackSeconds(const Run& before, const Run& after)
{
    return before.endPosition + (after.startSeconds() - before.endSeconds()) - after.startPosition;
}

bool playsFromTheStart(const Run& run, double pressedAtSeconds, const UnservedTime& unserved,
                       double toleranceSeconds)
{
    const double told = run.startSeconds() + (double)(kEndSteps - 1) * kTraceHopSeconds + kTraceWindowSeconds;
    const double furthest = unserved.servedThroughout(pressedAtSeconds, told)
                                ? 0.0
                                : juce::jmax(0.0, run.startSeconds() - pressedAtSeconds);
    return run.startPosition >= -toleranceSeconds && run.startPosition <= furthest + toleranceSeconds;
}

juce::String describeRuns(const std::vector<Run>& runs)
{
    juce::String text;
    for (auto& run : runs)
    {
        text << juce::String(run.startSeconds(), 2) << "-" << juce::String(run.endSeconds(), 2)
             << " s of the capture: track " << juce::String(run.startPosition, 2) << " -> "
             << juce::String(run.endPosition, 2) << " s at speed " << juce::String(run.speed, 3) << " (over "
             << juce::String(run.timedSeconds, 2) << " s)";
        if (run.glitches > 0)
            text << " (" << run.glitches << " glitches let through, the largest shifting the track "
                 << juce::String(run.largestGlitchLeap, 3) << " s)";
        text << "\n";
    }
    return text;
}

} // namespace mv::test
