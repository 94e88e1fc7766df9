#include "analysis/MusicalKey.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace mv
{

int MusicalKey::camelotNumber() const noexcept
{
    if (!isPresent())
        return 0;

    // Walking the circle of fifths: each step of seven semitones is one step round the wheel.
    const int q = minor ? (pitch + 3) % 12 : pitch;
    return ((q * 7 + 7) % 12) + 1;
}

juce::String MusicalKey::toCamelotString() const
{
    if (!isPresent())
        return {};

    return juce::String(camelotNumber()) + (minor ? "A" : "B");
}

juce::String MusicalKey::toStandardString() const
{
    if (!isPresent())
        return {};

    return juce::String(noteNames[pitch]) + (minor ? "m" : "");
}

bool isHarmonicMatch(const MusicalKey& a, const MusicalKey& b) noexcept
{
    if (!a.isPresent() || !b.isPresent())
        return false;

    const int na = a.camelotNumber();
    const int nb = b.camelotNumber();

    if (na == nb)
        return true;

    const int distance = std::abs(na - nb);
    return a.minor == b.minor && (distance == 1 || distance == 11);
}

juce::Colour getKeyColour(const MusicalKey& key)
{
    constexpr juce::uint32 kNoKeyColour = 0xff6c7a89;

    if (!key.isPresent())
        return juce::Colour(kNoKeyColour);

    // Camelot 8 (C major, A minor) sits at cyan; the wheel runs once round the hue circle.
    const float position = static_cast<float>(key.camelotNumber() - 8) / 12.0f + 1.5f;
    const float hue = position - std::floor(position);

    if (key.minor)
        return juce::Colour(hue, 0.55f, 0.78f, static_cast<juce::uint8>(255));

    return juce::Colour(hue, 0.78f, 0.98f, static_cast<juce::uint8>(255));
}

} // namespace mv
