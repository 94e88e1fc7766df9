#pragma once

#include <juce_dsp/juce_dsp.h>

namespace mv
{

// The deck's effects: flanger, echo, reverb and beat gate, run in that order over the deck's block.
// Each effect runs only while its amount is above kMinAmount and is cleared once when it stops, so
// turning it up again never replays an old tail.
class FxRack
{
public:
    static constexpr float kMinAmount = 0.001f;
    static constexpr int kEchoInitialCapacitySamples = 96000;
    static constexpr int kFlangerInitialCapacitySamples = 2048;
    static constexpr double kEchoMaxSeconds = 2.0;
    static constexpr double kFlangerMaxSeconds = 0.03;
    static constexpr float kEchoFeedback = 0.85f;

    enum Effect
    {
        echoEffect = 0,
        reverbEffect,
        flangerEffect,
        gateEffect,
        numEffects
    };

    FxRack();

    // While the audio callback is stopped: sizes the delay lines for the device rate.
    void prepare(const juce::dsp::ProcessSpec& spec);

    // Audio thread: clears every tail and the LFO and gate phases.
    void reset() noexcept;

    // Audio thread: amounts in the order echo, reverb, flanger, gate; tempoBpm <= 1 means no tempo.
    void process(juce::AudioBuffer<float>& block, const float* amounts, double tempoBpm) noexcept;

    // Audio thread: no effect is turned up, and none still holds a tail or a phase from when it
    // was (process clears an effect in the first block after it is turned down). Processing
    // such a rack leaves the block and the rack as they are.
    bool isIdle(const float* amounts) const noexcept;

    // Audio thread: the single effects, each with its amount a in 0 ... 1.
    void processEcho(juce::AudioBuffer<float>& block, float a, double beatSeconds) noexcept;
    void processFlanger(juce::AudioBuffer<float>& block, float a) noexcept;
    void processReverb(juce::AudioBuffer<float>& block, float a) noexcept;
    void processGate(juce::AudioBuffer<float>& block, float a, double beatSeconds) noexcept;

    // The reverb's wet path alone: the dry part is mixed here (reverbDry), because the framework's
    // reverb doubles its dry level internally and its dry ramp would restart from a stale value.
    static juce::dsp::Reverb::Parameters reverbParameters(float a) noexcept;
    static float reverbDryLevel(float a) noexcept { return 1.0f - 0.5f * a; }

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> echo{
        kEchoInitialCapacitySamples};
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> flanger{
        kFlangerInitialCapacitySamples};
    juce::dsp::Reverb reverb;
    double sampleRate = 44100.0;
    int numChannels = 2;
    bool echoActive = false, reverbActive = false, flangerActive = false, gateActive = false;
    float flangerPhase = 0.0f;
    float gatePhase = 0.0f;
    float gateGain = 1.0f;

private:
    static constexpr double kReverbDryRampSeconds = 0.01;

    juce::AudioBuffer<float> reverbScratch;
    juce::SmoothedValue<float> reverbDry{1.0f};

    int channelsToProcess(const juce::AudioBuffer<float>& block) const noexcept
    {
        return juce::jmin(block.getNumChannels(), numChannels);
    }
};

} // namespace mv
