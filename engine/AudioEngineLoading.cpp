/*
 * Hands the loader the file and the deck's trackQueue, which the deck reads from when it renders,
 * and passes each finished load to onTrackLoaded when that is set.
 */
#include "engine/AudioEngine.h"

namespace mv
{

void AudioEngine::loadTrack(DeckId deck, const juce::File& file)
{
    loader.loadAsync(file, decks[(size_t)deck]->trackQueue,
                     [this, deck](TrackBuffer::Ptr track, const juce::File& requestedFile)
                     {
                         if (onTrackLoaded)
                             onTrackLoaded(deck, std::move(track), requestedFile);
                     });
}

} // namespace mv
