// Signal processing of the deck: the three-band EQ with its coefficient hand-off, the one-knob
// filter and the effects rack. The render calls processSignal after the source step and before
// the gain stage.

#include "engine/DeckPlayer.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr float kEqMinDb = -30.0f;
constexpr float kEqMaxDb = 6.0f;
constexpr float kEqChangeDb = 0.001f;
constexpr float kEqLowShelfHz = 120.0f;
constexpr float kEqMidPeakHz = 1000.0f;
constexpr float kEqHighShelfHz = 5000.0f;
constexpr float kEqShelfQ = 0.707f;
constexpr float kEqPeakQ = 0.9f;

constexpr double kFilterRampSeconds = 0.03;
constexpr float kFilterResonance = 0.8f;
constexpr float kFilterTopFraction = 0.45f; // of the device rate
constexpr float kFilterTopHz = 20000.0f;
constexpr float kLowPassBottomHz = 30.0f;
constexpr float kHighPassBottomHz = 20.0f;
constexpr float kHighPassSpan = 600.0f; // 20 Hz ... 12 kHz
} // namespace

void DeckPlayer::prepareSignal(const juce::dsp::ProcessSpec& spec)
{
    for (auto* band : {&eqLow, &eqMid, &eqHigh})
        band->prepare(spec);

    stretcher.prepare(numChannels, outputRate);
    lastHeard = HeardSource::silence;
    keyLockRan = false;
    stretcherFadeOutPos = stretcher.getHopSamples();

    fx.prepare(spec);
    fxWasEnabled = controls.fxEnabled.load();
    signalTrack = track.get();

    filterSvf.prepare(spec);
    filterSvf.setResonance(kFilterResonance);
    filterSvf.setType(juce::dsp::StateVariableTPTFilterType::lowpass);
    maxCutoff = std::min(kFilterTopFraction * (float)outputRate, kFilterTopHz);
    filterSvf.setCutoffFrequency(maxCutoff);
    filterSmoother.reset(outputRate, kFilterRampSeconds);
    filterSmoother.setCurrentAndTargetValue(juce::jlimit(-1.0f, 1.0f, controls.filter.load()));

    // Designs queued before the device started were made for another rate: they must not
    // replace the design for this one. Dropped here, on the preparing thread.
    for (auto& queue : eqQueues)
        queue.clear();

    // The first designs are taken at once, so the first block already has its EQ. The used sets
    // are dropped here, on the preparing thread, leaving the release queue to the audio thread.
    lastDb.fill(1e9f);
    updateEqCoefficients();

    EqBand* bands[kNumEqBands] = {&eqLow, &eqMid, &eqHigh};

    for (int band = 0; band < kNumEqBands; ++band)
        if (auto design = eqQueues[(size_t)band].pop())
            copyCoefficients(*bands[band], *design);
}

void DeckPlayer::releaseSignal()
{
    for (auto* band : {&eqLow, &eqMid, &eqHigh})
        band->reset();

    filterSvf.reset();
    fx.reset();
    stretcher.restart(KeyLockStretcher::Lead::silence);
    lastHeard = HeardSource::silence;
    stretcherFadeOutPos = stretcher.getHopSamples();
}

void DeckPlayer::updateEqCoefficients()
{
    const float gainsDb[kNumEqBands] = {controls.eqLowDb.load(), controls.eqMidDb.load(),
                                        controls.eqHighDb.load()};

    for (int band = 0; band < kNumEqBands; ++band)
    {
        if (!std::isfinite(gainsDb[band]))
            continue;

        const float db = juce::jlimit(kEqMinDb, kEqMaxDb, gainsDb[band]);

        if (std::abs(db - lastDb[(size_t)band]) <= kEqChangeDb)
            continue;

        const float gain = std::pow(10.0f, 0.05f * db);
        EqCoefficients::Ptr design;

        if (band == eqLowBand)
            design = EqCoefficients::makeLowShelf(outputRate, kEqLowShelfHz, kEqShelfQ, gain);
        else if (band == eqMidBand)
            design = EqCoefficients::makePeakFilter(outputRate, kEqMidPeakHz, kEqPeakQ, gain);
        else
            design = EqCoefficients::makeHighShelf(outputRate, kEqHighShelfHz, kEqShelfQ, gain);

        eqQueues[(size_t)band].push(std::move(design));
        lastDb[(size_t)band] = db;
    }
}

void DeckPlayer::applyEqUpdates() noexcept
{
    takePendingCoefficients(eqLow, eqLowBand);
    takePendingCoefficients(eqMid, eqMidBand);
    takePendingCoefficients(eqHigh, eqHighBand);
}

void DeckPlayer::takePendingCoefficients(EqBand& band, int bandIndex) noexcept
{
    auto incoming = eqQueues[(size_t)bandIndex].pop();

    if (incoming == nullptr)
        return;

    copyCoefficients(band, *incoming);
    releaseQueue.push(juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>(incoming.get()));
}

void DeckPlayer::copyCoefficients(EqBand& band, const EqCoefficients& design) noexcept
{
    // The raw values are copied into the live object, which both channels' filters share and
    // which keeps their state; assigning the object would allocate. Every design is a biquad,
    // so the sizes always match.
    auto& live = *band.state;

    if (&design != &live && design.coefficients.size() == live.coefficients.size())
        std::copy(design.coefficients.begin(), design.coefficients.end(), live.coefficients.begin());
}

const DeckPlayer::EqCoefficients& DeckPlayer::getLiveEqCoefficients(int band) const noexcept
{
    const EqBand& b = band == eqLowBand ? eqLow : (band == eqMidBand ? eqMid : eqHigh);
    return *b.state;
}

bool DeckPlayer::isFilterHighPass() const noexcept
{
    return filterSvf.getType() == juce::dsp::StateVariableTPTFilterType::highpass;
}

void DeckPlayer::processSignal(juce::AudioBuffer<float>& out, bool resting,
                               const FxSettings& fxSettings) noexcept
{
    finishSourceStep(out);

    if (!resting)
    {
        juce::dsp::AudioBlock<float> block(out);
        const juce::dsp::ProcessContextReplacing<float> context(block);
        eqLow.process(context);
        eqMid.process(context);
        eqHigh.process(context);

        applyFilter(out);
    }

    // A new track or the rack switched back on starts from silence: no echo or reverb of what
    // played before.
    if (track.get() != signalTrack || (fxSettings.enabled && !fxWasEnabled))
        fx.reset();

    signalTrack = track.get();
    fxWasEnabled = fxSettings.enabled;

    if (fxSettings.enabled && !resting)
        fx.process(out, fxSettings.amounts, track != nullptr ? getDeckBpm() * rateTarget : 0.0);
}

DeckPlayer::FxSettings DeckPlayer::loadFxSettings() const noexcept
{
    FxSettings settings;
    settings.enabled = controls.fxEnabled.load();

    for (int i = 0; i < FxRack::numEffects; ++i)
        settings.amounts[i] = controls.fxAmount[(size_t)i].load();

    return settings;
}

void DeckPlayer::updateFilterTarget() noexcept
{
    const float knob = controls.filter.load();
    filterSmoother.setTargetValue(std::isfinite(knob) ? juce::jlimit(-1.0f, 1.0f, knob) : 0.0f);
}

void DeckPlayer::applyFilter(juce::AudioBuffer<float>& out) noexcept
{
    const int n = out.getNumSamples();
    const float p = filterSmoother.getNextValue();

    if (n > 1)
        filterSmoother.skip(n - 1);

    // Both sweeps stay below the same top, so neither can pass the device's Nyquist frequency.
    if (p < 0.0f)
    {
        filterSvf.setType(juce::dsp::StateVariableTPTFilterType::lowpass);
        filterSvf.setCutoffFrequency(
            std::min(maxCutoff, kLowPassBottomHz * std::pow(maxCutoff / kLowPassBottomHz, p + 1.0f)));
    }
    else
    {
        filterSvf.setType(juce::dsp::StateVariableTPTFilterType::highpass);
        filterSvf.setCutoffFrequency(std::min(maxCutoff, kHighPassBottomHz * std::pow(kHighPassSpan, p)));
    }

    juce::dsp::AudioBlock<float> block(out);
    filterSvf.process(juce::dsp::ProcessContextReplacing<float>(block));
}

} // namespace mv
