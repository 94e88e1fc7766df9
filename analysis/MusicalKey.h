#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class Colour;
}

namespace mv
{

// Note names by pitch class, sharps only.
inline constexpr const char* noteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};

// A musical key: tonic pitch class (0 = C ... 11 = B) and mode. Any pitch outside 0..11 means
// that no key was found; producers write {-1, false} for that.
struct MusicalKey
{
    int pitch = -1;
    bool minor = false;

    bool isPresent() const noexcept { return static_cast<unsigned int>(pitch) < 12u; }

    // Position on the Camelot wheel, 1..12 (C major and A minor are 8); 0 when absent.
    int camelotNumber() const noexcept;

    // "8B", "12A"; empty when absent.
    juce::String toCamelotString() const;

    // "C", "Am", "F#m"; empty when absent.
    juce::String toStandardString() const;

    bool operator==(const MusicalKey& other) const noexcept
    {
        return pitch == other.pitch && minor == other.minor;
    }
    bool operator!=(const MusicalKey& other) const noexcept { return !(*this == other); }
};

// Keys a DJ can mix without a clash: the same Camelot number in either mode, or a neighbour on
// the wheel in the same mode. Never true when either key is absent.
bool isHarmonicMatch(const MusicalKey& a, const MusicalKey& b) noexcept;

// One hue per Camelot number, muted for minor keys; slate grey for an absent key. Include
// juce_graphics where the result is used.
juce::Colour getKeyColour(const MusicalKey& key);

} // namespace mv
