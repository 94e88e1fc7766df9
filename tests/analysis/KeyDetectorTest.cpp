#include "analysis/KeyDetector.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{

mv::KeyDetector::Result detectKey(const juce::AudioBuffer<float>& audio, double sampleRateHz)
{
    mv::KeyDetector detector(sampleRateHz);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        detector.pushSample((audio.getSample(0, i) + audio.getSample(1, i)) * 0.5f);
    return detector.detect();
}

} // namespace

// Records, for every key, what the detector makes of a cadence in it. Keys that share most of
// their notes compete, so the test demands the exact key for nearly all of them and the same
// tonic or a harmonically matching key for the rest, also an octave lower, where the bass sits
// at 65 to 123 Hz and semitones lie only 4 to 7 Hz apart.
TEST(KeyDetector, FindsTheKeyOfCadencesInAllTwentyFourKeys)
{
    constexpr double kSeconds = 8.0; // two cadences

    struct Case
    {
        double sampleRate;
        int registerMidiNote;
        int minExact;
    };
    const Case cases[] = {{44100.0, 60, 22}, {48000.0, 60, 22}, {44100.0, 48, 22}, {48000.0, 48, 22}};

    for (const auto& c : cases)
    {
        int exact = 0;
        std::cout << "Keys found at " << c.sampleRate << " Hz, chords from MIDI note " << c.registerMidiNote
                  << " (played -> found, confidence):\n";

        for (const bool minor : {false, true})
        {
            for (int tonic = 0; tonic < 12; ++tonic)
            {
                const mv::MusicalKey played{tonic, minor};
                const auto result =
                    detectKey(mv::test::makeCadence(tonic, minor, kSeconds, c.sampleRate, c.registerMidiNote),
                              c.sampleRate);
                std::cout << "  " << played.toStandardString() << " (" << played.toCamelotString() << ") -> "
                          << result.key.toStandardString() << " (" << result.key.toCamelotString() << "), "
                          << result.confidence << "\n";

                EXPECT_TRUE(result.key.isPresent()) << played.toStandardString();
                if (result.key == played)
                    ++exact;
                else
                    EXPECT_TRUE(mv::isHarmonicMatch(result.key, played) || result.key.pitch == played.pitch)
                        << played.toStandardString() << " found as " << result.key.toStandardString();
            }
        }

        std::cout << "  exact: " << exact << " of 24\n";
        EXPECT_GE(exact, c.minExact) << c.sampleRate << " Hz, register " << c.registerMidiNote;
    }
}

// Music is rarely tuned to exactly 440 Hz: up to nearly half a semitone off, the key stays.
TEST(KeyDetector, TuningOffConcertPitchKeepsTheKey)
{
    constexpr double kRate = 44100.0;
    constexpr double kSeconds = 16.0;

    for (const bool minor : {false, true})
    {
        for (const double cents : {45.0, 30.0, -40.0})
        {
            // Resampling the cadence shifts every pitch by the tuning offset.
            const auto cadence = mv::test::makeCadence(0, minor, kSeconds + 1.0, kRate, 48);
            const double ratio = std::pow(2.0, cents / 1200.0);
            mv::KeyDetector detector(kRate);

            for (int i = 0; i < (int)(kSeconds * kRate); ++i)
            {
                const double position = i * ratio;
                const auto index = (int)position;
                const double fraction = position - index;
                detector.pushSample(
                    (float)(cadence.getSample(0, index) +
                            fraction * (cadence.getSample(0, index + 1) - cadence.getSample(0, index))));
            }

            const auto result = detector.detect();
            EXPECT_EQ(result.key, (mv::MusicalKey{0, minor}))
                << cents << " cents" << (minor ? ", minor" : ", major") << ": found "
                << result.key.toStandardString();
        }
    }
}

TEST(KeyDetector, TooLittleOrSilentInputOrUnusableRateGivesNoKey)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int numSamples;
        bool silent;
    };
    const Case cases[] = {
        {"seven blocks", 44100.0, 8 * mv::KeyDetector::kBlockSize - 1, false},
        {"digital silence", 44100.0, 40 * mv::KeyDetector::kBlockSize, true},
        {"rate 0", 0.0, 40 * mv::KeyDetector::kBlockSize, false},
        {"negative rate", -44100.0, 40 * mv::KeyDetector::kBlockSize, false},
        {"NaN rate", std::nan(""), 40 * mv::KeyDetector::kBlockSize, false},
        {"absurd rate", 1.0e12, 40 * mv::KeyDetector::kBlockSize, false},
    };

    const auto cadence = mv::test::makeCadence(9, true, 4.0, 44100.0);

    for (const auto& c : cases)
    {
        mv::KeyDetector detector(c.sampleRate);
        for (int i = 0; i < c.numSamples; ++i)
            detector.pushSample(c.silent ? 0.0f : cadence.getSample(0, i % cadence.getNumSamples()));

        const auto result = detector.detect();
        EXPECT_EQ(result.key, mv::MusicalKey{}) << c.name;
        EXPECT_EQ(result.confidence, 0.0) << c.name;
    }
}

TEST(KeyDetector, EightBlocksAreEnoughAndAPartialBlockIsNeverCounted)
{
    const auto cadence = mv::test::makeCadence(9, true, 2.0, 44100.0);
    mv::KeyDetector detector(44100.0);
    for (int i = 0; i < 8 * mv::KeyDetector::kBlockSize + 4000; ++i)
        detector.pushSample(cadence.getSample(0, i));

    EXPECT_EQ(detector.getNumFrames(), 8);
    EXPECT_TRUE(detector.detect().key.isPresent());
}

TEST(KeyDetector, ProfileCorrelationIsPearsonOverTheRotatedChroma)
{
    // A chroma that is the minor profile placed on A correlates perfectly with A minor.
    std::array<double, 12> chroma{};
    for (int i = 0; i < 12; ++i)
        chroma[(size_t)((9 + i) % 12)] = mv::KeyDetector::minorProfile[(size_t)i];

    EXPECT_NEAR(mv::KeyDetector::profileCorrelation(chroma, 9, mv::KeyDetector::minorProfile), 1.0, 1e-12);
    EXPECT_LT(mv::KeyDetector::profileCorrelation(chroma, 10, mv::KeyDetector::minorProfile), 0.5);

    // A flat chroma has no correlation with anything.
    std::array<double, 12> flat;
    flat.fill(1.0 / 12.0);
    EXPECT_EQ(mv::KeyDetector::profileCorrelation(flat, 0, mv::KeyDetector::majorProfile), 0.0);
}
