// The key-lock source step: reads the track through the time stretcher instead of varispeed.
//
// The transport moves per output sample, exactly as in varispeed, so the position, the cue and
// loop commands, the published status and the master clock all follow what is heard; the
// stretcher reads ahead by at most one hop. Every restart of the stretcher crossfades from what
// the listener heard just before (its own output, the varispeed read, or silence).
//
// Each hop is planned when the previous one starts, at the position the transport will have
// reached by then, and its work is spread over the blocks that play the previous hop. What is
// heard depends on the plan only, so it does not depend on the device's block size.

#include "engine/DeckPlayer.h"

namespace mv
{

void DeckPlayer::readKeyLock(juce::AudioBuffer<float>& out, int startSample) noexcept
{
    keyLockRan = true;
    const auto& audio = track->audio;

    if (audio.getNumChannels() < 1 || track->sampleRate <= 0.0)
    {
        lastHeard = HeardSource::silence;
        return;
    }

    const int n = out.getNumSamples();
    const int outChannels = out.getNumChannels();
    const double step = track->sampleRate / outputRate;
    float* const* dest = out.getArrayOfWritePointers();

    // Switching key lock on, or starting, is a discontinuity for the stretcher: what it holds
    // was not heard just now.
    HeardSource before = startSample > 0 ? HeardSource::silence : lastHeard;

    if (before != HeardSource::keyLock)
        discontinuity = true;

    int j = startSample;
    bool shareDue = true;

    for (; j < n; ++j)
    {
        if (!advance())
            break;

        if (discontinuity)
        {
            restartStretcher(before);
            discontinuity = false;
        }

        if (stretcher.available <= 0)
        {
            startKeyLockHop(step);
            shareDue = true;
        }

        if (shareDue)
        {
            doShareOfKeyLockWork(n - j);
            shareDue = false;
        }

        for (int c = 0; c < outChannels; ++c)
            dest[c][j] = stretcher.peekOutput(c, 0);

        ++stretcher.readIndex;
        --stretcher.available;
        before = HeardSource::keyLock;

        stepTransport(step);
    }

    lastHeard = j == n ? before : HeardSource::silence;
}

void DeckPlayer::startKeyLockHop(double step) noexcept
{
    // After a restart nothing is planned: the first grain is read where the transport is.
    if (!stretcher.hasPlannedHop())
        stretcher.planNextHop(position, step);

    stretcher.startNextHop(track->audio);
    stretcher.planNextHop(position + predictKeyLockHopAdvance(step), step);
}

double DeckPlayer::predictKeyLockHopAdvance(double step) const noexcept
{
    // The transport's own steps over one hop, on copies of the rate ramp and the nudge: exact
    // unless a control or a command changes them in the meantime.
    auto rate = rateSmoother;
    double nudge = pendingNudge;
    double advance = 0.0;
    const int hop = stretcher.getHopSamples();

    for (int i = 0; i < hop; ++i)
    {
        const double r = rate.getNextValue() * step;
        advance += r + takeNudge(nudge, kMaxNudgeShare * r);
    }

    return advance;
}

void DeckPlayer::doShareOfKeyLockWork(int samplesLeftInBlock) noexcept
{
    // The planned hop's work in proportion to the samples of the current hop that this block
    // plays; the hop's start finishes whatever is left.
    const int hopLeft = stretcher.available;
    const int unitsLeft = stretcher.getWorkUnitsLeft();

    if (hopLeft <= 0 || unitsLeft <= 0)
        return;

    const int share = std::min(samplesLeftInBlock, hopLeft);
    stretcher.doWork(track->audio, (unitsLeft * share + hopLeft - 1) / hopLeft);
}

void DeckPlayer::restartStretcher(HeardSource lead) noexcept
{
    // Every new track restarts the stretcher, so this is where it learns the track's rate.
    stretcher.setSourceRate(track->sampleRate);
    stretcherFadeOutPos = stretcher.getHopSamples();

    if (lead == HeardSource::keyLock)
    {
        stretcher.restart(KeyLockStretcher::Lead::ownOutput);
    }
    else if (lead == HeardSource::varispeed)
    {
        stretcher.restart(KeyLockStretcher::Lead::primed);
        stretcher.primeTail(track->audio, position,
                            rateSmoother.getCurrentValue() * track->sampleRate / outputRate);
    }
    else
    {
        stretcher.restart(KeyLockStretcher::Lead::silence);
    }
}

void DeckPlayer::finishSourceStep(juce::AudioBuffer<float>& out) noexcept
{
    if (!keyLockRan)
    {
        const HeardSource now = track != nullptr && playing ? HeardSource::varispeed : HeardSource::silence;

        // Key lock switched off while playing: what the stretcher would have played next fades
        // out under the varispeed read as it fades in, over one hop.
        if (lastHeard == HeardSource::keyLock && now == HeardSource::varispeed)
        {
            stretcher.restart(KeyLockStretcher::Lead::ownOutput);
            stretcherFadeOutPos = 0;
        }

        lastHeard = now;
    }

    keyLockRan = false;

    const int hop = stretcher.getHopSamples();

    if (stretcherFadeOutPos >= hop)
        return;

    const int count = std::min(out.getNumSamples(), hop - stretcherFadeOutPos);
    const auto& window = stretcher.window;

    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        float* data = out.getWritePointer(c);
        const float* tail = stretcher.accum.getReadPointer(std::min(c, stretcher.getNumChannels() - 1));

        for (int i = 0; i < count; ++i)
        {
            const int p = stretcherFadeOutPos + i;
            data[i] = data[i] * window[(size_t)p] + tail[p];
        }
    }

    stretcherFadeOutPos += count;
}

} // namespace mv
