#include "analysis/TrackAnalyser.h"

#include "analysis/AnalysisSampleRate.h"
#include "analysis/SequentialReader.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr double kTempoMinBpm = 80.0;
constexpr double kTempoMaxBpm = 185.0;
constexpr int kTempoHopSize = 256;

constexpr float kLowBandHz = 200.0f;
constexpr float kMidBandHz = 800.0f;
constexpr float kMidBandQ = 0.6f;
constexpr float kHighBandHz = 3000.0f;

constexpr int kBeatsPerBar = 4;
constexpr int kMinBeatsForDownbeat = 8;
constexpr int kMinColumnsForDownbeat = 8;
constexpr double kRmsJumpWeight = 1.5;

// Bar placement: onsets are looked for this close to a grid position, and chords are compared
// over this many beats on either side of it.
constexpr double kOnsetWindowSeconds = 0.015;
constexpr double kChordWindowBeats = 2.0;
constexpr double kChordChangeWeight = 2.0;
constexpr int kHalfBeatsPerBar = 2 * kBeatsPerBar;

// How often the last phase asks whether to go on (and so shows that it is alive): every this many
// overview columns or bar positions, each a fraction of a millisecond's work.
constexpr int kColumnsBetweenProgressChecks = 1 << 16;
constexpr int kPositionsBetweenProgressChecks = 1 << 12;

double contrast(double a, double b) noexcept
{
    return a + b > 0.0 ? (a - b) / (a + b) : 0.0;
}

// Float files can hold anything. NaN and infinities count as silence, and finite values are
// held within +24 dBFS: enough headroom for any real master, while sums of squares of samples
// near 3e38 would overflow to infinity and a +60 dBFS file would measure a loudness no cache
// entry can hold.
constexpr float kMaxAnalysedMagnitude = 16.0f;

inline float saneSample(float sample) noexcept
{
    return std::isfinite(sample) ? juce::jlimit(-kMaxAnalysedMagnitude, kMaxAnalysedMagnitude, sample) : 0.0f;
}

juce::int64 columnsFor(juce::int64 numSamples) noexcept
{
    return (juce::jlimit((juce::int64)0, TrackAnalyser::kMaxSamples, numSamples) +
            TrackAnalyser::kSamplesPerColumn - 1) /
           TrackAnalyser::kSamplesPerColumn;
}
} // namespace

TrackAnalyser::TrackAnalyser(TrackBuffer& trackToFill, juce::int64 numSamples, double sampleRateHz)
    : track(trackToFill), sampleRate(sampleRateHz),
      tempoDetector(sampleRateHz, TempoDetector::Settings{kTempoMinBpm, kTempoMaxBpm, kTempoHopSize}),
      keyDetector(sampleRateHz), loudnessMeter(sampleRateHz)
{
    jassert(numSamples >= 1 && numSamples <= kMaxSamples);
    jassert(isAnalysableSampleRate(sampleRateHz));

    numColumns = (int)columnsFor(numSamples);

    track.samplesPerColumn = samplesPerColumn;
    track.peaks.assign((size_t)numColumns, 0.0f);
    for (int b = 0; b < TrackBuffer::kNumBands; ++b)
    {
        track.bandPeaks[(size_t)b].assign((size_t)numColumns, 0.0f);
        track.bandRms[(size_t)b].assign((size_t)numColumns, 0.0f);
    }

    active = numColumns > 0 && isAnalysableSampleRate(sampleRateHz);
    if (!active)
        return;

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    lowFilter.coefficients = Coefficients::makeLowPass(sampleRateHz, kLowBandHz);
    midFilter.coefficients =
        new Coefficients(ArrayCoefficients::makeBandPass(sampleRateHz, kMidBandHz, kMidBandQ));
    highFilter.coefficients = Coefficients::makeHighPass(sampleRateHz, kHighBandHz);
    lowFilter.reset();
    midFilter.reset();
    highFilter.reset();
    bandSections[lowBand].setCoefficients(*lowFilter.coefficients);
    bandSections[midBand].setCoefficients(*midFilter.coefficients);
    bandSections[highBand].setCoefficients(*highFilter.coefficients);

    chunk.setSize(kNumChunkChannels, kChunkFrames);
}

void TrackAnalyser::reserve(juce::int64 numSamples)
{
    const auto columns = (size_t)columnsFor(numSamples);

    track.peaks.reserve(columns);
    for (int b = 0; b < TrackBuffer::kNumBands; ++b)
    {
        track.bandPeaks[(size_t)b].reserve(columns);
        track.bandRms[(size_t)b].reserve(columns);
    }
}

void TrackAnalyser::setLength(juce::int64 numSamples)
{
    numColumns = (int)std::max((juce::int64)1, columnsFor(numSamples));

    track.peaks.resize((size_t)numColumns, 0.0f);
    for (int b = 0; b < TrackBuffer::kNumBands; ++b)
    {
        track.bandPeaks[(size_t)b].resize((size_t)numColumns, 0.0f);
        track.bandRms[(size_t)b].resize((size_t)numColumns, 0.0f);
    }
}

void TrackAnalyser::processSample(float left, float right) noexcept
{
    if (!active)
        return;

    left = saneSample(left);
    right = saneSample(right);

    const auto column = (size_t)std::min(sampleIndex / kSamplesPerColumn, (juce::int64)numColumns - 1);
    const float mono = (left + right) * 0.5f;

    auto& peak = track.peaks[column];
    peak = std::max(peak, std::abs(mono));

    const float bands[TrackBuffer::kNumBands] = {bandSections[lowBand].processSample(mono),
                                                 bandSections[midBand].processSample(mono),
                                                 bandSections[highBand].processSample(mono)};

    for (size_t b = 0; b < (size_t)TrackBuffer::kNumBands; ++b)
    {
        auto& bandPeak = track.bandPeaks[b][column];
        bandPeak = std::max(bandPeak, std::abs(bands[b]));
        track.bandRms[b][column] += bands[b] * bands[b]; // sums of squares until finish()
    }

    tempoDetector.processSample(mono);
    keyDetector.pushSample(mono);
    loudnessMeter.processSample(left, right);

    ++sampleIndex;
}

void TrackAnalyser::processBlock(const float* left, const float* right, int numFrames) noexcept
{
    if (!active)
        return;

    // Decaying filter tails would otherwise turn denormal and crawl through silent passages.
    const juce::ScopedNoDenormals noDenormals;

    // The band filters run over a chunk at a time, all three in one loop so that their chains
    // overlap, with the framework's arithmetic and its clean-up of the state after each block;
    // the rest goes sample by sample in the same order as processSample.
    for (int start = 0; start < numFrames; start += kChunkFrames)
    {
        const int n = std::min(kChunkFrames, numFrames - start);
        float* saneLeft = chunk.getWritePointer(kSaneLeft);
        float* saneRight = chunk.getWritePointer(kSaneRight);
        float* mono = chunk.getWritePointer(kMono);

        for (int i = 0; i < n; ++i)
        {
            saneLeft[i] = saneSample(left[start + i]);
            saneRight[i] = saneSample(right[start + i]);
            mono[i] = (saneLeft[i] + saneRight[i]) * 0.5f;
        }

        {
            float* low = chunk.getWritePointer(kFirstBand + lowBand);
            float* mid = chunk.getWritePointer(kFirstBand + midBand);
            float* high = chunk.getWritePointer(kFirstBand + highBand);
            auto lowSection = bandSections[lowBand], midSection = bandSections[midBand],
                 highSection = bandSections[highBand];
            for (int i = 0; i < n; ++i)
            {
                low[i] = lowSection.processSample(mono[i]);
                mid[i] = midSection.processSample(mono[i]);
                high[i] = highSection.processSample(mono[i]);
            }
            bandSections = {lowSection, midSection, highSection};
            for (auto& section : bandSections)
                section.snapToZero();
        }

        const float* bandOutputs[TrackBuffer::kNumBands] = {chunk.getReadPointer(kFirstBand),
                                                            chunk.getReadPointer(kFirstBand + 1),
                                                            chunk.getReadPointer(kFirstBand + 2)};

        auto tempoFeed = tempoDetector.beginFeed();
        for (int i = 0; i < n; ++i)
        {
            const auto column =
                (size_t)std::min(sampleIndex / kSamplesPerColumn, (juce::int64)numColumns - 1);

            auto& peak = track.peaks[column];
            peak = std::max(peak, std::abs(mono[i]));

            for (size_t b = 0; b < (size_t)TrackBuffer::kNumBands; ++b)
            {
                const float y = bandOutputs[b][i];
                auto& bandPeak = track.bandPeaks[b][column];
                bandPeak = std::max(bandPeak, std::abs(y));
                track.bandRms[b][column] += y * y; // sums of squares until finish()
            }

            if (tempoFeed.push(mono[i]))
                tempoDetector.appendFrame(tempoFeed.takeHopEnergies());
            keyDetector.pushSample(mono[i]);
            ++sampleIndex;
        }
        tempoDetector.endFeed(tempoFeed);

        loudnessMeter.processBlock(saneLeft, saneRight, n);
    }
}

bool TrackAnalyser::finish(juce::int64 numSamples, const std::function<bool()>& shouldStop)
{
    if (!active)
        return true;

    for (int i = 0; i < numColumns; ++i)
    {
        if (i % kColumnsBetweenProgressChecks == 0 && stopRequested(shouldStop))
            return false;

        // The last column of a track whose length is not a multiple of 64 averages over its real length.
        const juce::int64 remaining = numSamples - (juce::int64)kSamplesPerColumn * i;
        const float divisor =
            remaining < 1 ? 1.0f : (float)std::min((juce::int64)kSamplesPerColumn, remaining);

        for (auto& rms : track.bandRms)
            rms[(size_t)i] = std::sqrt(rms[(size_t)i] * (1.0f / divisor));
    }

    const auto tempo = tempoDetector.estimate(shouldStop);
    if (stopRequested(shouldStop))
        return false;

    track.bpm = tempo.bpm;
    track.gridOffset = tempo.gridOffset;

    // The offset points at the first beat that starts a bar, up to four beats in.
    if (tempo.bpm > 0.0)
        track.gridOffset = placeBarStart(tempo, numSamples, shouldStop);

    if (stopRequested(shouldStop))
        return false;

    const auto key = keyDetector.detect().key;
    track.keyPitch = key.pitch;
    track.keyMinor = key.minor;

    track.loudness = loudnessMeter.getIntegratedLoudness();
    return true;
}

double TrackAnalyser::placeBarStart(const TempoDetector::Result& tempo, juce::int64 numSamples,
                                    const std::function<bool()>& shouldStop) const
{
    const double beatOffsetSeconds = tempo.gridOffset;
    const double beatSeconds = 60.0 / tempo.bpm;
    const double trackSeconds = (double)numSamples / sampleRate;
    const double beatsInTrack = (trackSeconds - beatOffsetSeconds) / beatSeconds;
    if (!(beatsInTrack >= kMinBeatsForDownbeat))
        return beatOffsetSeconds;

    // Every beat of the detector's grid and the off-beat onsets after each (half a beat later when
    // the eighths are straight, later under a shuffle): if the detector's beats were the off-beats,
    // the real beats are those onsets.
    const auto numPositions = (int)std::min(2.0 * beatsInTrack, (double)std::numeric_limits<int>::max() / 2);
    const auto positionSeconds = [&](int i)
    { return beatOffsetSeconds + (i / 2) * beatSeconds + (i % 2) * tempo.offbeatDelaySeconds; };

    const auto& low = tempoDetector.getLowOnsets();
    const double framesPerSecond = tempoDetector.getFramesPerSecond();
    const auto onsetNear = [&](const std::vector<float>& onsets, double seconds)
    {
        const auto first = (int)std::floor((seconds - kOnsetWindowSeconds) * framesPerSecond + 0.5);
        const auto last = (int)std::ceil((seconds + kOnsetWindowSeconds) * framesPerSecond + 0.5);
        float peak = 0.0f;
        for (int i = std::max(0, first); i <= last && i < (int)onsets.size(); ++i)
            peak = std::max(peak, onsets[(size_t)i]);
        return (double)peak;
    };

    const auto chroma = keyDetector.getChromaFrames();
    const auto meanChroma = [&](double fromSeconds, double toSeconds)
    {
        std::array<double, 12> sum{};
        if (!(chroma.hopSeconds > 0.0))
            return sum;
        const auto first =
            std::max(0, (int)std::ceil((fromSeconds - chroma.firstCentreSeconds) / chroma.hopSeconds));
        const auto last =
            std::min((int)chroma.frames.size() - 1,
                     (int)std::floor((toSeconds - chroma.firstCentreSeconds) / chroma.hopSeconds));
        for (int i = first; i <= last; ++i)
            for (size_t c = 0; c < 12; ++c)
                sum[c] += chroma.frames[(size_t)i][c];
        return sum;
    };
    const auto chordChange = [&](double seconds)
    {
        const double span = kChordWindowBeats * beatSeconds;
        const auto before = meanChroma(seconds - span, seconds);
        const auto after = meanChroma(seconds, seconds + span);
        double dot = 0.0, a = 0.0, b = 0.0;
        for (size_t c = 0; c < 12; ++c)
        {
            dot += before[c] * after[c];
            a += before[c] * before[c];
            b += after[c] * after[c];
        }
        return a > 0.0 && b > 0.0 ? 1.0 - dot / std::sqrt(a * b) : 0.0;
    };

    // Per position in the bar (eight half beats), how much kick and bass start there and how much
    // the harmony changes there, against all positions.
    double kick[kHalfBeatsPerBar] = {}, change[kHalfBeatsPerBar] = {};
    double kickAll = 0.0, changeAll = 0.0;
    for (int i = 0; i < numPositions; ++i)
    {
        // Giving up leaves the detector's offset, which the caller then throws away.
        if (i % kPositionsBetweenProgressChecks == 0 && stopRequested(shouldStop))
            return beatOffsetSeconds;

        const double t = positionSeconds(i);
        const double k = onsetNear(low, t);
        const double c = chordChange(t);
        kick[i % kHalfBeatsPerBar] += k;
        change[i % kHalfBeatsPerBar] += c;
        kickAll += k;
        changeAll += c;
    }

    int best = 0;
    double bestScore = -1e300;
    for (int p = 0; p < kHalfBeatsPerBar; ++p)
    {
        // The kick is compared relative to the track's own onsets; the chord change absolutely
        // (a distance between chromas), so that a track without harmony has no say in it.
        const double positionsHere = (double)numPositions / kHalfBeatsPerBar;
        const double score = contrast(kick[p] * kHalfBeatsPerBar, kickAll) +
                             kChordChangeWeight * (change[p] / positionsHere - changeAll / numPositions);
        if (score > bestScore)
        {
            bestScore = score;
            best = p;
        }
    }

    double barStart = positionSeconds(best);
    if (barStart >= kBeatsPerBar * beatSeconds)
        barStart -= kBeatsPerBar * beatSeconds;
    return barStart;
}

TrackAnalyser::StreamOutcome TrackAnalyser::analyseStream(juce::AudioFormatReader& reader, TrackBuffer& track,
                                                          const std::function<bool()>& shouldStop)
{
    SequentialReader source(reader);
    const double sampleRateHz = reader.sampleRate;
    const auto maxFrames = std::min(source.getMaxFrames(), kMaxSamples);

    // A usable source has a plausible rate, and every plausible rate can be analysed.
    if (!source.isUsable())
        return StreamOutcome::failed;

    juce::AudioBuffer<float> block(2, kReadBlockFrames);
    juce::int64 position = 0;

    // The first block is read before the buffer is touched, so a source without audio leaves it as it was.
    int numFrames = source.read(block.getWritePointer(0), block.getWritePointer(1), kReadBlockFrames);
    if (numFrames <= 0)
        return StreamOutcome::failed;

    track.sampleRate = sampleRateHz;
    TrackAnalyser analyser(track, numFrames, sampleRateHz);
    analyser.reserve(source.getCapacityHint());

    while (numFrames > 0)
    {
        if (position + numFrames > maxFrames)
            return StreamOutcome::failed;

        analyser.setLength(position + numFrames);
        analyser.processBlock(block.getReadPointer(0), block.getReadPointer(1), numFrames);
        position += numFrames;

        if (shouldStop && shouldStop())
            return StreamOutcome::stopped;

        numFrames = source.read(block.getWritePointer(0), block.getWritePointer(1), kReadBlockFrames);
    }

    if (numFrames < 0)
        return StreamOutcome::failed;

    track.lengthInSamples = position;
    if (!analyser.finish(position, shouldStop))
        return StreamOutcome::stopped;

    return StreamOutcome::analysed;
}

bool TrackAnalyser::analyseReader(juce::AudioFormatReader& reader, TrackBuffer& track,
                                  const std::function<bool()>& shouldStop)
{
    return analyseStream(reader, track, shouldStop) == StreamOutcome::analysed;
}

//==============================================================================
// The track buffer's own analysis entry points live with the analyser they drive.

bool TrackBuffer::analyse(const std::function<bool()>& shouldStop)
{
    const int numSamples = audio.getNumSamples();

    if (numSamples <= 0 || audio.getNumChannels() < 1 || !isAnalysableSampleRate(sampleRate))
        return true;

    lengthInSamples = numSamples;

    TrackAnalyser analyser(*this, numSamples, sampleRate);
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(audio.getNumChannels() > 1 ? 1 : 0);

    // Fed in the streaming path's block size, which is also where a stop request is heard.
    for (int position = 0; position < numSamples; position += TrackAnalyser::kReadBlockFrames)
    {
        if (shouldStop && shouldStop())
            return false;

        const int numFrames = std::min(numSamples - position, TrackAnalyser::kReadBlockFrames);
        analyser.processBlock(left + position, right + position, numFrames);
    }

    return analyser.finish(numSamples, shouldStop);
}

int TrackBuffer::findDownbeat(double tempoBpm, double gridOffsetSeconds, juce::int64 numSamples) const
{
    const auto& lowPeaks = bandPeaks[TrackAnalyser::lowBand];
    const auto& lowRms = bandRms[TrackAnalyser::lowBand];

    if (!(tempoBpm > 0.0) || !(sampleRate > 0.0) || lowPeaks.empty())
        return 0;

    const double secondsPerColumn = samplesPerColumn / sampleRate;
    if (!(secondsPerColumn > 0.0))
        return 0;

    const double beatSeconds = 60.0 / tempoBpm;
    const double beatsInTrack = ((double)numSamples / sampleRate - gridOffsetSeconds) / beatSeconds;
    const auto numColumnsHere = (int)std::min(lowPeaks.size(), lowRms.size());

    if (!(beatsInTrack >= kMinBeatsForDownbeat) || numColumnsHere < kMinColumnsForDownbeat)
        return 0;

    const int numBeats = (int)std::min(beatsInTrack, (double)std::numeric_limits<int>::max());

    const auto columnAt = [&](double seconds)
    {
        const double column = std::floor(seconds / secondsPerColumn);
        return (int)juce::jlimit(0.0, (double)(numColumnsHere - 1), column);
    };

    // Per beat: the sharpest low-band peak in its first quarter and its mean low-band RMS.
    std::vector<float> attack((size_t)numBeats, 0.0f), level((size_t)numBeats, 0.0f);
    for (int h = 0; h < numBeats; ++h)
    {
        const double t = gridOffsetSeconds + h * beatSeconds;

        float largest = 0.0f;
        for (int c = columnAt(t), end = columnAt(t + beatSeconds / 4.0); c <= end; ++c)
            largest = std::max(largest, lowPeaks[(size_t)c]);
        attack[(size_t)h] = largest;

        double sum = 0.0;
        int count = 0;
        for (int c = columnAt(t), end = columnAt(t + beatSeconds); c <= end; ++c, ++count)
            sum += lowRms[(size_t)c];
        level[(size_t)h] = count > 0 ? (float)(sum / count) : 0.0f;
    }

    double score[kBeatsPerBar] = {};
    for (int h = 1; h < numBeats; ++h)
        score[h % kBeatsPerBar] +=
            kRmsJumpWeight * std::abs(level[(size_t)h] - level[(size_t)h - 1]) + attack[(size_t)h];

    int best = 0;
    for (int i = 1; i < kBeatsPerBar; ++i)
        if (score[i] > score[best])
            best = i;

    return best;
}

} // namespace mv
