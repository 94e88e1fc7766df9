#include "engine/AudioEngine.h"

#include "engine/UsableValues.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
// Adds `numSamples` of `source` to a channel with a gain that moves linearly from startGain to
// endGain over the block; a gain that stays at 0 costs nothing.
void addWithRamp(juce::AudioBuffer<float>& dest, int channel, int startSample, const float* source,
                 int numSamples, float startGain, float endGain) noexcept
{
    if (juce::approximatelyEqual(startGain, endGain))
    {
        if (!juce::approximatelyEqual(startGain, 0.0f))
            dest.addFrom(channel, startSample, source, numSamples, startGain);
        return;
    }

    dest.addFromWithRamp(channel, startSample, source, numSamples, startGain, endGain);
}
} // namespace

AudioEngine::AudioEngine()
{
    for (size_t i = 0; i < decks.size(); ++i)
    {
        decks[i] = std::make_unique<DeckPlayer>(controls[i], releaseQueue);
        decks[i]->clock = this;
    }

    startTimer(kTimerPeriodMs);
}

AudioEngine::~AudioEngine()
{
    stopTimer();
    drainReleaseQueue();
}

void AudioEngine::prepare(int blockSizeExpected, double deviceRateHz)
{
    blockSize = std::max(1, blockSizeExpected);
    sampleRate = deviceRateHz > 0.0 ? deviceRateHz : 44100.0;

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32)blockSize, (juce::uint32)kMasterChannels};

    for (size_t i = 0; i < decks.size(); ++i)
    {
        decks[i]->prepare(spec);
        scratch[i].setSize(kMasterChannels, blockSize);
        scratch[i].clear();
    }

    for (auto* limiter : {&masterLimiter, &cueLimiter})
    {
        limiter->prepare(spec);
        limiter->setThreshold(kLimiterThresholdDb);
        limiter->setRelease(kLimiterReleaseMs);
        limiter->reset();
    }

    // A device change ends a running recording; the next one takes the new rate.
    recorder.prepare(sampleRate);
    loader.setOutputSampleRate(sampleRate);

    // Preparing cleared every filter, effect and envelope: nothing is left to die away.
    restSettleSamples = (juce::int64)std::ceil(kRestSettleSeconds * sampleRate);
    quietSamples = restSettleSamples;
    callbackTiming.reset();
    prepared = true;
}

void AudioEngine::release()
{
    for (auto& deck : decks)
        deck->release();

    masterLimiter.reset();
    cueLimiter.reset();

    recorder.stop();

    // Loads in flight are left to finish: their tracks wait in the decks' queues and are adopted
    // when the device starts again, so a track asked for just before a device change still
    // arrives (or its failure is reported).
}

void AudioEngine::renderBlock(const juce::AudioSourceChannelInfo& info) noexcept
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;

    const auto startTicks = juce::Time::getHighResolutionTicks();

    // Decaying tails (echo, flanger, reverb, filters, limiters) would otherwise sink into
    // denormal numbers, which cost many times the normal CPU on x86.
    const juce::ScopedNoDenormals noDenormals;

    auto& out = *info.buffer;
    out.clear(info.startSample, info.numSamples);
    cueOutputsAvailable.store(out.getNumChannels() >= kMasterChannels + kCueChannels);

    // Before the first prepare the decks have no scratch buffers to render into.
    if (!prepared)
        return;

    // A device block larger than the prepared size is rendered in prepared-size pieces, so no
    // part of it is left silent.
    for (int done = 0; done < info.numSamples;)
    {
        const int n = std::min(blockSize, info.numSamples - done);
        renderChunk(info, info.startSample + done, n);
        done += n;
    }

    // Recorder tap: outputs 1-2 of the whole block, after the master limiter, with a single try
    // of the recorder's lock.
    if (recorder.recording.load() && out.getNumChannels() >= kMasterChannels)
        recorder.write(out.getReadPointer(0, info.startSample), out.getReadPointer(1, info.startSample),
                       info.numSamples);

    callbackTiming.record(startTicks, juce::Time::getHighResolutionTicks(), info.numSamples, sampleRate);
}

void AudioEngine::renderChunk(const juce::AudioSourceChannelInfo& info, int startSample,
                              int numSamples) noexcept
{
    auto& out = *info.buffer;
    const int numOutputs = out.getNumChannels();
    const bool hasCueBus = numOutputs >= kMasterChannels + kCueChannels;
    const bool mayRest =
        restAllowed.load() && quietSamples >= restSettleSamples && !recorder.recording.load();
    bool allQuiet = true, atRest = true;

    for (size_t i = 0; i < decks.size(); ++i)
    {
        juce::AudioBuffer<float> view(scratch[i].getArrayOfWritePointers(), kMasterChannels, numSamples);
        renderingDeck = (int)i;
        decks[i]->render(view, mayRest);
        allQuiet = allQuiet && decks[i]->wasQuiet();
        atRest = atRest && decks[i]->wasResting();
    }

    renderingDeck = -1;
    quietSamples = allQuiet ? std::min(quietSamples + numSamples, restSettleSamples) : 0;

    // Every deck skipped its signal step and left silence: so do the mix and the limiters.
    resting.store(atRest);

    // A level that is not a number silences its path; the crossfader falls back to its centre.
    const float x = usableUnit(crossfader.load(), 0.5f) * juce::MathConstants<float>::halfPi;
    const std::array<float, kNumDecks> faderCurve{std::cos(x), std::sin(x)};
    const float master = usableGain(masterVolume.load(), 0.0f);
    const float cueGainLevel = usableGain(cueLevel.load(), 0.0f);
    const float blend = usableUnit(cueMix.load(), 0.0f);

    for (size_t i = 0; i < decks.size(); ++i)
    {
        const float masterGain = usableGain(controls[i].volume.load(), 0.0f) * faderCurve[i] * master;
        const float cueGain = controls[i].pfl.load() ? (1.0f - blend) * cueGainLevel : 0.0f;

        for (int k = 0; k < kMasterChannels && !atRest; ++k)
        {
            const float* source = scratch[i].getReadPointer(k);

            // Only the outputs the device has are written.
            if (k < numOutputs)
                addWithRamp(out, k, startSample, source, numSamples, lastMasterGain[i], masterGain);

            if (hasCueBus)
                addWithRamp(out, k + kMasterChannels, startSample, source, numSamples, lastCueGain[i],
                            cueGain);
        }

        lastMasterGain[i] = masterGain;
        lastCueGain[i] = cueGain;
    }

    if (hasCueBus)
    {
        const float masterToCue = blend * cueGainLevel;

        for (int k = 0; k < kMasterChannels && !atRest; ++k)
            addWithRamp(out, k + kMasterChannels, startSample, out.getReadPointer(k, startSample), numSamples,
                        lastMasterToCueGain, masterToCue);

        lastMasterToCueGain = masterToCue;
    }

    if (atRest || numOutputs < kMasterChannels || !limiterEnabled.load())
        return;

    juce::dsp::AudioBlock<float> block(out);
    auto chunk = block.getSubBlock((size_t)startSample, (size_t)numSamples);

    auto masterBlock = chunk.getSubsetChannelBlock(0, kMasterChannels);
    masterLimiter.process(juce::dsp::ProcessContextReplacing<float>(masterBlock));

    if (hasCueBus)
    {
        auto cueBlock = chunk.getSubsetChannelBlock(kMasterChannels, kCueChannels);
        cueLimiter.process(juce::dsp::ProcessContextReplacing<float>(cueBlock));
    }
}

//==============================================================================
void AudioEngine::timerCallback()
{
    for (auto& deck : decks)
        deck->updateEqCoefficients();

    drainReleaseQueue();

    if (autoMaster.load())
        chooseAutomaticMaster();

    updateSyncRates();
}

void AudioEngine::drainReleaseQueue()
{
    releaseQueue.clear();
}

void AudioEngine::chooseAutomaticMaster()
{
    const auto running = [this](int deck)
    {
        const auto& s = decks[(size_t)deck]->status;
        return s.loaded.load() && s.playing.load() && s.bpm.load() > 0.0;
    };

    const int current = masterDeck.load();

    if (juce::isPositiveAndBelow(current, kNumDecks) && running(current))
        return;

    for (int d = 0; d < kNumDecks; ++d)
    {
        if (d != current && running(d))
        {
            setMaster((DeckId)d);
            return;
        }
    }
}

} // namespace mv
