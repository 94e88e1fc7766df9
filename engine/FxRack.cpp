/*
 * Runs a deck's four effects in place on each audio block: a modulated flanger, a tempo-synced
 * echo, a reverb whose dry part is mixed here, and a beat gate that chops the level. prepare sizes
 * the delay lines, the reverb scratch and the dry ramp for the device rate, then calls reset.
 * process is then called once per block with the four amounts and the deck tempo, which sets the
 * echo delay and the gate period. Each effect keeps an active flag, so its tail or phase is
 * cleared in the first block after its amount falls to kMinAmount or less, and isIdle reads those
 * flags.
 */
#include "engine/FxRack.h"

#include <cmath>

namespace mv
{

namespace
{
// One beat at 120 bpm, used when no tempo is known.
constexpr double kDefaultBeatSeconds = 0.5;
constexpr double kMinTempoBpm = 1.0;
constexpr float kFlangerFeedback = 0.5f;
// Per-sample step of the gate's one-pole gain toward its target: about 100 samples (some 2 ms at
// 48 kHz) to cover 63% of a jump, which rounds the gate's edges instead of clicking.
constexpr float kGateSmoothing = 0.01f;

// Below this (-160 dB) a feedback line is silent: its tail is cut to exact zero instead of
// sinking into denormal numbers, which cost many times the normal CPU when the render does not
// flush them.
constexpr float kFeedbackFloor = 1.0e-8f;

// Audio thread: what is pushed into a feedback line. Anything that is not finite would poison the
// line for good, and a decayed tail becomes exact zero.
inline float feedbackSample(float x) noexcept
{
    return std::isfinite(x) && std::abs(x) >= kFeedbackFloor ? x : 0.0f;
}
} // namespace

FxRack::FxRack()
{
    // The reverb stays enabled; its level comes only from the wet level in reverbParameters, which
    // is silent at amount 0.
    reverb.setEnabled(true);
    reverb.setParameters(reverbParameters(0.0f));
}

void FxRack::prepare(const juce::dsp::ProcessSpec& spec)
{
    // A zero or negative device rate falls back to 44.1 kHz so the delay sizes below stay
    // positive.
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    numChannels = juce::jmax(1, (int)spec.numChannels);

    const juce::dsp::ProcessSpec lineSpec{sampleRate, spec.maximumBlockSize, (juce::uint32)numChannels};
    echo.prepare(lineSpec);
    // Two seconds plus a margin of 4 samples: 96004 samples at 48 kHz, enough for the half-beat
    // echo at any tempo of 15 bpm or more.
    echo.setMaximumDelayInSamples(4 + (int)std::floor(kEchoMaxSeconds * sampleRate));
    flanger.prepare(lineSpec);
    // 30 ms plus the margin: 1444 samples at 48 kHz, above the flanger's longest sweep of 6.5 ms.
    flanger.setMaximumDelayInSamples(4 + (int)std::floor(kFlangerMaxSeconds * sampleRate));

    // The reverb's gains ramp from the parameters set before its rate: start from silence.
    reverb.setParameters(reverbParameters(0.0f));
    reverb.prepare(lineSpec);
    // The reverb is stereo at most, so the scratch holds one or two channels; one block's length
    // lets processReverb copy a block of the prepared size in a single chunk.
    reverbScratch.setSize(juce::jmin(numChannels, 2), (int)juce::jmax(1u, spec.maximumBlockSize));
    reverbDry.reset(sampleRate, kReverbDryRampSeconds);
    // Full dry level with no ramp until the reverb is turned up.
    reverbDry.setCurrentAndTargetValue(1.0f);

    // Clearing after resizing drops whatever the lines held at the old rate.
    reset();
}

void FxRack::reset() noexcept
{
    echo.reset();
    flanger.reset();
    reverb.reset();
    gateGain = 1.0f;
    flangerPhase = 0.0f;
    gatePhase = 0.0f;
    echoActive = reverbActive = flangerActive = gateActive = false;
}

juce::dsp::Reverb::Parameters FxRack::reverbParameters(float a) noexcept
{
    juce::dsp::Reverb::Parameters p;
    // Amount 0 ... 1 maps room size from 0.2 to 0.95 and wet level from 0 to 1; the framework's
    // dry level stays 0 because processReverb mixes the dry signal itself.
    p.roomSize = 0.2f + 0.75f * a;
    p.damping = 0.45f;
    p.wetLevel = a;
    p.dryLevel = 0.0f;
    p.width = 1.0f;
    p.freezeMode = 0.0f;
    return p;
}

bool FxRack::isIdle(const float* amounts) const noexcept
{
    if (echoActive || reverbActive || flangerActive || gateActive)
        return false;

    // A non-finite amount counts as off, as it does in process.
    for (int e = 0; e < numEffects; ++e)
        if (std::isfinite(amounts[e]) && amounts[e] > kMinAmount)
            return false;

    return true;
}

void FxRack::process(juce::AudioBuffer<float>& block, const float* amounts, double tempoBpm) noexcept
{
    // For example 128 bpm gives 0.46875 s per beat; 1 bpm or less, or NaN, falls back to 0.5 s.
    const double beatSeconds = tempoBpm > kMinTempoBpm ? 60.0 / tempoBpm : kDefaultBeatSeconds;
    // Clamps each amount to 0 ... 1 and treats NaN or infinity as 0.
    auto amountOf = [amounts](Effect e)
    { return std::isfinite(amounts[e]) ? juce::jlimit(0.0f, 1.0f, amounts[e]) : 0.0f; };

    const float flangerAmount = amountOf(flangerEffect);
    if (flangerAmount > kMinAmount)
    {
        processFlanger(block, flangerAmount);
        flangerActive = true;
    }
    else if (flangerActive)
    {
        flanger.reset();
        flangerPhase = 0.0f;
        flangerActive = false;
    }

    const float echoAmount = amountOf(echoEffect);
    if (echoAmount > kMinAmount)
    {
        processEcho(block, echoAmount, beatSeconds);
        echoActive = true;
    }
    else if (echoActive)
    {
        echo.reset();
        echoActive = false;
    }

    const float reverbAmount = amountOf(reverbEffect);
    if (reverbAmount > kMinAmount)
    {
        // On the first active block the dry level jumps straight to its target, since the smoothed
        // value may still hold the level of an earlier run.
        if (!reverbActive)
            reverbDry.setCurrentAndTargetValue(reverbDryLevel(reverbAmount));
        processReverb(block, reverbAmount);
        reverbActive = true;
    }
    else if (reverbActive)
    {
        reverb.reset();
        reverbActive = false;
    }

    const float gateAmount = amountOf(gateEffect);
    if (gateAmount > kMinAmount)
    {
        processGate(block, gateAmount, beatSeconds);
        gateActive = true;
    }
    else if (gateActive)
    {
        gatePhase = 0.0f;
        gateGain = 1.0f;
        gateActive = false;
    }
}

void FxRack::processEcho(juce::AudioBuffer<float>& block, float a, double beatSeconds) noexcept
{
    double delaySamples = 0.5 * beatSeconds * sampleRate;
    // Half a beat: 12000 samples at 120 bpm and 48 kHz. Held to at least one sample and at most
    // two seconds, then to the line's size.
    delaySamples = delaySamples < 1.0 ? 1.0 : juce::jmin(delaySamples, kEchoMaxSeconds * sampleRate);
    echo.setDelay((float)juce::jmin(delaySamples, (double)echo.getMaximumDelayInSamples()));

    // At full amount each repeat comes back at 0.85 of the previous one.
    const float feedback = kEchoFeedback * a;
    const int channels = channelsToProcess(block);
    const int n = block.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        auto* data = block.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            // Reading before writing gives a loop of exactly the set delay; input plus scaled echo
            // is fed back, while the dry signal stays at full level and the echo is added at
            // amount a.
            const float y = echo.popSample(c);
            echo.pushSample(c, feedbackSample(x + feedback * y));
            data[i] = x + a * y;
        }
    }
}

void FxRack::processFlanger(juce::AudioBuffer<float>& block, float a) noexcept
{
    const float maxDelay = (float)flanger.getMaximumDelayInSamples();
    // The LFO runs from 0.1 Hz at amount 0 to 2.1 Hz at full amount.
    const float phaseStep = (float)((2.0 * a + 0.1) / sampleRate);
    const float depthMs = 5.0f * a + 1.0f;
    const float samplesPerMs = (float)(0.001 * sampleRate);
    const int channels = channelsToProcess(block);
    const int n = block.getNumSamples();

    for (int c = 0; c < channels; ++c)
    {
        // Channel 1 runs a quarter cycle ahead for a stereo sweep; only channel 0's phase is
        // carried to the next block, so the two stay locked.
        float phase = flangerPhase + (c == 1 ? 0.25f : 0.0f);
        if (phase >= 1.0f)
            phase -= 1.0f;
        auto* data = block.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            const float sweep = 0.5f + 0.5f * std::sin(juce::MathConstants<float>::twoPi * phase);
            // The delay sweeps from 0.5 ms to depthMs + 0.5 ms: at full amount and 48 kHz, 24 to
            // 312 samples.
            const float delay = juce::jlimit(1.0f, maxDelay, (sweep * depthMs + 0.5f) * samplesPerMs);
            const float x = data[i];
            const float y = flanger.popSample(c, delay);
            flanger.pushSample(c, feedbackSample(x + kFlangerFeedback * a * y));
            // The dry part falls to half at full amount as the delayed part comes in.
            data[i] = (1.0f - 0.5f * a) * x + a * y;
            phase += phaseStep;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        if (c == 0)
            flangerPhase = phase;
    }
}

void FxRack::processReverb(juce::AudioBuffer<float>& block, float a) noexcept
{
    reverb.setParameters(reverbParameters(a));
    reverbDry.setTargetValue(reverbDryLevel(a));

    // Only the first one or two channels get reverb; further channels of the block pass through
    // unchanged.
    const int channels = juce::jmin(block.getNumChannels(), reverbScratch.getNumChannels());
    if (channels < 1)
        return;

    // Blocks longer than the prepared size are processed in chunks of the scratch's length.
    const int chunk = reverbScratch.getNumSamples();
    for (int start = 0; start < block.getNumSamples(); start += chunk)
    {
        const int n = juce::jmin(chunk, block.getNumSamples() - start);
        for (int c = 0; c < channels; ++c)
            reverbScratch.copyFrom(c, 0, block, c, start, n);

        juce::dsp::AudioBlock<float> wet(reverbScratch.getArrayOfWritePointers(), (size_t)channels,
                                         (size_t)n);
        reverb.process(juce::dsp::ProcessContextReplacing<float>(wet));

        for (int i = 0; i < n; ++i)
        {
            // The dry gain ramps per sample over 10 ms toward 1 - a/2 and is shared by every
            // channel.
            const float dry = reverbDry.getNextValue();
            for (int c = 0; c < channels; ++c)
            {
                auto* data = block.getWritePointer(c, start);
                data[i] = dry * data[i] + reverbScratch.getSample(c, i);
            }
        }
    }
}

void FxRack::processGate(juce::AudioBuffer<float>& block, float a, double beatSeconds) noexcept
{
    // A gate cycle lasts half a beat, open for its first half and closed for the second; at 120
    // bpm and 48 kHz the phase steps by 1/12000 per sample.
    const float step = (float)(1.0 / (juce::jmax(0.5 * beatSeconds, 0.0001) * sampleRate));
    const int channels = channelsToProcess(block);
    const int n = block.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const float target = gatePhase < 0.5f ? 1.0f : 0.0f;
        gateGain += (target - gateGain) * kGateSmoothing;
        // The amount sets the depth: at 0.5 the gain swings between 1 and 0.5, at 1 down to
        // silence.
        const float gain = 1.0f - a + a * gateGain;
        for (int c = 0; c < channels; ++c)
            block.getWritePointer(c)[i] *= gain;
        gatePhase += step;
        if (gatePhase >= 1.0f)
            gatePhase -= 1.0f;
    }
}

} // namespace mv
