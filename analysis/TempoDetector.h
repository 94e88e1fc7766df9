#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace mv
{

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

    // The envelope's front end: the band split and the energies of the hop so far. A loop over
    // many samples takes a copy with beginFeed, pushes into it, has each completed hop turned into
    // a frame with completeHop, and hands it back with endFeed; as a local the copy stays in
    // registers, so its chains can overlap the caller's own work on each sample.
    struct Feed
    {
        double lowCoefficient = 0.0;
        double highCoefficient = 0.0;
        int hopSize = 0;
        double lowSplit = 0.0;
        double highSplit = 0.0;
        double bandEnergy[3] = {};
        int samplesInHop = 0;

        // True when this sample completes a hop.
        bool push(float monoSample) noexcept
        {
            const double x = (double)monoSample;
            lowSplit += (x - lowSplit) * lowCoefficient;
            highSplit += (x - highSplit) * highCoefficient;

            const double parts[3] = {lowSplit, highSplit - lowSplit, x - highSplit};
            for (int k = 0; k < 3; ++k)
                bandEnergy[k] += parts[k] * parts[k];

            return ++samplesInHop >= hopSize;
        }
    };

    void processSample(float monoSample) noexcept
    {
        if (feed.push(monoSample))
            feed = completeHop(feed);
    }

    Feed beginFeed() const noexcept { return feed; }
    void endFeed(const Feed& fedFeed) noexcept { feed = fedFeed; }

    // Appends the frame of the hop that the feed has completed; returns the feed ready for the next
    // hop.
    Feed completeHop(Feed completed);

    Result estimate() const;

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
    static double bestPhase(const std::vector<float>& values, double lag, double from, double to) noexcept;

    double sampleRate;
    Settings settings;
    int hopSize;
    Feed feed;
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
