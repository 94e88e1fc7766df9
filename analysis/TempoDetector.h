#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

namespace mv
{

// Whether a long analysis step should give up: asked between steps, and never when no one can ask
// it to stop.
inline bool stopRequested(const std::function<bool()>& shouldStop)
{
    return shouldStop && shouldStop();
}

// Tempo and first-beat time of a track. While the mono mix is fed sample by sample it builds a
// spectral-flux onset envelope from three crude bands, one value per hop. The estimate then
// chooses the beat level whose subdivision, half bar and bar also repeat in the envelope's
// autocorrelation (so a dotted or syncopated figure does not pass for the beat: a level that
// scores on its bars alone gives way to two thirds of it when that pulses far more, and a level
// without eighths of its own gives way to four thirds of it when that is more salient), settles
// between a tempo and its double by the strength of each one's own pulse and a tempo prior,
// halving the say of a level whose four beats show no bar in the mid band (the usual sign of half
// the tempo) and keeping the slower level where the kick falls on each of its beats, finds the
// phase with a comb, and refines period and phase with a robust line fit through the envelope
// peaks at each beat, fitted again to the peaks near each new line until they stay the same. It
// also reports where the onsets between the beats sit, straight or swung.
class TempoDetector
{
public:
    struct Settings
    {
        double minBpm = 80.0;
        double maxBpm = 185.0;
        int hopSize = 256;
    };

    struct Result
    {
        double bpm = 0.0;        // 0 = no tempo found
        double gridOffset = 0.0; // seconds to the first beat, in [0, 60 / bpm)
        // Seconds from each beat to the strongest onsets between it and the next: half a beat when
        // the eighths are straight, up to two thirds of one under a full triplet shuffle.
        double offbeatDelaySeconds = 0.0;
    };

    TempoDetector(double sampleRateHz, Settings settingsToUse);

    // A copy of the envelope's front end (the band split and the energies of the hop so far). A
    // loop over many samples takes one with beginFeed, pushes into it, hands each completed hop's
    // energies to appendFrame and gives the copy back with endFeed: as a local it stays in
    // registers, so its chains overlap the caller's own work on each sample instead of passing
    // through memory.
    struct Feed
    {
        double lowCoefficient = 0.0;
        double highCoefficient = 0.0;
        int hopSize = 0;
        double lowSplit = 0.0;
        double highSplit = 0.0;
        std::array<double, 3> bandEnergy{};
        int samplesInHop = 0;

        // True when this sample completes a hop.
        bool push(float monoSample) noexcept
        {
            const double x = (double)monoSample;
            lowSplit += (x - lowSplit) * lowCoefficient;
            highSplit += (x - highSplit) * highCoefficient;

            const double parts[3] = {lowSplit, highSplit - lowSplit, x - highSplit};
            for (size_t k = 0; k < 3; ++k)
                bandEnergy[k] += parts[k] * parts[k];

            return ++samplesInHop >= hopSize;
        }

        // The completed hop's energies; the next hop starts from nothing.
        std::array<double, 3> takeHopEnergies() noexcept
        {
            const auto energies = bandEnergy;
            bandEnergy = {};
            samplesInHop = 0;
            return energies;
        }
    };

    void processSample(float monoSample) noexcept
    {
        auto feed = beginFeed();
        if (feed.push(monoSample))
            appendFrame(feed.takeHopEnergies());
        endFeed(feed);
    }

    Feed beginFeed() const noexcept
    {
        Feed feed;
        feed.lowCoefficient = lowCoefficient;
        feed.highCoefficient = highCoefficient;
        feed.hopSize = hopSize;
        feed.lowSplit = lowSplit;
        feed.highSplit = highSplit;
        feed.bandEnergy = {bandEnergy[0], bandEnergy[1], bandEnergy[2]};
        feed.samplesInHop = samplesInHop;
        return feed;
    }

    void endFeed(const Feed& feed) noexcept
    {
        lowSplit = feed.lowSplit;
        highSplit = feed.highSplit;
        for (size_t k = 0; k < 3; ++k)
            bandEnergy[k] = feed.bandEnergy[k];
        samplesInHop = feed.samplesInHop;
    }

    // Appends the envelope frame of a completed hop with these low, mid and high energies.
    void appendFrame(std::array<double, 3> energiesOfHop);

    // Asked between the estimate's steps, a few times for every second of a long track: true to
    // give up. Each question also tells a watcher that the estimate is still making progress.
    using ShouldStop = std::function<bool()>;

    // No tempo when shouldStop gave up.
    Result estimate(const ShouldStop& shouldStop = {}) const;

    // The onset envelope's low band (kick, bass notes), one value per frame, for judging where
    // bars start. A beat at t seconds lies at frame t * getFramesPerSecond() + 0.5.
    const std::vector<float>& getLowOnsets() const noexcept { return lowFlux; }
    double getFramesPerSecond() const noexcept { return sampleRate / hopSize; }

    // Value at a fractional frame, linearly interpolated; clamped to the first and last frames.
    static double sampleEnvelope(const std::vector<float>& values, double position) noexcept;

    // The log-normal weight, centred on 128 BPM, that settles octave errors.
    static double tempoPrior(double bpm) noexcept;

    // Brings an offset into [0, periodSeconds), also when rounding would land on the period itself.
    static double wrapOffset(double offsetSeconds, double periodSeconds) noexcept;

private:
    static double autocorrelation(const std::vector<float>& centred, double lag) noexcept;
    static double combMean(const std::vector<float>& values, double phase, double lag) noexcept;

    // The phase with the largest comb mean at this lag among phases from `from` up to (not
    // including) `to`, refined between steps.
    // Gives up, with the best phase so far, when shouldStop says so.
    static double bestPhase(const std::vector<float>& values, double lag, double from, double to,
                            const ShouldStop& shouldStop);

    double sampleRate;
    Settings settings;
    int hopSize;
    int samplesInHop = 0;
    double lowSplit = 0.0;
    double highSplit = 0.0;
    double lowCoefficient = 0.0;
    double highCoefficient = 0.0;
    double bandEnergy[3] = {};
    static constexpr int kMaxWindowHops = 4;
    std::array<std::array<double, kMaxWindowHops>, 3> hopEnergies{};
    int historyPosition = 0;
    float previousRms[3] = {}; // the previous frame's band levels
    std::vector<float> envelope;
    std::vector<float> lowFlux; // the envelope's low part
    std::vector<float> midFlux; // and its mid part

    JUCE_DECLARE_NON_COPYABLE(TempoDetector)
};

} // namespace mv
