/*
 * Stretches time without changing pitch by overlap-adding Hann-windowed grains read from the
 * source by Catmull-Rom interpolation at planStepFrames source frames per output sample. Before
 * each grain but the first, a search near the planned read position picks the offset whose
 * waveform best continues the previous grain, by normalised cross-correlation on a mono mix of
 * every searchStride-th frame: first on a low-passed, decimated copy, then at full search
 * resolution around the best coarse peaks, with a distance penalty. planNextHop splits this into
 * work units that doWork spreads over calls and startNextHop finishes before mixing the hop into
 * output for take.
 */
#include "engine/KeyLockStretcher.h"

#include "engine/CatmullRom.h"

#include <cmath>

namespace mv
{

namespace
{
// Read positions are kept within this many frames of 0, far beyond any track, so that every
// frame index derived from them fits an int.
constexpr double kPositionLimitFrames = 1 << 30;
// Caps the gap between the planned and continuation positions before it becomes search offsets.
constexpr double kOffsetLimitFrames = 1 << 20;

// Below this energy (a reference of RMS around -120 dBFS) there is nothing to align to.
constexpr double kSilentEnergyPerFrame = 1e-12;

// Sum of a[i] * b[i]; independent partial sums let the compiler keep several products in flight.
float dot(const float* a, const float* b, int count) noexcept
{
    float s[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            s[k] += a[i + k] * b[i + k];
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

float normalisedScore(double cross, double energyA, double energyB) noexcept
{
    const double energy = energyA * energyB;
    // Cosine similarity of the two runs, from -1 (inverted) to 1 (same shape at any level); if
    // either run is silent the score is 0.
    return energy > 0.0 ? (float)(cross / std::sqrt(energy)) : 0.0f;
}
} // namespace

int KeyLockStretcher::rateFactor(double rateHz) noexcept
{
    if (!std::isfinite(rateHz) || rateHz <= kBaseRateHz)
        return 1;
    // How many times kBaseRateHz the rate is, rounded up and capped: 2 times base gives 2, 2.1
    // times base gives 3. Rates at or below base, and non-finite rates, give 1.
    return juce::jlimit(1, kMaxRateFactor, (int)std::ceil(juce::jmin(rateHz, kMaxRateHz) / kBaseRateHz));
}

void KeyLockStretcher::prepare(int channels, double deviceRateHz)
{
    numChannels = juce::jmax(channels, 1);
    // Scaling the hop by the rate factor keeps a hop close to the same duration at higher device
    // rates.
    hopSamples = rateFactor(deviceRateHz) * kBaseHopSamples;
    const int grainSamples = getGrainSamples();
    accum.setSize(numChannels, hopSamples);
    accum.clear();
    output.setSize(numChannels, hopSamples);
    output.clear();
    grain.setSize(numChannels, grainSamples);
    grain.clear();

    // A periodic Hann window, 0.5 - 0.5 cos(2 pi i / N): zero at i = 0 and 1 at i = N/2.
    window.resize((size_t)grainSamples);
    for (int i = 0; i < grainSamples; ++i)
        window[(size_t)i] =
            (float)(0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * i / (double)grainSamples));

    // Sized for the largest geometry planNextHop can produce (overlap capped at kMaxOverlapFrames,
    // offset span at twice the search radius), with kDecimation frames of margin each side, so
    // planning never allocates.
    const int maxCorrelation = kCorrelationPastFrames + kMaxOverlapFrames;
    const int maxRegion = 2 * kSearchRadiusFrames + maxCorrelation;
    referenceMono.assign((size_t)(maxCorrelation + 2 * kDecimation), 0.0f);
    regionMono.assign((size_t)(maxRegion + 2 * kDecimation), 0.0f);
    // Prefix sums of squared region samples: element k + 1 holds the energy of the first k + 1
    // frames, so any window's energy is one subtraction; element 0 stays at the zero set here.
    regionEnergy.assign((size_t)(maxRegion + 1), 0.0);
    referenceDecimated.assign((size_t)(maxCorrelation / kDecimation + 1), 0.0f);
    regionDecimated.assign((size_t)(maxRegion / kDecimation + 1), 0.0f);
    decimatedEnergy.assign((size_t)(maxRegion / kDecimation + 2), 0.0);
    coarseScores.assign((size_t)(2 * kSearchRadiusFrames / kDecimation + 2), 0.0f);

    available = 0;
    readIndex = 0;
    expectedReadPos = 0.0;
    // With firstBlock set, the next plan skips the search: there is no previous grain to continue.
    firstBlock = true;
    planned = false;
}

void KeyLockStretcher::setSourceRate(double sourceRateHz) noexcept
{
    const int stride = rateFactor(sourceRateHz);
    if (stride != searchStride)
        planned = false; // its geometry was made for the old stride
    searchStride = stride;
}

void KeyLockStretcher::restart(Lead lead) noexcept
{
    if (lead == Lead::silence)
    {
        // The old tail is dropped, so the next hop fades in from silence.
        accum.clear();
    }
    else if (lead == Lead::ownOutput && available > 0)
    {
        // What the listener would have heard next is the rest of the current hop followed by the
        // previous grain's tail. It is full level up to the end of the hop, so it gets its own
        // fade; without unread samples the tail already fades out by its window.
        const int unread = available;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* tail = accum.getWritePointer(c);
            const auto* rest = output.getReadPointer(c, readIndex);
            // Shift the saved tail right by the unread count, put the unread output in front, then
            // fade the whole hop with the window's falling part. With hop 4 and 1 unread, tail
            // [t0, t1, t2, t3] becomes [rest0, t0, t1, t2].
            for (int j = hopSamples - 1; j >= unread; --j)
                tail[j] = tail[j - unread];
            for (int j = 0; j < unread; ++j)
                tail[j] = rest[j];
            for (int j = 0; j < hopSamples; ++j)
                tail[j] *= window[(size_t)(hopSamples + j)];
        }
    }

    // Whatever the lead, the next hop is planned afresh without a search.
    available = 0;
    readIndex = 0;
    expectedReadPos = 0.0;
    firstBlock = true;
    planned = false;
}

void KeyLockStretcher::primeTail(const juce::AudioBuffer<float>& source, double positionFrames,
                                 double stepFrames) noexcept
{
    const int numFrames = source.getNumSamples();
    const int numSourceChannels = source.getNumChannels();
    // Non-finite input reads frame 0 without moving, filling the tail with that frame, faded.
    if (!std::isfinite(positionFrames) || !std::isfinite(stepFrames))
        positionFrames = stepFrames = 0.0;
    positionFrames = juce::jlimit(-kPositionLimitFrames, kPositionLimitFrames, positionFrames);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* tail = accum.getWritePointer(c);
        // Without source channels the tail is silence; output channels beyond the source's repeat
        // its last channel.
        if (numSourceChannels == 0)
        {
            juce::FloatVectorOperations::clear(tail, hopSamples);
            continue;
        }
        const auto* src = source.getReadPointer(juce::jmin(c, numSourceChannels - 1));
        // The tail stands in for a previous grain's remainder, so the first hop crossfades from
        // the source at positionFrames instead of fading in from silence.
        for (int j = 0; j < hopSamples; ++j)
            tail[j] =
                splineAt(src, numFrames, positionFrames + j * stepFrames) * window[(size_t)(hopSamples + j)];
    }
}

KeyLockStretcher::SplinePoint KeyLockStretcher::splinePointAt(int numFrames, double t) noexcept
{
    // floor() by truncation, which is exact within the clamped range and much cheaper than
    // the library call in a loop over every grain sample.
    t = juce::jlimit(-kPositionLimitFrames, kPositionLimitFrames, t);
    int whole = (int)t;
    // Truncation rounds toward zero, so negatives need one step down: -2.3 truncates to -2,
    // becomes -3, fraction 0.7.
    if ((double)whole > t)
        --whole;

    const int last = numFrames - 1;
    // Indices are clamped into the source, so reads before the start or past the end repeat the
    // first or last frame.
    const int i = juce::jlimit(0, last, whole);
    return {juce::jmax(i - 1, 0), i, juce::jmin(i + 1, last), juce::jmin(i + 2, last), (float)(t - whole)};
}

float KeyLockStretcher::splineAt(const float* samples, int numFrames, double t) noexcept
{
    if (numFrames <= 0)
        return 0.0f;

    const auto p = splinePointAt(numFrames, t);
    return catmullRom(samples[p.before], samples[p.at], samples[p.after], samples[p.afterNext], p.fraction);
}

void KeyLockStretcher::process(const juce::AudioBuffer<float>& source, double readPositionFrames,
                               double stepFrames) noexcept
{
    // Plans and completes a hop in one call, for callers that do not spread the work.
    planNextHop(readPositionFrames, stepFrames);
    startNextHop(source);
}

//==============================================================================
void KeyLockStretcher::planNextHop(double readPositionFrames, double stepFrames) noexcept
{
    // A non-finite position continues where the last grain would have gone on, or at 0 before any
    // grain.
    if (!std::isfinite(readPositionFrames))
        readPositionFrames = firstBlock ? 0.0 : expectedReadPos;
    if (!std::isfinite(stepFrames))
        stepFrames = 1.0;

    planned = true;
    // Only a hop after an earlier one searches; the first grain is read at the planned position.
    planSearches = !firstBlock;
    planPositionFrames = juce::jlimit(-kPositionLimitFrames, kPositionLimitFrames, readPositionFrames);
    planStepFrames = juce::jlimit(kMinStepFrames, kMaxStepFrames, stepFrames);
    // Where the previous grain would go on if read further at its step; offsets are counted from
    // here in search frames.
    continuationPositionFrames = juce::jlimit(-kPositionLimitFrames, kPositionLimitFrames, expectedReadPos);
    grainPositionFrames = planPositionFrames;
    workUnitsDone = 0;

    // Offsets count from the continuation frame; the window is centred on the planned position.
    const int stride = searchStride;
    continuationFrame = (int)std::floor(continuationPositionFrames);
    const double fromContinuation = juce::jlimit(-kOffsetLimitFrames, kOffsetLimitFrames,
                                                 planPositionFrames - continuationPositionFrames) /
                                    stride;
    // The window spans kSearchRadiusFrames search frames either side of the planned position:
    // planned 10 frames after the continuation at stride 2 gives fromContinuation 5, so offsets
    // run from ceil(5 - radius) to floor(5 + radius).
    lowestOffset = (int)std::ceil(fromContinuation - kSearchRadiusFrames);
    highestOffset = (int)std::floor(fromContinuation + kSearchRadiusFrames);
    // Search frames the hop's grain advances through: hop samples times step, divided by the
    // stride and rounded up.
    overlapFrames = juce::jlimit(1, kMaxOverlapFrames, (int)std::ceil(hopSamples * planStepFrames / stride));
    correlationFrames = kCorrelationPastFrames + overlapFrames;
    // The reference is kCorrelationPastFrames search frames before the continuation frame plus the
    // overlap after it.
    referenceStart = continuationFrame - kCorrelationPastFrames * stride;
    // Offset o compares the reference with the region run starting o - lowestOffset search frames
    // into it, so the region spans every candidate plus one correlation length.
    regionStart = referenceStart + lowestOffset * stride;
    regionFrames = highestOffset - lowestOffset + correlationFrames;
    // Both runs plus kDecimation frames of margin on each side of each, for the decimation filter.
    monoFramesTotal = correlationFrames + regionFrames + 4 * kDecimation;
    coarseLength = correlationFrames / kDecimation;
    // Coarse candidates sit every kDecimation offsets; decimatedRegionPoints reaches the end of
    // the last candidate's correlation.
    coarseCount = (highestOffset - lowestOffset) / kDecimation + 1;
    decimatedRegionPoints = coarseCount - 1 + coarseLength;

    auto chunks = [](int count, int chunk) { return (count + chunk - 1) / chunk; };
    int units = 0;
    // Each stage gets a contiguous range of unit indices; without a search every stage before
    // grain gets zero units, so the first unit lands on grain.
    auto begin = [&](Stage s, int count)
    {
        stageBegin[(size_t)s] = units;
        units += planSearches ? count : 0;
    };
    begin(Stage::mono, chunks(monoFramesTotal, kMonoChunkFrames));
    begin(Stage::decimate, chunks(coarseLength + decimatedRegionPoints, kDecimateChunkPoints));
    begin(Stage::coarse, chunks(coarseCount, kCoarseChunkCandidates));
    begin(Stage::pick, 1);
    begin(Stage::fine, kMaxFineLags);
    begin(Stage::choose, 1);
    stageBegin[(size_t)Stage::grain] = units;
    units += getGrainSamples() / kGrainChunkSamples;
    stageBegin[(size_t)Stage::done] = units;
    workUnitsTotal = units;
}

int KeyLockStretcher::doWork(const juce::AudioBuffer<float>& source, int maxUnits) noexcept
{
    int done = 0;
    // Returns how many units ran, fewer than maxUnits once the plan is finished.
    while (done < maxUnits && getWorkUnitsLeft() > 0)
    {
        doOneUnit(source);
        ++done;
    }
    return done;
}

void KeyLockStretcher::startNextHop(const juce::AudioBuffer<float>& source) noexcept
{
    jassert(planned);
    // Without a plan, continue where the last grain would have gone on, at normal speed.
    if (!planned)
        planNextHop(expectedReadPos, 1.0);

    // Work doWork did not reach is done now, so the hop is complete before it is mixed.
    while (getWorkUnitsLeft() > 0)
        doOneUnit(source);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* acc = accum.getWritePointer(c);
        const auto* g = grain.getReadPointer(c);
        auto* out = output.getWritePointer(c);
        // Overlap-add: this hop is the saved tail plus the grain's first hopSamples, and the
        // grain's next hopSamples become the tail for the following hop.
        juce::FloatVectorOperations::add(out, acc, g, hopSamples);
        juce::FloatVectorOperations::copy(acc, g + hopSamples, hopSamples);
    }

    available = hopSamples;
    readIndex = 0;
    firstBlock = false;
    planned = false;
    // The next continuation point: this grain's start moved on by one hop at its step.
    expectedReadPos = grainPositionFrames + hopSamples * planStepFrames;
}

double KeyLockStretcher::findBestOffset(const juce::AudioBuffer<float>& source, double x) noexcept
{
    const bool wasFirst = firstBlock;
    // firstBlock is cleared only for planning, so the search runs even before any hop, and is then
    // restored.
    firstBlock = false;
    planNextHop(x, 1.0);
    firstBlock = wasFirst;
    // Runs every search stage but not the grain.
    while (workUnitsDone < stageBegin[(size_t)Stage::grain])
        doOneUnit(source);
    // The plan is dropped so the next hop plans again; output and accum are untouched.
    planned = false;
    return grainPositionFrames;
}

//==============================================================================
KeyLockStretcher::Stage KeyLockStretcher::stageOf(int unit) const noexcept
{
    int s = (int)Stage::grain;
    // Walks down from grain; a stage with zero units shares its begin index with the next one, and
    // the later stage wins. With no search every begin is 0, so unit 0 maps to grain.
    while (s > 0 && unit < stageBegin[(size_t)s])
        --s;
    return (Stage)s;
}

void KeyLockStretcher::doOneUnit(const juce::AudioBuffer<float>& source) noexcept
{
    const int unit = workUnitsDone++;
    // completedWorkUnits counts units actually run, while workUnitsDone may jump ahead in
    // skipToGrain.
    ++completedWorkUnits;
    const Stage s = stageOf(unit);
    const int index = unit - stageBegin[(size_t)s];

    switch (s)
    {
        case Stage::mono:
            if (source.getNumSamples() < kMinFramesForSearch * searchStride || source.getNumChannels() == 0)
                skipToGrain(); // too short to be worth aligning
            else
                monoUnit(source, index);
            break;
        case Stage::decimate:
            decimateUnit(index);
            break;
        case Stage::coarse:
            coarseUnit(index);
            break;
        case Stage::pick:
            pickCandidates();
            break;
        case Stage::fine:
            // The stage reserves kMaxFineLags units, but only the fineCount lags kept by
            // pickCandidates are scored; the other units do nothing.
            if (index < fineCount)
                fineUnit(index);
            break;
        case Stage::choose:
            chooseReadPosition();
            break;
        case Stage::grain:
            grainUnit(source, index);
            break;
        case Stage::done:
            break;
    }
}

void KeyLockStretcher::skipToGrain() noexcept
{
    grainPositionFrames = planPositionFrames;
    // Moves the counter to the grain stage, so the remaining search units never run and the grain
    // is read at the planned position.
    workUnitsDone = stageBegin[(size_t)Stage::grain];
}

void KeyLockStretcher::mixToMono(const juce::AudioBuffer<float>& source, int firstFrame, int stride,
                                 float* dest, int count) noexcept
{
    const int numFrames = source.getNumSamples();
    const float* left = source.getReadPointer(0);
    // A mono source uses its only channel for both sides.
    const float* right = source.getReadPointer(source.getNumChannels() > 1 ? 1 : 0);
    auto mono = [&](std::int64_t frame) { return 0.5f * (left[frame] + right[frame]); };
    // Frame indices are 64-bit, since firstFrame plus k times stride can leave the int range.
    auto frameOf = [&](int k) { return (std::int64_t)firstFrame + (std::int64_t)k * stride; };

    // Frames outside the source repeat its first or last frame. There is no low-pass at a
    // stride above 1: what folds down lies above half the search rate (22 kHz and more at the
    // common hi-res rates) and moves the correlation about as little as noise does.
    int k = 0;
    for (; k < count && frameOf(k) < 0; ++k)
        dest[k] = mono(0);
    // Number of k whose frame lies before the end, ceil((numFrames - firstFrame) / stride),
    // clamped to k ... count: numFrames 100, firstFrame 90 and stride 4 give 3, reading frames 90,
    // 94 and 98.
    const auto inside = (int)juce::jlimit<std::int64_t>(
        k, count, ((std::int64_t)numFrames - firstFrame + stride - 1) / stride);
    if (stride == 1)
    {
        // Contiguous, as at every rate up to kBaseRateHz: a loop of its own that vectorises.
        for (; k < inside; ++k)
            dest[k] = 0.5f * (left[firstFrame + k] + right[firstFrame + k]);
    }
    else
    {
        for (; k < inside; ++k)
            dest[k] = mono(frameOf(k));
    }
    for (; k < count; ++k)
        dest[k] = mono(numFrames - 1);
}

void KeyLockStretcher::monoUnit(const juce::AudioBuffer<float>& source, int index) noexcept
{
    // One run of search frames over the reference followed by the candidates' span, each with a
    // margin of kDecimation search frames either side.
    const int stride = searchStride;
    const int referenceTotal = correlationFrames + 2 * kDecimation;
    // Mono frames are numbered across both runs: the first referenceTotal go to referenceMono, the
    // rest to regionMono.
    const int first = index * kMonoChunkFrames;
    const int end = juce::jmin(first + kMonoChunkFrames, monoFramesTotal);

    if (first < referenceTotal)
    {
        const int to = juce::jmin(end, referenceTotal);
        // Element 0 of each run lies kDecimation search frames before its start, for the filter's
        // margin.
        mixToMono(source, referenceStart + (first - kDecimation) * stride, stride,
                  referenceMono.data() + first, to - first);
    }

    if (end > referenceTotal)
    {
        const int from = juce::jmax(first, referenceTotal) - referenceTotal;
        const int to = end - referenceTotal;
        mixToMono(source, regionStart + (from - kDecimation) * stride, stride, regionMono.data() + from,
                  to - from);

        // Prefix energy covers only the region's core frames, without margins; each entry builds
        // on the previous one, so chunks must run in order, as the unit counter makes them.
        for (int k = juce::jmax(from, kDecimation); k < juce::jmin(to, regionFrames + kDecimation); ++k)
        {
            const double m = regionMono[(size_t)k];
            regionEnergy[(size_t)(k - kDecimation + 1)] = regionEnergy[(size_t)(k - kDecimation)] + m * m;
        }
    }

    // Only the last chunk goes on to measure the reference energy.
    if (end < monoFramesTotal)
        return;

    const float* reference = referenceMono.data() + kDecimation;
    referenceEnergy = dot(reference, reference, correlationFrames);
    if (referenceEnergy < kSilentEnergyPerFrame * correlationFrames)
        skipToGrain(); // nothing to continue: read where the transport is
}

void KeyLockStretcher::decimateUnit(int index) noexcept
{
    // Triangular low-pass over 2 * kDecimation - 1 frames, which keeps what lies well below the
    // decimated Nyquist frequency and damps what would fold onto it.
    auto lowPass = [](const float* centre)
    {
        // Weights are kDecimation at the centre, falling by one each side; they sum to kDecimation
        // squared, hence the scale, so a constant input comes out unchanged.
        float sum = kDecimation * centre[0];
        for (int t = 1; t < kDecimation; ++t)
            sum += (float)(kDecimation - t) * (centre[-t] + centre[t]);
        return sum * (1.0f / (kDecimation * kDecimation));
    };

    const int first = index * kDecimateChunkPoints;
    const int end = juce::jmin(first + kDecimateChunkPoints, coarseLength + decimatedRegionPoints);
    for (int p = first; p < end; ++p)
    {
        // Points run first over the reference, then over the region; point p sits at mono frame p
        // * kDecimation past the margin.
        if (p < coarseLength)
        {
            referenceDecimated[(size_t)p] = lowPass(referenceMono.data() + kDecimation + p * kDecimation);
        }
        else
        {
            const int q = p - coarseLength;
            const float v = lowPass(regionMono.data() + kDecimation + q * kDecimation);
            regionDecimated[(size_t)q] = v;
            decimatedEnergy[(size_t)q + 1] = decimatedEnergy[(size_t)q] + (double)v * v;
        }
    }

    // The decimated reference energy is taken once every point is in.
    if (end == coarseLength + decimatedRegionPoints)
        decimatedReferenceEnergy = dot(referenceDecimated.data(), referenceDecimated.data(), coarseLength);
}

void KeyLockStretcher::coarseUnit(int index) noexcept
{
    const int first = index * kCoarseChunkCandidates;
    const int end = juce::jmin(first + kCoarseChunkCandidates, coarseCount);
    for (int c = first; c < end; ++c)
    {
        // Candidate c is offset lowestOffset + c * kDecimation; its window energy is one
        // subtraction of prefix sums.
        const double energy = decimatedEnergy[(size_t)(c + coarseLength)] - decimatedEnergy[(size_t)c];
        const float cross = dot(referenceDecimated.data(), regionDecimated.data() + c, coarseLength);
        coarseScores[(size_t)c] = normalisedScore(cross, decimatedReferenceEnergy, energy) -
                                  penalty(lowestOffset + c * kDecimation);
    }
}

float KeyLockStretcher::penalty(int offsetFrames) const noexcept
{
    // Distance of the candidate's read position from the plan in search radii: 0 at the plan and 1
    // at the window's edge, where the penalty reaches kDistancePenalty.
    const double distance = (continuationPositionFrames + offsetFrames * searchStride - planPositionFrames) /
                            (kSearchRadiusFrames * searchStride);
    return kDistancePenalty * (float)(distance * distance);
}

void KeyLockStretcher::addFineLag(int offsetFrames) noexcept
{
    // Lags outside the window, past capacity or already listed are ignored, so overlapping ranges
    // of neighbouring picks add each offset once.
    if (offsetFrames < lowestOffset || offsetFrames > highestOffset || fineCount >= kMaxFineLags)
        return;
    for (int i = 0; i < fineCount; ++i)
        if (fineOffsets[(size_t)i] == offsetFrames)
            return;
    fineOffsets[(size_t)fineCount++] = offsetFrames;
}

void KeyLockStretcher::pickCandidates() noexcept
{
    // The best few local maxima of the coarse scores.
    std::array<int, kCoarsePicks> picks{};
    int numPicks = 0;
    for (int c = 0; c < coarseCount; ++c)
    {
        const float score = coarseScores[(size_t)c];
        // A local maximum is not below its left neighbour and strictly above its right one, so on
        // a flat run only its last candidate counts.
        if ((c > 0 && coarseScores[(size_t)c - 1] > score) ||
            (c + 1 < coarseCount && coarseScores[(size_t)c + 1] >= score))
            continue;
        // Insertion into picks kept in falling score; once full, a new peak enters only if it
        // beats the weakest, which drops off.
        int at = numPicks < kCoarsePicks ? numPicks++ : kCoarsePicks;
        while (at > 0 && coarseScores[(size_t)picks[(size_t)at - 1]] < score)
        {
            if (at < kCoarsePicks)
                picks[(size_t)at] = picks[(size_t)at - 1];
            --at;
        }
        if (at < kCoarsePicks)
            picks[(size_t)at] = c;
    }

    fineCount = 0;
    for (int p = 0; p < numPicks; ++p)
    {
        const int centre = lowestOffset + picks[(size_t)p] * kDecimation;
        // Each pick expands to every full-resolution offset within kDecimation - 1 of it, reaching
        // toward its coarse neighbours.
        for (int o = centre - (kDecimation - 1); o <= centre + (kDecimation - 1); ++o)
            addFineLag(o);
    }
}

void KeyLockStretcher::fineUnit(int index) noexcept
{
    const int local = fineOffsets[(size_t)index] - lowestOffset;
    // The coarse stage's normalised score on undecimated frames; the penalty is applied when
    // choosing.
    const double energy = regionEnergy[(size_t)(local + correlationFrames)] - regionEnergy[(size_t)local];
    const float cross =
        dot(referenceMono.data() + kDecimation, regionMono.data() + kDecimation + local, correlationFrames);
    fineScores[(size_t)index] = normalisedScore(cross, referenceEnergy, energy);
}

void KeyLockStretcher::chooseReadPosition() noexcept
{
    int best = -1;
    float bestValue = 0.0f;
    for (int i = 0; i < fineCount; ++i)
    {
        const float value = fineScores[(size_t)i] - penalty(fineOffsets[(size_t)i]);
        // On equal values the lag listed first is kept.
        if (best < 0 || value > bestValue)
        {
            best = i;
            bestValue = value;
        }
    }
    if (best < 0)
    {
        // Without any scored lag the grain is read at the planned position.
        grainPositionFrames = planPositionFrames;
        return;
    }

    const int offset = fineOffsets[(size_t)best];
    double fraction = 0.0;
    if (offset != 0)
    {
        // A period rarely spans a whole number of frames: refine by a parabola through the
        // scores around the best offset when both neighbours were scored.
        float below = 0.0f, above = 0.0f;
        int found = 0;
        for (int i = 0; i < fineCount; ++i)
        {
            if (fineOffsets[(size_t)i] == offset - 1)
            {
                below = fineScores[(size_t)i];
                found |= 1;
            }
            else if (fineOffsets[(size_t)i] == offset + 1)
            {
                above = fineScores[(size_t)i];
                found |= 2;
            }
        }
        const double centre = fineScores[(size_t)best];
        const double curvature = below - 2.0 * centre + above;
        // The vertex of the parabola through the three raw scores, used only when it is a maximum:
        // scores 0.8, 1.0, 0.9 give curvature -0.3 and fraction 0.5 * -0.1 / -0.3 = 0.167 toward
        // the higher neighbour.
        if (found == 3 && curvature < 0.0)
            fraction = juce::jlimit(-0.5, 0.5, 0.5 * (below - above) / curvature);
    }
    // Offset and fraction are in search frames, scaled by the stride back to source frames.
    grainPositionFrames = continuationPositionFrames + offset * searchStride + fraction * searchStride;
}

void KeyLockStretcher::grainUnit(const juce::AudioBuffer<float>& source, int index) noexcept
{
    const int numFrames = source.getNumSamples();
    const int numSourceChannels = source.getNumChannels();
    const int first = index * kGrainChunkSamples;

    // Without source audio this chunk of the grain is silence.
    if (numFrames <= 0 || numSourceChannels == 0)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear(grain.getWritePointer(c, first), kGrainChunkSamples);
        return;
    }

    // Spline points are computed once per sample and shared by every channel.
    for (int j = 0; j < kGrainChunkSamples; ++j)
        grainPoints[(size_t)j] = splinePointAt(numFrames, grainPositionFrames + (first + j) * planStepFrames);

    const float* w = window.data() + first;
    for (int c = 0; c < numChannels; ++c)
    {
        // Output channels beyond the source's repeat its last channel.
        const float* s = source.getReadPointer(juce::jmin(c, numSourceChannels - 1));
        float* g = grain.getWritePointer(c, first);
        for (int j = 0; j < kGrainChunkSamples; ++j)
        {
            const auto& p = grainPoints[(size_t)j];
            g[j] = catmullRom(s[p.before], s[p.at], s[p.after], s[p.afterNext], p.fraction) * w[j];
        }
    }
}

void KeyLockStretcher::take(juce::AudioBuffer<float>& dest, int destStart, int count) noexcept
{
    // Copies from the current hop at readIndex; destination channels beyond numChannels take the
    // last one. available reaches 0 once the whole hop is taken.
    for (int c = 0; c < dest.getNumChannels(); ++c)
        juce::FloatVectorOperations::copy(dest.getWritePointer(c, destStart),
                                          output.getReadPointer(juce::jmin(c, numChannels - 1), readIndex),
                                          count);
    readIndex += count;
    available -= count;
}

} // namespace mv
