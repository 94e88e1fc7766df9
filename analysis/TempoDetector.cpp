#include "analysis/TempoDetector.h"

#include "analysis/AnalysisSampleRate.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr int kMinHopSize = 64;
constexpr double kLowSplitHz = 200.0;
constexpr double kHighSplitHz = 2000.0;
constexpr size_t kReservedFrames = 4096;
// Hops over which the low, mid and high band levels are measured.
constexpr int kBandWindowHops[3] = {4, 2, 1};
// Levels are compressed as log(1 + k rms), so that a quiet snare still counts next to a loud kick.
constexpr double kLevelCompression = 10.0;

constexpr int kMinEnvelopeFrames = 64;
constexpr double kNoScore = -1e300;
constexpr double kFineLagStep = 0.02;
constexpr double kWholeLagTolerance = 1e-9;

// Weights of the metrical levels in a beat lag's salience: the beat itself, its half (eighths),
// the half bar and the bar of four beats.
constexpr double kBeatWeight = 1.0;
constexpr double kSubdivisionWeight = 0.5;
constexpr double kHalfBarWeight = 0.5;
constexpr double kBarWeight = 0.5;
constexpr int kBarBeats = 4;
// How many times more strongly two thirds of the chosen beat lag must repeat than the lag itself
// for the chosen level to count as a dotted value of the beat.
constexpr double kDottedPulseRatio = 4.0;
// A level's half repeats at least this share of how the level itself repeats when the level has
// eighths of its own.
constexpr double kMinSubdivisionShare = 0.25;
// Above this envelope rate (high sample rates) the metrical analysis sums frames in groups.
constexpr double kMetricalFramesPerSecond = 200.0;

// A level's four beats are a bar when the mid band repeats over two of its beats by less than
// this share of how it repeats over four.
constexpr double kMidBarRatio = 0.8;
// The octave choice's weight for a level whose four beats are not a bar.
constexpr double kWithoutBarsWeight = 0.5;
// A level has a kick on every beat when the low band repeats over one of its beats at least this
// share of its strongest repetition over up to this many beats.
constexpr double kEveryBeatKickShare = 0.55;
constexpr int kKickPatternBeats = 8;

constexpr double kPriorCentreBpm = 128.0;
constexpr double kPriorWidthOctaves = 0.7;

constexpr int kPhaseStepsPerBeat = 400;
constexpr double kMinPhaseStep = 0.05;
// Where the search for the off-beat onsets starts, in beats after the beat; it ends as far
// before the next beat.
constexpr double kEarliestOffbeatBeats = 0.3;

constexpr double kPeakThresholdOfMean = 0.8;
constexpr double kPeakWindowBeats = 0.12;
constexpr size_t kReservedPeaks = 1024;

constexpr int kMinPeaksForFit = 8;
constexpr int kFitPasses = 4;
constexpr double kMinFitToleranceBeats = 0.02;
constexpr double kFitToleranceSigmas = 1.5;
constexpr double kMaxFitSlopeChange = 0.02;
constexpr double kMaxFitPhaseChangeBeats = 0.12;
constexpr double kMinFitDeterminant = 1e-9;
constexpr int kFitRounds = 4;

double parabolicShift(double before, double centre, double after) noexcept
{
    const double curvature = before - 2.0 * centre + after;
    if (!(curvature < 0.0))
        return 0.0;
    return juce::jlimit(-0.5, 0.5, 0.5 * (before - after) / curvature);
}

// Beat k lies at frame phase + k * lag.
struct BeatLine
{
    double lag = 0.0;
    double phase = 0.0;
};

struct BeatPeak
{
    double beat = 0.0;     // beat number on the line it was found near
    double position = 0.0; // frame, refined between frames

    bool operator==(const BeatPeak& other) const noexcept
    {
        return beat == other.beat && position == other.position;
    }
};

// The largest onset within a window around every beat of the line, where it reaches the threshold.
void findBeatPeaks(const std::vector<float>& onsets, const BeatLine& line, double threshold,
                   std::vector<BeatPeak>& peaks)
{
    peaks.clear();
    const auto n = (int)onsets.size();
    const double window = kPeakWindowBeats * line.lag;
    const int lastBeat = (int)((n - 2 - line.phase) / line.lag);

    for (int k = 0; k <= lastBeat; ++k)
    {
        const double centre = line.phase + k * line.lag;
        const int lo = (int)std::max(std::floor(centre - window), 1.0);
        const int hi = (int)std::min(std::ceil(centre + window), (double)(n - 2));
        if (!(lo < hi))
            continue;

        // The earliest of equal values wins.
        int peak = lo;
        for (int i = lo + 1; i <= hi; ++i)
            if (onsets[(size_t)i] > onsets[(size_t)peak])
                peak = i;

        if (onsets[(size_t)peak] < threshold)
            continue;

        const auto at = (size_t)peak;
        peaks.push_back({(double)k, peak + parabolicShift(onsets[at - 1], onsets[at], onsets[at + 1])});
    }
}

// Least-squares line through the peaks, refitted without the peaks that lie far from it; false
// when too few peaks are left or they are degenerate.
bool fitBeatLine(const std::vector<BeatPeak>& peaks, double lag, BeatLine& line)
{
    std::vector<char> inlier(peaks.size(), 1);
    bool fitted = false;

    for (int pass = 0; pass < kFitPasses; ++pass)
    {
        double sn = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (size_t i = 0; i < peaks.size(); ++i)
        {
            if (!inlier[i])
                continue;
            const double k = peaks[i].beat, q = peaks[i].position;
            sn += 1.0;
            sx += k;
            sy += q;
            sxx += k * k;
            sxy += k * q;
        }

        if (sn < kMinPeaksForFit)
            break;

        const double det = sn * sxx - sx * sx;
        if (std::abs(det) < kMinFitDeterminant)
            break;

        line.lag = (sn * sxy - sx * sy) / det;
        line.phase = (sy - sx * line.lag) / sn;
        fitted = true;

        const auto residual = [&](const BeatPeak& p)
        { return p.position - (line.lag * p.beat + line.phase); };
        double squares = 0.0;
        for (size_t i = 0; i < peaks.size(); ++i)
            if (inlier[i])
                squares += residual(peaks[i]) * residual(peaks[i]);

        const double sigma = std::sqrt(squares / std::max(1.0, sn));
        const double tolerance = std::max(kMinFitToleranceBeats * lag, kFitToleranceSigmas * sigma);
        for (size_t i = 0; i < peaks.size(); ++i)
            inlier[i] = std::abs(residual(peaks[i])) <= tolerance;
    }

    return fitted;
}
} // namespace

TempoDetector::TempoDetector(double sampleRateHz, Settings settingsToUse)
    : sampleRate(sampleRateHz), settings(settingsToUse), hopSize(std::max(kMinHopSize, settingsToUse.hopSize))
{
    if (isAnalysableSampleRate(sampleRate))
    {
        lowCoefficient = 1.0 - std::exp(-juce::MathConstants<double>::twoPi * kLowSplitHz / sampleRate);
        highCoefficient = 1.0 - std::exp(-juce::MathConstants<double>::twoPi * kHighSplitHz / sampleRate);
    }

    envelope.reserve(kReservedFrames);
    lowFlux.reserve(kReservedFrames);
    midFlux.reserve(kReservedFrames);
}

void TempoDetector::appendFrame(std::array<double, 3> energiesOfHop)
{
    float parts[3];

    for (int k = 0; k < 3; ++k)
    {
        // Each band's level is taken over a window long enough for its lowest frequencies, so
        // that a bass note's own cycle does not flicker as onsets; the window ends at the newest
        // hop, so an onset still shows in the frame it starts in.
        auto& history = hopEnergies[k];
        history[(size_t)historyPosition] = energiesOfHop[(size_t)k];
        double windowEnergy = 0.0;
        for (int i = 0; i < kBandWindowHops[k]; ++i)
            windowEnergy += history[(size_t)((historyPosition - i + kMaxWindowHops) % kMaxWindowHops)];

        const float level =
            (float)std::log1p(kLevelCompression * std::sqrt(windowEnergy / (kBandWindowHops[k] * hopSize)));
        parts[k] = std::max(0.0f, level - previousRms[k]);
        previousRms[k] = level;
    }
    historyPosition = (historyPosition + 1) % kMaxWindowHops;

    envelope.push_back(parts[0] + parts[1] + parts[2]);
    lowFlux.push_back(parts[0]);
    midFlux.push_back(parts[1]);
}

double TempoDetector::sampleEnvelope(const std::vector<float>& values, double position) noexcept
{
    const auto n = values.size();
    if (n == 0)
        return 0.0;
    if (position <= 0.0)
        return values.front();
    if (position >= (double)(n - 1))
        return values.back();

    const auto index = (size_t)position;
    const double fraction = position - (double)index;
    const double a = values[index];
    const double b = values[index + 1];
    return a + (b - a) * fraction;
}

double TempoDetector::tempoPrior(double bpm) noexcept
{
    const double octaves = std::log2(bpm / kPriorCentreBpm) / kPriorWidthOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

double TempoDetector::wrapOffset(double offsetSeconds, double periodSeconds) noexcept
{
    double wrapped = std::fmod(offsetSeconds, periodSeconds);
    if (wrapped < 0.0)
        wrapped += periodSeconds;

    // A tiny negative remainder plus one period rounds to the period itself: that beat is the
    // one at zero.
    if (!(wrapped < periodSeconds) || wrapped < 0.0)
        wrapped = 0.0;

    return wrapped;
}

double TempoDetector::autocorrelation(const std::vector<float>& x, double lag) noexcept
{
    const auto n = (long)x.size();
    const double wholeLag = std::floor(lag);
    const bool isWhole = lag - wholeLag < kWholeLagTolerance;
    const long start = isWhole ? (long)wholeLag : (long)std::ceil(lag);

    if (n - start <= 0)
        return 0.0;

    double sum = 0.0;

    if (isWhole)
    {
        for (long j = start; j < n; ++j)
            sum += (double)x[(size_t)j] * (double)x[(size_t)(j - start)];
    }
    else
    {
        // sampleEnvelope's interpolation, written out: from the first whole frame past the lag on,
        // every lagged position lies strictly inside the envelope.
        const float* values = x.data();
        for (long j = start; j < n; ++j)
        {
            const double position = (double)j - lag;
            if (!(position > 0.0 && position < (double)(n - 1)))
            {
                sum += (double)values[j] * sampleEnvelope(x, position);
                continue;
            }
            const auto index = (size_t)position;
            const double fraction = position - (double)index;
            const double a = values[index];
            const double b = values[index + 1];
            sum += (double)values[j] * (a + (b - a) * fraction);
        }
    }

    return sum / (double)(n - start);
}

double TempoDetector::combMean(const std::vector<float>& values, double phase, double lag) noexcept
{
    const double last = (double)values.size() - 1.0;
    if (!(lag > 0.0))
        return 0.0;

    double sum = 0.0;
    int count = 0;

    for (double t = std::max(phase, 0.0); t < last; t += lag)
    {
        sum += sampleEnvelope(values, t);
        ++count;
    }

    return count > 0 ? sum / count : 0.0;
}

double TempoDetector::bestPhase(const std::vector<float>& values, double lag, double from, double to,
                                const ShouldStop& shouldStop)
{
    // The earliest of equal means wins.
    const double phaseStep = std::max(lag / kPhaseStepsPerBeat, kMinPhaseStep);
    double phase = from;
    double bestComb = kNoScore;
    for (int i = 0;; ++i)
    {
        const double candidate = from + i * phaseStep;
        if (!(candidate < to) || stopRequested(shouldStop))
            break;

        const double value = combMean(values, candidate, lag);
        if (value > bestComb)
        {
            bestComb = value;
            phase = candidate;
        }
    }

    if (bestComb != kNoScore)
        phase += phaseStep * parabolicShift(combMean(values, phase - phaseStep, lag), bestComb,
                                            combMean(values, phase + phaseStep, lag));
    return phase;
}

TempoDetector::Result TempoDetector::estimate(const ShouldStop& shouldStop) const
{
    const Result none;
    const auto n = (int)envelope.size();

    if (n < kMinEnvelopeFrames || !isAnalysableSampleRate(sampleRate) || !(settings.minBpm > 0.0) ||
        !(settings.maxBpm >= settings.minBpm))
        return none;

    const double framesPerSecond = sampleRate / hopSize;
    const double framesPerMinute = 60.0 * framesPerSecond;

    double mean = 0.0;
    for (const float value : envelope)
        mean += value;
    mean /= n;

    std::vector<float> centred(envelope.size());
    for (size_t i = 0; i < envelope.size(); ++i)
        centred[i] = (float)(envelope[i] - mean);

    const int minLag = (int)std::floor(framesPerMinute / settings.maxBpm);
    const int maxLag = (int)std::ceil(framesPerMinute / settings.minBpm);

    if (minLag < 1 || maxLag >= n)
        return none;

    // Whole-lag autocorrelation far enough for the bar of the slowest tempo. Each frame is paired
    // with the largest value within a frame of the lagged one, so that where sharp onsets fall on
    // the frame grid cannot favour one metrical level over another. At high sample rates the
    // frames are summed in groups first, which keeps this work in proportion to the track's
    // length in seconds.
    const int stride = std::max(1, (int)(framesPerSecond / kMetricalFramesPerSecond));
    const int coarseFrames = n / stride;
    const int longestLag = std::min(coarseFrames - 1, (kBarBeats * maxLag + 2) / stride + 1);
    if (longestLag < 2)
        return none;

    std::vector<float> coarse((size_t)coarseFrames, 0.0f), widened((size_t)coarseFrames);
    for (int j = 0; j < coarseFrames * stride; ++j)
        coarse[(size_t)(j / stride)] += centred[(size_t)j];
    for (int j = 0; j < coarseFrames; ++j)
        widened[(size_t)j] = std::max({coarse[(size_t)std::max(j - 1, 0)], coarse[(size_t)j],
                                       coarse[(size_t)std::min(j + 1, coarseFrames - 1)]});

    std::vector<double> acf((size_t)longestLag + 1, 0.0);
    for (int lag = 1; lag <= longestLag; ++lag)
    {
        if (stopRequested(shouldStop))
            return none;

        double sum = 0.0;
        for (int j = lag; j < coarseFrames; ++j)
            sum += (double)coarse[(size_t)j] * (double)widened[(size_t)(j - lag)];
        acf[(size_t)lag] = sum / (double)(coarseFrames - lag);
    }

    // An envelope without any periodicity at the range's beats or bars (silence, a steady tone)
    // has no tempo.
    double strongestInRange = kNoScore;
    for (int lag = std::max(1, minLag / stride); lag <= longestLag; ++lag)
        strongestInRange = std::max(strongestInRange, acf[(size_t)lag]);
    if (!(strongestInRange > 0.0))
        return none;

    // The autocorrelation at a lag in frames.
    const auto acfAt = [&](double lag)
    {
        const double coarseLag = lag / stride;
        if (!(coarseLag >= 1.0) || !(coarseLag <= longestLag))
            return 0.0;
        const auto below = std::min((int)coarseLag, longestLag - 1);
        const double fraction = coarseLag - below;
        return acf[(size_t)below] + fraction * (acf[(size_t)below + 1] - acf[(size_t)below]);
    };

    // A beat lag is salient when the beat, its half, the half bar and the bar all repeat; a lag
    // of three eighths or two thirds of the beat finds at most some of them.
    const auto salience = [&](double lag)
    {
        return kBeatWeight * acfAt(lag) + kSubdivisionWeight * acfAt(0.5 * lag) +
               kHalfBarWeight * acfAt(0.5 * kBarBeats * lag) + kBarWeight * acfAt(kBarBeats * lag);
    };
    const auto weightedSalience = [&](double lag)
    { return salience(lag) * tempoPrior(framesPerMinute / lag); };

    int wholeLag = minLag;
    double bestScore = kNoScore;
    for (int candidate = minLag; candidate <= maxLag; ++candidate)
    {
        const double score = weightedSalience(candidate);
        if (score > bestScore)
        {
            bestScore = score;
            wholeLag = candidate;
        }
    }
    double lag =
        wholeLag + parabolicShift(weightedSalience(wholeLag - 1), bestScore, weightedSalience(wholeLag + 1));

    // A level whose own lag barely repeats while two thirds of it repeat several times as strongly
    // has won on its half bar and bar alone: it is a dotted value of the real beat, typically two
    // of its beats spanning a bar of three. The real beat is the shorter lag.
    const double twoThirdsLag = lag * 2.0 / 3.0;
    if (framesPerMinute / twoThirdsLag <= settings.maxBpm &&
        acfAt(twoThirdsLag) > kDottedPulseRatio * std::max(0.0, acfAt(lag)))
        lag = twoThirdsLag;

    // A level whose own half does not repeat has no eighths of its own: under a figure of dotted
    // eighths (congas, off-beat stabs) that level is three quarters of the real beat, which wins
    // on the prior alone. The real beat has more salience of its own and eighths that repeat.
    const double fourThirdsLag = lag * 4.0 / 3.0;
    if (acfAt(0.5 * lag) < kMinSubdivisionShare * acfAt(lag) &&
        framesPerMinute / fourThirdsLag >= settings.minBpm &&
        acfAt(0.5 * fourThirdsLag) >= kMinSubdivisionShare * acfAt(fourThirdsLag) &&
        salience(fourThirdsLag) > salience(lag))
        lag = fourThirdsLag;

    const auto meanOf = [n](const std::vector<float>& values)
    {
        double sum = 0.0;
        for (const float value : values)
            sum += value;
        return sum / n;
    };
    const double lowMean = meanOf(lowFlux);
    const double midMean = meanOf(midFlux);

    // A band's autocorrelation at a lag rounded to whole frames, each frame paired with the
    // largest of the lagged frame and its neighbours, as above.
    const auto bandAutocorrelation =
        [n, &shouldStop](const std::vector<float>& band, double bandMean, double lagFrames)
    {
        // Its result no longer matters once the estimate gives up, which it does right after.
        if (stopRequested(shouldStop))
            return 0.0;

        const auto wholeLagFrames = (int)std::lround(lagFrames);
        if (wholeLagFrames < 1 || wholeLagFrames >= n - 1)
            return 0.0;
        double sum = 0.0;
        for (int j = wholeLagFrames + 1; j < n - 1; ++j)
        {
            const auto k = (size_t)(j - wholeLagFrames);
            const float lagged = std::max({band[k - 1], band[k], band[k + 1]});
            sum += ((double)band[(size_t)j] - bandMean) * ((double)lagged - bandMean);
        }
        return sum / (double)(n - 2 - wholeLagFrames);
    };
    const auto midAutocorrelation = [&](double lagFrames)
    { return bandAutocorrelation(midFlux, midMean, lagFrames); };

    // Octave choice: inside the range a tempo and its double can both fit the bars. A level whose
    // own pulse is nearly as strong as the slower one's is the beat; the prior says how nearly.
    // Four beats of the right level make a bar: the mid band (snares, claps, chord changes)
    // repeats over them clearly more than over two. Where it repeats over two beats as much, the
    // level is most likely half the tempo (the bar is two of its beats) and needs twice the pulse
    // of a level whose bars show. A kick on every beat (four on the floor) is the exception that
    // settles it the other way, below.
    {
        const auto hasBarOfFourBeats = [&](double beatLag) {
            return midAutocorrelation(2.0 * beatLag) < kMidBarRatio * midAutocorrelation(kBarBeats * beatLag);
        };

        // The low band repeats over one beat of the level nearly as much as over any number of
        // its beats up to two bars: a kick (or bass note) on every beat.
        const auto hasKickOnEveryBeat = [&](double beatLag)
        {
            const double overOneBeat = bandAutocorrelation(lowFlux, lowMean, beatLag);
            double strongest = overOneBeat;
            for (int beats = 2; beats <= kKickPatternBeats; ++beats)
                strongest = std::max(strongest, bandAutocorrelation(lowFlux, lowMean, beats * beatLag));
            return overOneBeat > 0.0 && overOneBeat >= kEveryBeatKickShare * strongest;
        };

        double bestOctave = kNoScore;
        double octaveLag = lag;
        for (const double candidate : {lag, 0.5 * lag, 2.0 * lag})
        {
            const double bpm = framesPerMinute / candidate;
            const double pulse = acfAt(candidate);
            const bool inRange = bpm >= settings.minBpm && bpm <= settings.maxBpm && candidate < n / 2.0;
            if (candidate != lag && (!inRange || !(pulse > 0.0)))
                continue;

            const double score =
                pulse * tempoPrior(bpm) * (hasBarOfFourBeats(candidate) ? 1.0 : kWithoutBarsWeight);
            if (score > bestOctave)
            {
                bestOctave = score;
                octaveLag = candidate;
            }
        }

        // Where the kick falls on every beat of the slower level but only on every other beat of
        // the faster one, the kick keeps the beat: a four-on-the-floor groove under busy hats and
        // percussion does not double, however strongly its off-beats repeat.
        const double slowerLag = 2.0 * octaveLag;
        const bool slowerIsCandidate = slowerLag == lag || (octaveLag == lag && 2.0 * lag < n / 2.0 &&
                                                            framesPerMinute / slowerLag >= settings.minBpm);
        if (slowerIsCandidate && acfAt(slowerLag) > 0.0 && hasKickOnEveryBeat(slowerLag) &&
            !hasKickOnEveryBeat(octaveLag))
            octaveLag = slowerLag;
        lag = octaveLag;
    }

    // A multiple of the beat lag spreads any error over several beats.
    int multiple = 1;
    for (const int candidate : {4, 3, 2})
    {
        if (n / 2.0 > candidate * lag)
        {
            multiple = candidate;
            break;
        }
    }

    const double centreLag = multiple * lag;
    const double halfSpan = 0.5 * multiple + 1.0;
    double fineLag = centreLag;
    double bestFine = kNoScore;
    for (double candidate = centreLag - halfSpan; candidate <= centreLag + halfSpan + kWholeLagTolerance;
         candidate += kFineLagStep)
    {
        if (candidate < 1.0)
            continue;

        if (stopRequested(shouldStop))
            return none;

        const double value = autocorrelation(centred, candidate);
        if (value > bestFine)
        {
            bestFine = value;
            fineLag = candidate;
        }
    }

    if (bestFine == kNoScore)
        bestFine = autocorrelation(centred, fineLag);

    fineLag += kFineLagStep * parabolicShift(autocorrelation(centred, fineLag - kFineLagStep), bestFine,
                                             autocorrelation(centred, fineLag + kFineLagStep));

    lag = fineLag / multiple;
    if (!(lag > 0.0) || stopRequested(shouldStop))
        return none;

    double phase = bestPhase(envelope, lag, 0.0, lag, shouldStop);

    // Period and phase are refined by a robust straight line through the onset peaks near the
    // beats. A small error in the lag found so far makes the predicted beats drift towards the
    // ends of the track, where the windows can miss their onsets: the line is fitted again to the
    // peaks found near the previous line, so each round reaches further out.
    const double threshold = kPeakThresholdOfMean * mean;
    std::vector<BeatPeak> peaks, fittedPeaks;
    peaks.reserve(kReservedPeaks);
    fittedPeaks.reserve(kReservedPeaks);
    BeatLine line{lag, phase};

    for (int round = 0; round < kFitRounds; ++round)
    {
        if (stopRequested(shouldStop))
            return none;

        findBeatPeaks(envelope, line, threshold, peaks);
        // The same peaks as last round give the same line.
        if (peaks == fittedPeaks)
            break;

        BeatLine next;
        if (!fitBeatLine(peaks, lag, next))
            break;

        line = next;
        std::swap(peaks, fittedPeaks);
    }

    if (!fittedPeaks.empty() && line.lag > 0.0 && std::abs(line.lag - lag) < kMaxFitSlopeChange * lag)
    {
        // The comb phase belongs to the comb's own lag, and any small error in that lag makes it
        // drift across the track: the line and the comb are compared in the middle of the beats
        // the line was fitted to, not at beat 0.
        double meanBeat = 0.0;
        for (const auto& peak : fittedPeaks)
            meanBeat += peak.beat;
        meanBeat /= (double)fittedPeaks.size();

        const double lineAtCentre = line.phase + line.lag * meanBeat;
        const double combAtCentre = phase + lag * meanBeat;

        lag = line.lag;
        if (std::abs(lineAtCentre - combAtCentre) < kMaxFitPhaseChangeBeats * line.lag)
            phase = line.phase;
    }

    Result result;
    result.bpm = framesPerMinute / lag;

    // Between the beats, the strongest onsets may sit anywhere from straight eighths to a full
    // triplet shuffle; looking from a little before a third to a little past two thirds of the
    // beat keeps sixteenths out.
    const double offbeatPhase = bestPhase(envelope, lag, phase + kEarliestOffbeatBeats * lag,
                                          phase + (1.0 - kEarliestOffbeatBeats) * lag, shouldStop);
    if (stopRequested(shouldStop))
        return none;

    result.offbeatDelaySeconds = hopSize * (offbeatPhase - phase) / sampleRate;

    // A beat sits half a hop before the start of the frame in which its flux peaks.
    const double offsetSeconds = hopSize * (phase - 0.5) / sampleRate;
    result.gridOffset = wrapOffset(offsetSeconds, 60.0 / result.bpm);
    return result;
}

} // namespace mv
