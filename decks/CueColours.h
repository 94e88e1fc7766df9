#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace mv
{

// The eight hot-cue colours. A cue's colour is stored everywhere as its index in this palette;
// hot cue k without a stored colour uses kDefaultCueColourStep * k.
constexpr int kNumCueColours = 8;
constexpr int kDefaultCueColourStep = 2;

inline constexpr std::array<const char*, kNumCueColours> cueColourNames{"Red",  "Orange", "Yellow", "Green",
                                                                        "Cyan", "Blue",   "Purple", "Pink"};

// The palette colour at `index`, clamped into 0 ... 7.
juce::Colour getCueColour(int index);

// The colour index hot cue `hotCueIndex` starts with.
constexpr int defaultCueColourIndex(int hotCueIndex) noexcept
{
    return kDefaultCueColourStep * hotCueIndex;
}

} // namespace mv
