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
constexpr double kMinToneHz = 300.0;
constexpr double kMaxToneHz = 2000.0;
constexpr double kSilentRms = 0.01;
constexpr double kShortestRunSeconds = 0.3;
// A loaded machine makes the server miss periods: the capture loses some (the track seems to leap
// ahead a little) or the program repeats one (it seems to step back a little). Neither is a jump.
constexpr double kLongestGlitchSeconds = 0.5;
constexpr double kLargestGlitchLeap = 0.5;
constexpr double kLargestGlitchStepBack = 0.1;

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

void fitLine(Run& run, const std::vector<double>& positions)
{
    double sumT = 0.0, sumP = 0.0, sumTT = 0.0, sumTP = 0.0;
    std::vector<double> offsets;
    int count = 0;

    for (size_t i = run.first; i <= run.last; ++i)
    {
        if (std::isnan(positions[i]))
            continue;

        const double t = (double)i * kTraceHopSeconds, p = positions[i];
        sumT += t;
        sumP += p;
        sumTT += t * t;
        sumTP += t * p;
        offsets.push_back(p - t);
        ++count;
    }

    run.speed = (count * sumTP - sumT * sumP) / (count * sumTT - sumT * sumT);
    std::nth_element(offsets.begin(), offsets.begin() + (long)offsets.size() / 2, offsets.end());
    run.offset = offsets[offsets.size() / 2];
}

} // namespace

juce::AudioBuffer<float> RisingToneTrack::make(double sampleRate)
{
    ClickTrack clicks;
    clicks.bpm = kBpm;
    clicks.seconds = kSeconds;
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

// The track position heard in every 10 ms step of a capture, or NaN where it is silent.
std::vector<double> trackPositions(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<double> positions;
    const int hop = (int)(kTraceHopSeconds * sampleRate);
    const auto* left = audio.getReadPointer(0);

    for (int start = 0; start + kTraceWindow <= audio.getNumSamples(); start += hop)
    {
        double sum = 0.0;
        for (int i = 0; i < kTraceWindow; ++i)
            sum += (double)left[start + i] * left[start + i];

        positions.push_back(std::sqrt(sum / kTraceWindow) < kSilentRms
                                ? std::nan("")
                                : (toneFrequency(left + start, sampleRate) - RisingToneTrack::kStartHz) /
                                      RisingToneTrack::kRiseHzPerSecond);
    }

    return positions;
}

std::vector<Run> continuousRuns(const std::vector<double>& positions)
{
    constexpr double kLeastStep = -0.04, kLargestStep = kTraceHopSeconds + 0.05;
    std::vector<Run> runs;
    size_t first = 0;

    const auto close = [&](size_t end)
    {
        if (end > first && (double)(end - 1 - first) * kTraceHopSeconds >= kShortestRunSeconds)
        {
            Run run{first, end - 1};
            fitLine(run, positions);

            auto* previous = runs.empty() ? nullptr : &runs.back();
            if (previous != nullptr && run.startSeconds() - previous->endSeconds() <= kLongestGlitchSeconds &&
                run.offset - previous->offset <= kLargestGlitchLeap &&
                previous->offset - run.offset <= kLargestGlitchStepBack)
            {
                previous->last = run.last;
                fitLine(*previous, positions);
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
            const double step = positions[i] - positions[i - 1];
            if (step < kLeastStep || step > kLargestStep)
            {
                close(i);
                first = i;
            }
        }
    }
    close(positions.size());
    return runs;
}

// Where the track landed when it jumped from one run to the next: the jump lies in the gap
// between them.
juce::Range<double> landingRange(const Run& before, const Run& after)
{
    return {after.positionAt(before.endSeconds()), after.positionAt(after.startSeconds())};
}

juce::String describeRuns(const std::vector<Run>& runs)
{
    juce::String text;
    for (auto& run : runs)
        text << juce::String(run.startSeconds(), 2) << "-" << juce::String(run.endSeconds(), 2)
             << " s of the capture: track " << juce::String(run.positionAt(run.startSeconds()), 2) << " -> "
             << juce::String(run.positionAt(run.endSeconds()), 2) << " s at speed "
             << juce::String(run.speed, 3) << "\n";
    return text;
}

} // namespace mv::test
