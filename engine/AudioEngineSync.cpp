// The master clock and beat sync: where the master's next beat or bar lies, and the tempo and
// phase lock of a deck that follows the master.

#include "engine/AudioEngine.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
double fractionalPart(double x) noexcept
{
    const double f = x - std::floor(x);
    return f >= 1.0 ? 0.0 : f;
}

constexpr double kFoldAbove = 1.41;
constexpr double kFoldBelow = 0.71;
constexpr double kMinSyncRatio = 0.5;
constexpr double kMaxSyncRatio = 2.0;
constexpr double kBeatsPerBar = 4.0;
} // namespace

double AudioEngine::samplesToBoundary(int beats)
{
    const int m = masterDeck.load();

    if (!juce::isPositiveAndBelow(m, kNumDecks))
        return -1.0;

    const auto& master = *decks[(size_t)m];
    const auto* track = master.getTrack();

    if (track == nullptr || !master.isPlaying())
        return -1.0;

    DeckPlayer::BeatGrid grid;

    if (!master.getBeatGrid(grid))
        return -1.0;

    const double speed = track->sampleRate / master.getOutputRate() * master.getRateTarget();

    if (!(speed > 1e-9))
        return -1.0;

    // A master that renders later in this block than the asking deck has not started its block
    // yet: measure from where it will start, which is where the asking deck's block starts too.
    const bool masterStillToRender = renderingDeck >= 0 && m > renderingDeck;
    const double reference = masterStillToRender ? master.getPositionFrames() : master.getBlockStartFrames();

    const double period = (double)std::max(beats, 1) * grid.framesPerBeat;
    double g = std::fmod(reference - grid.originFrames, period);

    if (g < 0.0)
        g += period;

    return (period - g) / speed;
}

double AudioEngine::syncRatio(double targetEffectiveBpm, double deckBpm, double* beatScale) noexcept
{
    double ratio = targetEffectiveBpm / deckBpm;
    double scale = 1.0;

    if (std::isfinite(ratio) && ratio > 0.0)
    {
        while (ratio > kFoldAbove)
        {
            ratio *= 0.5;
            scale *= 0.5;
        }

        while (ratio < kFoldBelow)
        {
            ratio *= 2.0;
            scale *= 2.0;
        }
    }
    else
    {
        ratio = 1.0;
    }

    if (beatScale != nullptr)
        *beatScale = scale;

    return juce::jlimit(kMinSyncRatio, kMaxSyncRatio, ratio);
}

double AudioEngine::phaseCorrectionFor(double phaseErrorBeats) noexcept
{
    if (!(std::abs(phaseErrorBeats) > kPhaseDeadbandBeats))
        return 1.0;

    return 1.0 + juce::jlimit(-kMaxPhaseCorrection, kMaxPhaseCorrection, kPhaseGain * phaseErrorBeats);
}

void AudioEngine::setSync(DeckId deck, DeckId master, bool on, int source)
{
    if (!on)
    {
        syncTarget[(size_t)deck].store(-1);
        controls[(size_t)deck].phaseCorrection.store(1.0);
        return;
    }

    syncTarget[(size_t)deck].store(master);

    const auto& d = getStatus(deck);
    const auto& m = getStatus(master);
    const double deckBpm = d.bpm.load();
    const double masterBpm = m.bpm.load();

    // A stopped deck stays on its cue: only a playing deck is moved into the master's bar.
    if (!(deckBpm > 0.0) || !(masterBpm > 0.0) || !d.playing.load())
        return;

    const double masterEffective = m.effectiveBpm.load() > 0.0 ? m.effectiveBpm.load() : masterBpm;
    double beatScale = 1.0;
    syncRatio(masterEffective, deckBpm, &beatScale);

    // The deck's bar is measured in the master's bars: a double-time follower's bar is half of
    // its own four beats.
    const double masterBar = kBeatsPerBar * 60.0 / masterBpm;
    const double deckBar = kBeatsPerBar * 60.0 / deckBpm * beatScale;
    const double f = fractionalPart((m.positionSeconds.load() - m.gridOffset.load()) / masterBar);
    const double deckGrid = d.gridOffset.load();
    const double k = std::round((d.positionSeconds.load() - deckGrid) / deckBar - f);

    pushCommand(deck, source, DeckCommand::alignSeek, 0, (k + f) * deckBar + deckGrid);
}

void AudioEngine::updateSyncRates()
{
    for (int d = 0; d < kNumDecks; ++d)
    {
        auto& deckControls = controls[(size_t)d];
        const int target = syncTarget[(size_t)d].load();

        if (!juce::isPositiveAndBelow(target, kNumDecks) || target == d)
        {
            deckControls.phaseCorrection.store(1.0);
            continue;
        }

        const auto& s = decks[(size_t)d]->status;
        const auto& t = decks[(size_t)target]->status;
        const double deckBpm = s.bpm.load();
        const double targetEffective = t.effectiveBpm.load();

        if (!(deckBpm > 0.0) || !(targetEffective > 0.0))
            continue;

        double beatScale = 1.0;
        deckControls.tempo.store(syncRatio(targetEffective, deckBpm, &beatScale));

        double correction = 1.0;
        const double targetBpm = t.bpm.load();

        if (s.playing.load() && t.playing.load() && targetBpm > 0.0)
        {
            // The follower's phase is measured in the master's beats: a double-time follower
            // counts half beats, a half-time follower pairs of beats.
            const double pT =
                fractionalPart((t.positionSeconds.load() - t.gridOffset.load()) / (60.0 / targetBpm));
            const double pS = fractionalPart((s.positionSeconds.load() - s.gridOffset.load()) /
                                             (60.0 / deckBpm * beatScale));
            double h = pT - pS;

            if (h > 0.5)
                h -= 1.0;
            else if (h < -0.5)
                h += 1.0;

            correction = phaseCorrectionFor(h);
        }

        deckControls.phaseCorrection.store(correction);
    }
}

} // namespace mv
