#include "analysis/KeyDetector.h"

#include "analysis/AnalysisSampleRate.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr double kSpectrumRateHz = 11025.0;
constexpr int kTapsPerDecimation = 16;
constexpr int kMinFramesForKey = 8;
constexpr double kMinCorrelationForKey = 0.35;
constexpr double kBassPresence = 0.2;  // of the strongest note
constexpr int kBassSpanSemitones = 12; // from the lowest present note, all bass
constexpr int kBassFadeSemitones = 6;  // then shared with the harmony
constexpr double kBassWeight = 1.0;
// A bass note's second and third partials together reach at least this share of its fundamental.
constexpr double kMinPartialShare = 0.25;

// Peaks weaker than this share of the spectrum's strongest peak are noise or leakage.
constexpr float kPeakFloor = 0.003f;
constexpr float kTinyMagnitude = 1.0e-12f;
// A peak counts only when it stands this many times above the mean of the bins around it.
constexpr double kMinProminence = 3.0;
constexpr double kNeighbourhoodShare = 0.06; // of the peak's frequency, about a semitone
constexpr int kMinNeighbourBins = 6;
constexpr int kMainLobeBins = 2;

double midiPitchOf(double frequencyHz)
{
    return 69.0 + 12.0 * std::log2(frequencyHz / 440.0);
}

double frequencyOfPitch(double midiPitch)
{
    return 440.0 * std::pow(2.0, (midiPitch - 69.0) / 12.0);
}

int wrapPitchClass(int value)
{
    return ((value % 12) + 12) % 12;
}
} // namespace

KeyDetector::KeyDetector(double sampleRateHz)
    : sampleRate(sampleRateHz), input((size_t)(kFilterHistory + kBlockSize), 0.0f),
      decimated((size_t)kSpectrumSize, 0.0f), work((size_t)(2 * kSpectrumSize), 0.0f),
      prefix((size_t)(kSpectrumSize / 2 + 2), 0.0), pitchHistogram((size_t)kHistogramSize, 0.0)
{
    // An unusable rate leaves the detector inactive: no block is ever counted.
    if (!isAnalysableSampleRate(sampleRate))
        return;

    decimation = std::max(1, (int)std::lround(sampleRate / kSpectrumRateHz));
    spectrumRate = sampleRate / decimation;

    if (decimation > 1)
    {
        // Windowed-sinc low-pass with its corner at the decimated Nyquist frequency; the
        // Blackman window keeps aliases out of the pitch range.
        const int numTaps = kTapsPerDecimation * decimation + 1;
        const double corner = 0.5 / decimation;
        const double middle = 0.5 * (numTaps - 1);
        filterTaps.resize((size_t)numTaps);
        double sum = 0.0;
        for (int i = 0; i < numTaps; ++i)
        {
            const double x = i - middle;
            const double sinc = x == 0.0 ? 2.0 * corner
                                         : std::sin(juce::MathConstants<double>::twoPi * corner * x) /
                                               (juce::MathConstants<double>::pi * x);
            const double phase = juce::MathConstants<double>::twoPi * i / (numTaps - 1);
            const double blackman = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
            filterTaps[(size_t)i] = (float)(sinc * blackman);
            sum += sinc * blackman;
        }
        for (auto& tap : filterTaps)
            tap = (float)(tap / sum);
    }

    const double binHz = spectrumRate / kSpectrumSize;
    lowestBin = std::max(2, (int)std::floor(frequencyOfPitch(kLowestNote - 0.5) / binHz));
    highestBin =
        std::min(kSpectrumSize / 2 - 2, (int)std::ceil(frequencyOfPitch(kHighestNote + 0.5) / binHz));
    active = lowestBin < highestBin;
}

void KeyDetector::processBlock() noexcept
{
    if (!active)
        return;

    if (filterTaps.empty())
    {
        for (int k = 0; k < kBlockSize; ++k)
        {
            decimated[(size_t)decimatedCount] = input[(size_t)(kFilterHistory + k)];
            if (++decimatedCount == kSpectrumSize)
                analyseSpectrum();
        }
    }
    else
    {
        const auto numTaps = (int)filterTaps.size();
        const float* taps = filterTaps.data();

        for (; nextOutput < kBlockSize; nextOutput += decimation)
        {
            // The taps are symmetric, so the convolution is a plain dot product; four running
            // sums let the compiler keep several multiplications in flight.
            const float* x = input.data() + kFilterHistory + nextOutput - (numTaps - 1);
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            int i = 0;
            for (; i + 3 < numTaps; i += 4)
            {
                s0 += taps[i] * x[i];
                s1 += taps[i + 1] * x[i + 1];
                s2 += taps[i + 2] * x[i + 2];
                s3 += taps[i + 3] * x[i + 3];
            }
            for (; i < numTaps; ++i)
                s0 += taps[i] * x[i];

            decimated[(size_t)decimatedCount] = (s0 + s1) + (s2 + s3);
            if (++decimatedCount == kSpectrumSize)
                analyseSpectrum();
        }
        nextOutput -= kBlockSize;
    }

    // The end of this block is the filter's history for the next one.
    std::copy(input.end() - kFilterHistory, input.end(), input.begin());
    ++numFrames;
}

void KeyDetector::analyseSpectrum() noexcept
{
    std::copy(decimated.begin(), decimated.end(), work.begin());
    std::fill(work.begin() + kSpectrumSize, work.end(), 0.0f);

    // Windows overlap by half: the second half of this window starts the next one.
    std::copy(decimated.begin() + kSpectrumHop, decimated.end(), decimated.begin());
    decimatedCount = kSpectrumSize - kSpectrumHop;

    window.multiplyWithWindowingTable(work.data(), (size_t)kSpectrumSize);
    fft.performFrequencyOnlyForwardTransform(work.data(), true);

    auto& chroma = frameChroma.emplace_back();
    chroma.fill(0.0f);

    float strongest = 0.0f;
    for (int k = lowestBin; k <= highestBin; ++k)
        strongest = std::max(strongest, work[(size_t)k]);

    if (!(strongest > kTinyMagnitude))
        return;

    const float floor = strongest * kPeakFloor;
    const double binHz = spectrumRate / kSpectrumSize;

    // Running sums give each bin the mean magnitude of its neighbourhood, about a semitone either
    // side: a partial stands well above it, the noise of drums and reverb does not.
    const int lastNeighbour =
        std::min(kSpectrumSize / 2, highestBin + (int)(kNeighbourhoodShare * highestBin) + 1);
    prefix.assign((size_t)lastNeighbour + 2, 0.0);
    for (int k = 0; k <= lastNeighbour; ++k)
        prefix[(size_t)k + 1] = prefix[(size_t)k] + work[(size_t)k];

    for (int k = lowestBin; k <= highestBin; ++k)
    {
        const float magnitude = work[(size_t)k];
        if (!(magnitude > floor) || !(magnitude > work[(size_t)k - 1]) || magnitude < work[(size_t)k + 1])
            continue;

        // The peak's own main lobe (two bins either side for the Hann window) is left out.
        const int reach = std::max(kMinNeighbourBins, (int)(kNeighbourhoodShare * k));
        const int from = std::max(0, k - reach), to = std::min(lastNeighbour, k + reach);
        const int lobeFrom = std::max(from, k - kMainLobeBins), lobeTo = std::min(to, k + kMainLobeBins);
        const int count = (to - from + 1) - (lobeTo - lobeFrom + 1);
        const double neighbourhood = count > 0 ? (prefix[(size_t)to + 1] - prefix[(size_t)from] -
                                                  prefix[(size_t)lobeTo + 1] + prefix[(size_t)lobeFrom]) /
                                                     count
                                               : 0.0;
        if (!(magnitude > kMinProminence * neighbourhood))
            continue;

        // A Hann peak is close to a parabola in log magnitude: its vertex gives the partial's
        // frequency to a small fraction of a bin, and its height the amplitude.
        const double a = std::log(std::max(work[(size_t)k - 1], kTinyMagnitude));
        const double b = std::log(magnitude);
        const double c = std::log(std::max(work[(size_t)k + 1], kTinyMagnitude));
        const double curvature = a - 2.0 * b + c;
        const double offset = curvature < 0.0 ? juce::jlimit(-0.5, 0.5, 0.5 * (a - c) / curvature) : 0.0;
        const double amplitude = std::exp(b - 0.25 * (a - c) * offset);
        const double pitch = midiPitchOf((k + offset) * binHz);

        const double position = (pitch - (kLowestNote - 1)) * kHistogramStepsPerSemitone;
        if (!(position >= 0.0) || !(position < kHistogramSize - 1))
            continue;

        const auto index = (size_t)position;
        const double fraction = position - (double)index;
        pitchHistogram[index] += amplitude * (1.0 - fraction);
        pitchHistogram[index + 1] += amplitude * fraction;

        const double angle = juce::MathConstants<double>::twoPi * pitch;
        tuningCos += amplitude * std::cos(angle);
        tuningSin += amplitude * std::sin(angle);

        const auto chromaBin = (int)std::lround(pitch * kFrameBinsPerSemitone);
        chroma[(size_t)(((chromaBin % (int)chroma.size()) + (int)chroma.size()) % (int)chroma.size())] +=
            (float)amplitude;
    }
}

double KeyDetector::estimateTuningSemitones() const noexcept
{
    // The amplitude-weighted circular mean of every peak's distance from the nearest
    // equal-tempered semitone of A = 440 Hz.
    if (tuningCos == 0.0 && tuningSin == 0.0)
        return 0.0;
    return std::atan2(tuningSin, tuningCos) / juce::MathConstants<double>::twoPi;
}

std::array<double, KeyDetector::kNumNotes> KeyDetector::noteSpectrum(double tuningSemitones) const
{
    std::array<double, kNumNotes> notes{};
    for (int i = 0; i < kHistogramSize; ++i)
    {
        const double pitch = (kLowestNote - 1) + (double)i / kHistogramStepsPerSemitone - tuningSemitones;
        const auto note = (int)std::lround(pitch) - kLowestNote;
        if (note >= 0 && note < kNumNotes)
            notes[(size_t)note] += pitchHistogram[(size_t)i];
    }
    return notes;
}

std::array<double, KeyDetector::kNumNotes>
KeyDetector::separatePartials(const std::array<double, kNumNotes>& notes)
{
    // Every note is modelled with its first partials at the nearest semitones, each weaker than
    // the one below; non-negative least squares then finds how much of each note explains the
    // whole spectrum, so an upper partial (a fifth or a major third above an octave) is
    // credited to the note that made it rather than counted as a note of its own.
    constexpr int kPartials = 8;
    constexpr double kPartialDecay = 0.6;
    constexpr int kSweeps = 200;

    std::array<std::array<double, kNumNotes>, kNumNotes> gram{}; // D^T D
    std::array<double, kNumNotes> correlation{};                 // D^T s
    std::array<std::array<std::pair<int, double>, kPartials>, kNumNotes> templates{};
    std::array<int, kNumNotes> templateSize{};

    for (int n = 0; n < kNumNotes; ++n)
    {
        double amplitude = 1.0;
        for (int h = 1; h <= kPartials; ++h, amplitude *= kPartialDecay)
        {
            const int bin = n + (int)std::lround(12.0 * std::log2((double)h));
            if (bin < kNumNotes)
                templates[(size_t)n][(size_t)templateSize[(size_t)n]++] = {bin, amplitude};
        }
    }

    for (int i = 0; i < kNumNotes; ++i)
    {
        for (int p = 0; p < templateSize[(size_t)i]; ++p)
            correlation[(size_t)i] +=
                templates[(size_t)i][(size_t)p].second * notes[(size_t)templates[(size_t)i][(size_t)p].first];

        for (int j = 0; j < kNumNotes; ++j)
        {
            double product = 0.0;
            for (int p = 0; p < templateSize[(size_t)i]; ++p)
                for (int q = 0; q < templateSize[(size_t)j]; ++q)
                    if (templates[(size_t)i][(size_t)p].first == templates[(size_t)j][(size_t)q].first)
                        product +=
                            templates[(size_t)i][(size_t)p].second * templates[(size_t)j][(size_t)q].second;
            gram[(size_t)i][(size_t)j] = product;
        }
    }

    // Coordinate descent keeps every activation non-negative and converges quickly at this size.
    std::array<double, kNumNotes> activation{};
    std::array<double, kNumNotes> gramTimesActivation{};
    for (int sweep = 0; sweep < kSweeps; ++sweep)
    {
        for (int j = 0; j < kNumNotes; ++j)
        {
            const double diagonal = gram[(size_t)j][(size_t)j];
            if (!(diagonal > 0.0))
                continue;
            const double updated =
                std::max(0.0, activation[(size_t)j] +
                                  (correlation[(size_t)j] - gramTimesActivation[(size_t)j]) / diagonal);
            const double change = updated - activation[(size_t)j];
            if (change == 0.0)
                continue;
            activation[(size_t)j] = updated;
            for (int i = 0; i < kNumNotes; ++i)
                gramTimesActivation[(size_t)i] += gram[(size_t)i][(size_t)j] * change;
        }
    }
    return activation;
}

KeyDetector::Result KeyDetector::detect() const
{
    Result result;

    if (numFrames < kMinFramesForKey)
        return result;

    const auto notes = noteSpectrum(estimateTuningSemitones());
    const auto activation = separatePartials(notes);

    // The bass line and the harmony above it are judged apart: the bass states the tonic, the
    // chords and melody the mode. The bass is the octave from the lowest clearly present note up,
    // wherever the music puts it.
    double strongest = 0.0;
    for (const double a : activation)
        strongest = std::max(strongest, a);
    int lowestPresent = 0;
    while (lowestPresent < kNumNotes - 1 && activation[(size_t)lowestPresent] < kBassPresence * strongest)
        ++lowestPresent;
    const int bassUpTo = lowestPresent + kBassSpanSemitones;
    const int trebleFrom = bassUpTo + kBassFadeSemitones;

    std::array<double, 12> bass{}, treble{};
    double sum = 0.0;
    for (int n = 0; n < kNumNotes; ++n)
    {
        const int note = kLowestNote + n;
        const double bassShare = juce::jlimit(0.0, 1.0, (double)(trebleFrom - n) / (trebleFrom - bassUpTo));
        // A bass note has upper partials; a kick drum's tail is a bare sine at one pitch on every
        // beat, and would otherwise pass for a bass line that never leaves that note.
        const double partials = (n + 12 < kNumNotes ? notes[(size_t)n + 12] : 0.0) +
                                (n + 19 < kNumNotes ? notes[(size_t)n + 19] : 0.0);
        const double harmonicity =
            notes[(size_t)n] > 0.0 ? std::min(1.0, partials / (kMinPartialShare * notes[(size_t)n])) : 0.0;
        bass[(size_t)wrapPitchClass(note)] += bassShare * harmonicity * activation[(size_t)n];
        treble[(size_t)wrapPitchClass(note)] += (1.0 - bassShare) * activation[(size_t)n];
        sum += activation[(size_t)n];
    }

    if (!(sum > 0.0))
        return result;

    // Strictly greater wins: ties go to the lower tonic, and to major over minor.
    double best = -2.0;
    MusicalKey key;

    const auto score = [&](int tonic, const std::array<double, 12>& profile)
    {
        return (profileCorrelation(treble, tonic, profile) +
                kBassWeight * profileCorrelation(bass, tonic, profile)) /
               (1.0 + kBassWeight);
    };

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        const double major = score(tonic, majorProfile);
        if (major > best)
        {
            best = major;
            key = {tonic, false};
        }

        const double minor = score(tonic, minorProfile);
        if (minor > best)
        {
            best = minor;
            key = {tonic, true};
        }
    }

    result.confidence = best;
    result.key = best < kMinCorrelationForKey ? MusicalKey{} : key;
    return result;
}

KeyDetector::ChromaFrames KeyDetector::getChromaFrames() const
{
    ChromaFrames result;
    if (!active)
        return result;

    // Each decimated sample stands for the input sample at the middle of the filter's taps.
    const double filterDelaySamples = filterTaps.empty() ? 0.0 : 0.5 * ((double)filterTaps.size() - 1.0);
    result.hopSeconds = kSpectrumHop * decimation / sampleRate;
    result.firstCentreSeconds = (0.5 * kSpectrumSize * decimation - filterDelaySamples) / sampleRate;

    const double tuning = estimateTuningSemitones();
    std::array<int, 12 * kFrameBinsPerSemitone> pitchClassOfBin{};
    for (int i = 0; i < (int)pitchClassOfBin.size(); ++i)
        pitchClassOfBin[(size_t)i] =
            wrapPitchClass((int)std::lround((double)i / kFrameBinsPerSemitone - tuning));

    result.frames.reserve(frameChroma.size());
    for (const auto& fine : frameChroma)
    {
        std::array<float, 12> folded{};
        for (size_t i = 0; i < fine.size(); ++i)
            folded[(size_t)pitchClassOfBin[i]] += fine[i];
        result.frames.push_back(folded);
    }
    return result;
}

double KeyDetector::profileCorrelation(const std::array<double, 12>& values, int tonic,
                                       const std::array<double, 12>& profile) noexcept
{
    double profileMean = 0.0, valueMean = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        profileMean += profile[i];
        valueMean += values[(size_t)wrapPitchClass(tonic + (int)i)];
    }
    profileMean /= 12.0;
    valueMean /= 12.0;

    double products = 0.0, profileSquares = 0.0, valueSquares = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        const double dp = profile[i] - profileMean;
        const double dc = values[(size_t)wrapPitchClass(tonic + (int)i)] - valueMean;
        products += dp * dc;
        profileSquares += dp * dp;
        valueSquares += dc * dc;
    }

    const double norm = std::sqrt(profileSquares * valueSquares);
    return norm > 1e-12 ? products / norm : 0.0;
}

} // namespace mv
