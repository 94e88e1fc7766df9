// Signal processing of the deck: the three-band EQ with its coefficient hand-off, the one-knob
// filter and the effects rack. The render calls processSignal after the source step and before
// the gain stage.

#include "engine/DeckPlayer.h"

namespace mv
{

void DeckPlayer::prepareSignal(const juce::dsp::ProcessSpec&) {}

void DeckPlayer::releaseSignal() {}

void DeckPlayer::updateEqCoefficients() {}

void DeckPlayer::applyEqUpdates() noexcept {}

void DeckPlayer::processSignal(juce::AudioBuffer<float>&) noexcept {}

} // namespace mv
