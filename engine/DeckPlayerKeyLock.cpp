// The key-lock source step: reads the track through the time stretcher instead of varispeed.

#include "engine/DeckPlayer.h"

namespace mv
{

int DeckPlayer::readKeyLock(juce::AudioBuffer<float>& out, int startSample) noexcept
{
    // Until the stretcher exists, key lock plays by varispeed.
    return readVarispeed(out, startSample);
}

} // namespace mv
