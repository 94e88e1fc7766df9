/*
 * Checks mv::MusicalKey's Camelot and standard names for all 24 keys and its absent state. It also
 * covers harmonic matching on the Camelot wheel and the colours from mv::getKeyColour. kAllKeys
 * holds the expected names for each pitch class, and the camelot helper turns wheel positions back
 * into keys so that cases can be written as Camelot numbers.
 */
#include "analysis/MusicalKey.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{

// One row of expected names for a pitch class, in both modes.
struct KeyNames
{
    int pitch;
    const char* majorCamelot;
    const char* majorName;
    const char* minorCamelot;
    const char* minorName;
};

// Pitch 0 is C. Each semitone up adds 7 on the wheel mod 12 (8B C → 3B C# → 10B D), and the minor
// number is 3 below the major (8 → 5).
constexpr KeyNames kAllKeys[] = {
    {0, "8B", "C", "5A", "Cm"},    {1, "3B", "C#", "12A", "C#m"}, {2, "10B", "D", "7A", "Dm"},
    {3, "5B", "D#", "2A", "D#m"},  {4, "12B", "E", "9A", "Em"},   {5, "7B", "F", "4A", "Fm"},
    {6, "2B", "F#", "11A", "F#m"}, {7, "9B", "G", "6A", "Gm"},    {8, "4B", "G#", "1A", "G#m"},
    {9, "11B", "A", "8A", "Am"},   {10, "6B", "A#", "3A", "A#m"}, {11, "1B", "B", "10A", "Bm"},
};

// Inverts camelotNumber by trying all 12 pitches in the given mode. A number that no pitch yields,
// such as 0 or 13, returns the default key, which is absent.
mv::MusicalKey camelot(int number, bool minor)
{
    for (int pitch = 0; pitch < 12; ++pitch)
        if (mv::MusicalKey{pitch, minor}.camelotNumber() == number)
            return {pitch, minor};
    return {};
}

} // namespace

TEST(MusicalKey, NamesAllTwentyFourKeysInCamelotAndStandardNotation)
{
    for (const auto& row : kAllKeys)
    {
        const mv::MusicalKey major{row.pitch, false};
        const mv::MusicalKey minor{row.pitch, true};
        EXPECT_EQ(major.toCamelotString(), row.majorCamelot) << row.pitch;
        EXPECT_EQ(major.toStandardString(), row.majorName) << row.pitch;
        EXPECT_EQ(minor.toCamelotString(), row.minorCamelot) << row.pitch;
        EXPECT_EQ(minor.toStandardString(), row.minorName) << row.pitch;
        // getIntValue reads the leading digits, so "12A" gives 12.
        EXPECT_EQ(major.camelotNumber(), juce::String(row.majorCamelot).getIntValue());
        EXPECT_EQ(minor.camelotNumber(), juce::String(row.minorCamelot).getIntValue());
    }
}

TEST(MusicalKey, AbsentKeyHasNoNumberNoTextGreyColourAndNeverMatches)
{
    // Any pitch outside 0–11, down to INT_MIN, must count as absent in both modes.
    for (const int pitch : {-1, -5, 12, 100, std::numeric_limits<int>::min()})
    {
        for (const bool minor : {false, true})
        {
            const mv::MusicalKey key{pitch, minor};
            EXPECT_FALSE(key.isPresent());
            EXPECT_EQ(key.camelotNumber(), 0);
            EXPECT_TRUE(key.toCamelotString().isEmpty());
            EXPECT_TRUE(key.toStandardString().isEmpty());
            EXPECT_EQ(mv::getKeyColour(key).getARGB(), 0xff6c7a89u);
            // An absent key matches nothing, not even itself.
            EXPECT_FALSE(mv::isHarmonicMatch(key, key));
            EXPECT_FALSE(mv::isHarmonicMatch(key, {0, false}));
            EXPECT_FALSE(mv::isHarmonicMatch({0, false}, key));
        }
    }
    EXPECT_EQ(mv::MusicalKey{}, (mv::MusicalKey{-1, false}));
}

TEST(MusicalKey, HarmonicMatchIsSameNumberOrSameModeNeighbour)
{
    struct Case
    {
        mv::MusicalKey a, b;
        bool match;
    };
    // Matches are the same number, the relative key (same number, other mode), a neighbour ±1 in
    // the same mode, and 12↔1 across the wrap. Neighbours in the other mode and steps of 2 or more
    // do not match.
    const Case cases[] = {
        {camelot(8, true), camelot(8, true), true},  // a key with itself
        {camelot(8, true), camelot(8, false), true}, // relative major
        {camelot(8, true), camelot(7, true), true},    {camelot(8, true), camelot(9, true), true},
        {camelot(12, false), camelot(1, false), true}, // wrap round the wheel
        {camelot(1, true), camelot(12, true), true},   {camelot(8, true), camelot(9, false), false},
        {camelot(8, true), camelot(7, false), false},  {camelot(8, true), camelot(10, true), false},
        {camelot(3, false), camelot(9, false), false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(mv::isHarmonicMatch(c.a, c.b), c.match)
            << c.a.toCamelotString() << " " << c.b.toCamelotString();
        // The relation must be symmetric.
        EXPECT_EQ(mv::isHarmonicMatch(c.b, c.a), c.match);
    }
}

TEST(MusicalKey, ColourHueFollowsTheWheelWithModeSaturation)
{
    struct Case
    {
        int number;
        float hue;
    };
    // The hue is ((number − 2) mod 12) / 12: number 2 gives 0, 8 gives 6/12, 9 gives 7/12 and 1
    // gives 11/12. Only saturation and brightness depend on the mode.
    for (const auto& c : {Case{8, 0.5f}, Case{2, 0.0f}, Case{1, 11.0f / 12.0f}, Case{9, 7.0f / 12.0f}})
    {
        for (const bool minor : {false, true})
        {
            const auto expected = minor ? juce::Colour(c.hue, 0.55f, 0.78f, (juce::uint8)255)
                                        : juce::Colour(c.hue, 0.78f, 0.98f, (juce::uint8)255);
            EXPECT_EQ(mv::getKeyColour(camelot(c.number, minor)).getARGB(), expected.getARGB()) << c.number;
        }
    }
    // Camelot 8 major is C: a fully opaque cyan.
    const auto c = mv::getKeyColour({0, false});
    EXPECT_EQ(c.getAlpha(), 255);
    // At hue 0.5 green equals blue and red is the lowest channel.
    EXPECT_GT(c.getBlue(), c.getRed());
    EXPECT_EQ(c.getGreen(), c.getBlue());
}
