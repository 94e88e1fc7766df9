/*
 * Maps a hot cue's stored colour index to one colour of a fixed eight-entry palette.
 */
#include "decks/CueColours.h"

namespace mv
{

juce::Colour getCueColour(int index)
{
    static const std::array<juce::Colour, kNumCueColours> palette{
        juce::Colour(0xffff5e5e), juce::Colour(0xffffb020), juce::Colour(0xffffe14d),
        juce::Colour(0xff5be08a), juce::Colour(0xff4dd2ff), juce::Colour(0xff6f8cff),
        juce::Colour(0xffc07dff), juce::Colour(0xffff7ad1)};

    // Out-of-range indices clamp to the nearest end, so -1 gives entry 0 and 9 gives entry 7.
    return palette[(size_t)juce::jlimit(0, kNumCueColours - 1, index)];
}

} // namespace mv
