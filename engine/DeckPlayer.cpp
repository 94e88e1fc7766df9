#include "engine/DeckPlayer.h"

#include "engine/CatmullRom.h"
#include "engine/UsableValues.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
// Audio thread: the frame at or before a position, within 0 ... lastFrame. Comparisons in double
// come first, so that no position (far outside the track, infinite or not a number) is ever
// converted to an int it does not fit.
int frameAt(double positionFrames, int lastFrame) noexcept
{
    if (!(positionFrames > 0.0))
        return 0;

    return positionFrames < (double)lastFrame ? (int)positionFrames : lastFrame;
}
} // namespace

DeckPlayer::DeckPlayer(DeckControls& controlsToUse, ReleaseQueue& releaseQueueToUse)
    : controls(controlsToUse), releaseQueue(releaseQueueToUse)
{
}

DeckPlayer::~DeckPlayer() = default;

void DeckPlayer::prepare(const juce::dsp::ProcessSpec& spec)
{
    outputRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    maxBlockSize = (int)spec.maximumBlockSize;
    numChannels = (int)spec.numChannels;
    discontinuity = true;

    gainSmoother.reset(outputRate, kGainRampSeconds);
    gainSmoother.setCurrentAndTargetValue(usableGain(controls.gain.load(), 1.0f));
    rateSmoother.reset(outputRate, kRateRampSeconds);
    rateSmoother.setCurrentAndTargetValue(usableRate(controls.tempo.load()));

    prepareSignal(spec);
}

void DeckPlayer::release()
{
    // The track stays: the deck keeps its transport and plays on when the device returns.
    releaseSignal();
}

double DeckPlayer::getDeckBpm() const noexcept
{
    const double manual = usableBpm(controls.manualBpm.load());

    if (manual > 0.0)
        return manual;

    return track != nullptr ? track->bpm : 0.0;
}

bool DeckPlayer::getBeatGrid(BeatGrid& grid) const noexcept
{
    if (track == nullptr || track->sampleRate <= 0.0)
        return false;

    const double bpm = getDeckBpm();

    if (!(bpm > 0.0) || !std::isfinite(bpm))
        return false;

    const double framesPerBeat = 60.0 / bpm * track->sampleRate;

    if (!(framesPerBeat > 1.0))
        return false;

    const double overrideSeconds = controls.gridOffset.load();
    const double offsetSeconds = overrideSeconds >= 0.0 ? overrideSeconds : track->gridOffset;

    grid.framesPerBeat = framesPerBeat;
    grid.originFrames = offsetSeconds * track->sampleRate;
    return true;
}

double DeckPlayer::getRateTarget() const noexcept
{
    return rateTarget;
}

int DeckPlayer::getLastFrame() const noexcept
{
    return track != nullptr ? track->getNumFrames() - 1 : 0;
}

//==============================================================================
void DeckPlayer::render(juce::AudioBuffer<float>& out, bool mayRest) noexcept
{
    const int n = out.getNumSamples();
    out.clear();

    adoptNewTrack();
    applyEqUpdates();

    blockStart = position;
    drainCommands(controls.uiCommands);
    drainCommands(controls.midiCommands);

    const float autoGain =
        controls.autoGainEnabled.load() ? usableGain(controls.autoGain.load(), 1.0f) : 1.0f;
    gainSmoother.setTargetValue(usableGain(controls.gain.load(), 1.0f) * autoGain);

    // Values from other threads are checked here, where they enter: a rate that is not usable
    // would reach the play position and, through it, the indexes into the track.
    tempo = usableRate(controls.tempo.load());
    rateTarget = usableRate(usableRate(controls.phaseCorrection.load()) * tempo);
    rateSmoother.setTargetValue(rateTarget);

    int startSample = 0;

    if (startDelay >= 0.0)
    {
        if (startDelay < (double)n)
        {
            startSample = (int)startDelay;
            playing = true;
            startDelay = -1.0;
            discontinuity = true;
        }
        else
        {
            startDelay -= (double)n;
        }
    }

    // The rate ramp follows the output clock, not the reading: samples the deck does not read
    // (stopped, waiting, past the end) still move the smoother, so a tempo set while stopped is
    // already in place when the deck starts.
    rateStepsTaken = 0;
    const bool reads = track != nullptr && playing;

    if (reads)
    {
        rateSmoother.skip(startSample);
        rateStepsTaken = startSample;
        readSource(out, startSample);
    }

    if (rateStepsTaken < n)
        rateSmoother.skip(n - rateStepsTaken);

    updateFilterTarget();
    const auto fxSettings = loadFxSettings();
    // Playing is checked where the read began: a deck that ran into the end of its track in this
    // block has read from it.
    const bool silentNow = isSilentNow(reads, fxSettings);
    // A gain or filter ramp over silence leaves silence, but skipped it would not end.
    const bool resting = mayRest && silentNow && !gainSmoother.isSmoothing() && !filterSmoother.isSmoothing();

    processSignal(out, resting, fxSettings);

    if (!resting)
        applyGain(out);

    publishStatus(out, resting);
    quiet = silentNow && status.level.load() == 0.0f;
    rested = resting;
}

bool DeckPlayer::isSilentNow(bool reads, const FxSettings& fxSettings) const noexcept
{
    // A switched-off rack is not heard, and it starts from silence when switched on again.
    const bool fxIdle = !fxSettings.enabled || fx.isIdle(fxSettings.amounts);

    return !reads && startDelay < 0.0 && stretcherFadeOutPos >= stretcher.getHopSamples() && fxIdle;
}

void DeckPlayer::adoptNewTrack() noexcept
{
    auto incoming = trackQueue.pop();

    if (incoming == nullptr)
        return;

    if (track != nullptr)
        releaseQueue.push(juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>(track.get()));

    track = std::move(incoming);

    position = 0.0;
    cuePoint = 0.0;
    playing = false;
    discontinuity = true;
    startDelay = -1.0;
    pendingNudge = 0.0;
    controls.gridOffset.store(-1.0);
    hotCues.fill(-1.0);
    looping = false;
    loopInPending = false;
    loopEnd = 0.0;
    loopStart = 0.0;
    pendingValid = false;

    for (int i = 0; i < kNumHotCues; ++i)
        publishHotCue(i);
    publishLoop();
    status.bpm.store(track->bpm);
    status.gridOffset.store(track->gridOffset);
    status.loaded.store(true);
    status.track.store(track.get());
    status.progress.store(0.0f);
    status.waitingForStart.store(false);
}

void DeckPlayer::readSource(juce::AudioBuffer<float>& out, int startSample) noexcept
{
    if (controls.keyLock.load())
        readKeyLock(out, startSample);
    else
        readVarispeed(out, startSample);
}

void DeckPlayer::readVarispeed(juce::AudioBuffer<float>& out, int startSample) noexcept
{
    const auto& audio = track->audio;
    const int sourceChannels = audio.getNumChannels();

    if (sourceChannels < 1 || track->sampleRate <= 0.0)
        return;

    const int n = out.getNumSamples();
    const int outChannels = out.getNumChannels();
    const int last = getLastFrame();
    const double step = track->sampleRate / outputRate;

    float* const* dest = out.getArrayOfWritePointers();
    const float* const* src = audio.getArrayOfReadPointers();

    for (int j = startSample; j < n; ++j)
    {
        if (!advance())
            break;

        const int i = frameAt(position, last);
        const double fraction = position - (double)i;
        const float t = fraction > 0.0 ? (float)std::min(fraction, 1.0) : 0.0f;
        const int im1 = std::max(i - 1, 0);
        const int ip1 = std::min(i + 1, last);
        const int ip2 = std::min(i + 2, last);

        for (int c = 0; c < outChannels; ++c)
        {
            const float* s = src[std::min(c, sourceChannels - 1)];
            dest[c][j] = catmullRom(s[im1], s[i], s[ip1], s[ip2], t);
        }

        stepTransport(step);
    }
}

bool DeckPlayer::advance() noexcept
{
    if (pendingValid && (position >= pendingAt || pendingWindow <= 0.0))
    {
        pendingValid = false;
        const DeckCommand command = pendingCommand;
        handleCommand(command);
    }

    if (looping && loopEnd - loopStart > 1.0 && position >= loopEnd)
    {
        position = loopStart + std::fmod(position - loopStart, loopEnd - loopStart);
        discontinuity = true;
    }

    if (position >= (double)getLastFrame())
    {
        playing = false;
        return false;
    }

    return true;
}

void DeckPlayer::stepTransport(double stepFrames) noexcept
{
    const double r = rateSmoother.getNextValue() * stepFrames;
    ++rateStepsTaken;
    const double k = takeNudge(pendingNudge, kMaxNudgeShare * r);

    position += r + k;

    if (pendingValid)
        pendingWindow -= r + k;
}

double DeckPlayer::takeNudge(double& pendingFrames, double limit) noexcept
{
    if (pendingFrames == 0.0)
        return 0.0;

    const double share = juce::jlimit(-std::abs(limit), std::abs(limit), pendingFrames);
    pendingFrames -= share;

    if (std::abs(pendingFrames) < kNudgeRemainderFrames)
        pendingFrames = 0.0;

    return share;
}

void DeckPlayer::startPlayback() noexcept
{
    startDelay = -1.0;

    if (controls.quantise.load() && clock != nullptr)
    {
        const double delay = clock->samplesToBoundary(std::max(1, controls.quantiseBeats.load()));

        if (delay >= 0.0)
        {
            startDelay = delay;
            return;
        }
    }

    playing = true;
}

void DeckPlayer::applyGain(juce::AudioBuffer<float>& out) noexcept
{
    gainSmoother.applyGain(out, out.getNumSamples());
}

void DeckPlayer::publishStatus(const juce::AudioBuffer<float>& out, bool resting) noexcept
{
    float level = 0.0f;

    // At rest the block is known to be silent.
    for (int c = 0; c < out.getNumChannels() && !resting; ++c)
        level = std::max(level, out.getMagnitude(c, 0, out.getNumSamples()));

    status.level.store(level);
    status.playing.store(playing);
    status.waitingForStart.store(startDelay >= 0.0);

    if (track != nullptr)
    {
        const double bpm = getDeckBpm();
        status.bpm.store(bpm);
        status.progress.store((float)(position / std::max((double)getLastFrame(), 1.0)));
        status.positionSeconds.store(track->sampleRate > 0.0 ? position / track->sampleRate : 0.0);
        status.effectiveBpm.store(bpm * tempo);
    }
}

} // namespace mv
