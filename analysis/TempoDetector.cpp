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

constexpr int kMinEnvelopeFrames = 64;
constexpr double kNoScore = -1e300;
constexpr double kFineLagStep = 0.02;
constexpr double kWholeLagTolerance = 1e-9;
constexpr double kSlowTempoDominance = 0.5;

constexpr double kPriorCentreBpm = 128.0;
constexpr double kPriorWidthOctaves = 0.7;

constexpr int kPhaseStepsPerBeat = 400;
constexpr double kMinPhaseStep = 0.05;

constexpr double kPeakThresholdOfMean = 0.8;
constexpr double kPeakWindowBeats = 0.12;
constexpr size_t kReservedPeaks = 1024;

constexpr int kMinPeaksForFit = 8;
constexpr int kFitPasses = 4;
constexpr double kMinFitToleranceBeats = 0.02;
constexpr double kFitToleranceSigmas = 1.5;
constexpr double kMaxFitSlopeChange = 0.02;
constexpr double kMaxFitPhaseChangeBeats = 0.12;

double parabolicShift(double before, double centre, double after) noexcept
{
    const double curvature = before - 2.0 * centre + after;
    if (!(curvature < 0.0))
        return 0.0;
    return juce::jlimit(-0.5, 0.5, 0.5 * (before - after) / curvature);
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
}

void TempoDetector::appendEnvelopeFrame()
{
    float flux = 0.0f;

    for (int k = 0; k < 3; ++k)
    {
        const float rms = (float)std::sqrt(bandEnergy[k] / hopSize);
        flux += std::max(0.0f, rms - previousRms[k]);
        previousRms[k] = rms;
        bandEnergy[k] = 0.0;
    }

    envelope.push_back(flux);
    samplesInHop = 0;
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
        for (long j = start; j < n; ++j)
            sum += (double)x[(size_t)j] * sampleEnvelope(x, (double)j - lag);
    }

    return sum / (double)(n - start);
}

double TempoDetector::peakTolerantAutocorrelation(const std::vector<float>& x, double lag) noexcept
{
    const auto n = (long)x.size();
    const long start = (long)std::ceil(lag) + 1;

    if (!(lag > 0.0) || n - start <= 0)
        return 0.0;

    double sum = 0.0;
    for (long j = start; j < n; ++j)
    {
        const double centre = (double)j - lag;
        const long first = std::max(0L, (long)std::ceil(centre - 1.0));
        const long last = std::min(n - 1, (long)std::floor(centre + 1.0));

        float lagged = x[(size_t)first];
        for (long k = first + 1; k <= last; ++k)
            lagged = std::max(lagged, x[(size_t)k]);

        sum += (double)x[(size_t)j] * (double)lagged;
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

TempoDetector::Result TempoDetector::estimate() const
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

    // Coarse whole lag; the shortest of equal lags wins.
    int coarseWholeLag = minLag;
    double bestCoarse = kNoScore;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double value = autocorrelation(centred, lag);
        if (value > bestCoarse)
        {
            bestCoarse = value;
            coarseWholeLag = lag;
        }
    }
    double coarseLag = coarseWholeLag;

    // A track slower than the range has no periodicity inside it when its beats carry nothing
    // between them: its beat lag then shows only beyond maxLag, and half of it is the tempo
    // a DJ counts (70 BPM is played as 140).
    double bestSlow = kNoScore;
    int slowLag = 0;
    for (int lag = maxLag + 1; lag <= 2 * maxLag + 1 && lag < n / 2; ++lag)
    {
        const double value = autocorrelation(centred, lag);
        if (value > bestSlow)
        {
            bestSlow = value;
            slowLag = lag;
        }
    }

    if (slowLag > 0 && bestSlow > 0.0 && bestCoarse < kSlowTempoDominance * bestSlow)
    {
        coarseLag = 0.5 * slowLag;
        bestCoarse = bestSlow;
    }

    // An envelope without any periodicity (silence, a steady tone) has no tempo.
    if (!(bestCoarse > 0.0))
        return none;

    // A multiple of the beat lag spreads any error over several beats.
    int multiple = 1;
    for (const int candidate : {4, 3, 2})
    {
        if (n / 2.0 > candidate * coarseLag)
        {
            multiple = candidate;
            break;
        }
    }

    const double centreLag = multiple * coarseLag;
    const double halfSpan = 0.5 * multiple + 1.0;
    double fineLag = centreLag;
    double bestFine = kNoScore;
    for (double lag = centreLag - halfSpan; lag <= centreLag + halfSpan + kWholeLagTolerance;
         lag += kFineLagStep)
    {
        if (lag < 1.0)
            continue;

        const double value = autocorrelation(centred, lag);
        if (value > bestFine)
        {
            bestFine = value;
            fineLag = lag;
        }
    }

    if (bestFine == kNoScore)
        bestFine = autocorrelation(centred, fineLag);

    fineLag += kFineLagStep * parabolicShift(autocorrelation(centred, fineLag - kFineLagStep), bestFine,
                                             autocorrelation(centred, fineLag + kFineLagStep));

    const double beatLag = fineLag / multiple;
    if (!(beatLag > 0.0))
        return none;

    // Octave choice: half and double lags compete, weighted by the tempo prior.
    double lag = beatLag;
    double bestScore = peakTolerantAutocorrelation(centred, beatLag) * tempoPrior(framesPerMinute / beatLag);
    for (const double candidate : {0.5 * beatLag, 2.0 * beatLag})
    {
        const double bpm = framesPerMinute / candidate;
        if (bpm < settings.minBpm || bpm > settings.maxBpm || !(candidate < n / 2.0))
            continue;

        const double score = peakTolerantAutocorrelation(centred, candidate) * tempoPrior(bpm);
        if (score > bestScore)
        {
            bestScore = score;
            lag = candidate;
        }
    }

    // Phase: the comb over the envelope; the earliest of equal means wins.
    const double phaseStep = std::max(lag / kPhaseStepsPerBeat, kMinPhaseStep);
    double phase = 0.0;
    double bestComb = kNoScore;
    for (int i = 0;; ++i)
    {
        const double candidate = i * phaseStep;
        if (!(candidate < lag))
            break;

        const double value = combMean(envelope, candidate, lag);
        if (value > bestComb)
        {
            bestComb = value;
            phase = candidate;
        }
    }

    if (bestComb != kNoScore)
        phase += phaseStep * parabolicShift(combMean(envelope, phase - phaseStep, lag), bestComb,
                                            combMean(envelope, phase + phaseStep, lag));

    // The actual envelope peak near every predicted beat.
    const double threshold = kPeakThresholdOfMean * (mean);
    std::vector<double> beatNumbers, peakPositions;
    beatNumbers.reserve(kReservedPeaks);
    peakPositions.reserve(kReservedPeaks);

    const int lastBeat = (int)((n - 2 - phase) / lag);
    for (int k = 0; k <= lastBeat; ++k)
    {
        const double centre = phase + k * lag;
        const int lo = (int)std::max(std::floor(centre - kPeakWindowBeats * lag), 1.0);
        const int hi = (int)std::min(std::ceil(centre + kPeakWindowBeats * lag), (double)(n - 2));
        if (!(lo < hi))
            continue;

        int peak = lo;
        for (int i = lo + 1; i <= hi; ++i)
            if (envelope[(size_t)i] > envelope[(size_t)peak])
                peak = i;

        if (envelope[(size_t)peak] < threshold)
            continue;

        const double position = peak + parabolicShift(envelope[(size_t)peak - 1], envelope[(size_t)peak],
                                                      envelope[(size_t)peak + 1]);
        beatNumbers.push_back(k);
        peakPositions.push_back(position);
    }

    // Robust straight line through the peaks: beat number against frame position.
    if ((int)beatNumbers.size() >= kMinPeaksForFit)
    {
        const size_t count = beatNumbers.size();
        std::vector<char> inlier(count, 1);
        double slope = lag;
        double intercept = phase;

        for (int pass = 0; pass < kFitPasses; ++pass)
        {
            double sn = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
            for (size_t i = 0; i < count; ++i)
            {
                if (!inlier[i])
                    continue;
                const double k = beatNumbers[i], q = peakPositions[i];
                sn += 1.0;
                sx += k;
                sy += q;
                sxx += k * k;
                sxy += k * q;
            }

            if (sn < kMinPeaksForFit)
                break;

            const double det = sn * sxx - sx * sx;
            if (std::abs(det) < 1e-9)
                break;

            slope = (sn * sxy - sx * sy) / det;
            intercept = (sy - sx * slope) / sn;

            double squares = 0.0;
            for (size_t i = 0; i < count; ++i)
            {
                if (!inlier[i])
                    continue;
                const double residual = peakPositions[i] - (slope * beatNumbers[i] + intercept);
                squares += residual * residual;
            }

            const double sigma = std::sqrt(squares / std::max(1.0, sn));
            const double tolerance = std::max(kMinFitToleranceBeats * lag, kFitToleranceSigmas * sigma);

            for (size_t i = 0; i < count; ++i)
                inlier[i] = std::abs(peakPositions[i] - (slope * beatNumbers[i] + intercept)) <= tolerance;
        }

        if (slope > 0.0 && std::abs(slope - lag) < kMaxFitSlopeChange * lag)
        {
            // The comb phase belongs to the comb's own lag, and any small error in that lag makes
            // it drift across the track: the line and the comb are compared in the middle of the
            // beats they were both fitted to, not at beat 0.
            double meanBeat = 0.0;
            for (const double k : beatNumbers)
                meanBeat += k;
            meanBeat /= (double)count;

            const double lineAtCentre = intercept + slope * meanBeat;
            const double combAtCentre = phase + lag * meanBeat;

            lag = slope;
            if (std::abs(lineAtCentre - combAtCentre) < kMaxFitPhaseChangeBeats * slope)
                phase = intercept;
        }
    }

    Result result;
    result.bpm = framesPerMinute / lag;

    // A beat sits half a hop before the start of the frame in which its flux peaks.
    const double offsetSeconds = hopSize * (phase - 0.5) / sampleRate;
    result.gridOffset = wrapOffset(offsetSeconds, 60.0 / result.bpm);
    return result;
}

} // namespace mv
