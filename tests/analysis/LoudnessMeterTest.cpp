/*
 * Checks mv::LoudnessMeter's integrated loudness against the EBU Tech 3341 sine and gating cases
 * and, when libebur128 is built in, against that library on noise. It also covers channel
 * weighting, inputs with nothing measurable, block timing, the energy-to-LUFS floor and the 48 kHz
 * K-weighting shelf. Most cases go through the local measure helper. It builds a fresh meter for
 * each call, feeds stereo samples one at a time and reads the integrated value once at the end, so
 * no meter state carries over between cases.
 */
#include "analysis/LoudnessMeter.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#if MARVOLT_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <cmath>
#include <iostream>

namespace
{

// A negative numSamples means the whole buffer; a count larger than the buffer is not checked. The
// result is whatever getIntegratedLoudness reports after the last sample.
double measure(const juce::AudioBuffer<float>& audio, double sampleRateHz, int numSamples = -1)
{
    mv::LoudnessMeter meter(sampleRateHz);
    const int n = numSamples < 0 ? audio.getNumSamples() : numSamples;
    const float* left = audio.getReadPointer(0);
    // A mono buffer reads channel 0 for both inputs, so it is measured as identical left and right
    // signals.
    const float* right = audio.getReadPointer(audio.getNumChannels() > 1 ? 1 : 0);
    for (int i = 0; i < n; ++i)
        meter.processSample(left[i], right[i]);
    return meter.getIntegratedLoudness();
}

} // namespace

// The EBU Tech 3341 minimum requirements that concern integrated loudness: steady sines, and the
// two gating cases where quiet passages must not pull the level down.
TEST(LoudnessMeter, MeetsTheEbuLoudnessCasesWithinATenthOfALoudnessUnit)
{
    struct Case
    {
        const char* name;
        std::vector<mv::test::SineSection> sections;
        double expectedLufs;
    };
    // In the two gated cases the -36 and -72 sections must be gated out, so the expected value is
    // that of the -23 section alone.
    const Case cases[] = {
        {"1 kHz at -23 dBFS", {{-23.0, 20.0}}, -23.0},
        {"1 kHz at -33 dBFS", {{-33.0, 20.0}}, -33.0},
        {"relative gate", {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, -23.0},
        {"absolute and relative gates",
         {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}},
         -23.0},
    };

    // Both rates are run because the meter's filters and window lengths depend on the sample rate.
    for (const double sampleRate : {44100.0, 48000.0})
    {
        for (const auto& c : cases)
        {
            const double lufs = measure(mv::test::makeSineSequence(c.sections, sampleRate), sampleRate);
            std::cout << c.name << " at " << sampleRate << " Hz: " << lufs << " LUFS\n";
            EXPECT_NEAR(lufs, c.expectedLufs, 0.1) << c.name << " at " << sampleRate << " Hz";
        }
    }
}

#if MARVOLT_HAVE_EBUR128
TEST(LoudnessMeter, AgreesWithLibebur128OnBroadbandSignals)
{
    struct Case
    {
        const char* name;
        mv::test::Noise kind;
        double levelDbfs;
    };
    const Case cases[] = {
        {"white noise", mv::test::Noise::white, -20.0},
        {"pink noise", mv::test::Noise::pink, -14.0},
        {"pink bursts with quiet gaps", mv::test::Noise::burstyPink, -18.0},
        {"falling pink noise, louder on the left", mv::test::Noise::widePinkSweep, -10.0},
    };

    // The seed advances for every signal, so all eight differ from each other, yet each run
    // reproduces the same noise.
    juce::int64 seed = 1;
    for (const double sampleRate : {44100.0, 48000.0})
    {
        for (const auto& c : cases)
        {
            const auto audio = mv::test::makeNoise(c.kind, c.levelDbfs, 30.0, sampleRate, seed++);

            // The reference runs libebur128 in integrated-loudness mode. Its float input takes
            // interleaved frames, hence the copy below.
            ebur128_state* state = ebur128_init(2, (unsigned long)sampleRate, EBUR128_MODE_I);
            ASSERT_NE(state, nullptr);
            // Frame i holds left at index 2i and right at 2i+1.
            std::vector<float> interleaved((size_t)audio.getNumSamples() * 2);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                interleaved[(size_t)i * 2] = audio.getSample(0, i);
                interleaved[(size_t)i * 2 + 1] = audio.getSample(1, i);
            }
            ebur128_add_frames_float(state, interleaved.data(), (size_t)audio.getNumSamples());
            double reference = 0.0;
            ebur128_loudness_global(state, &reference);
            ebur128_destroy(&state);

            const double lufs = measure(audio, sampleRate);
            std::cout << c.name << " at " << sampleRate << " Hz: " << lufs << " LUFS, libebur128 "
                      << reference << "\n";
            EXPECT_NEAR(lufs, reference, 0.1) << c.name << " at " << sampleRate << " Hz";
            // Exactly 0 is the meter's nothing-measurable result (see the test below), so this
            // shows a real measurement came out.
            EXPECT_LT(lufs, 0.0) << c.name;
        }
    }
}
#endif

TEST(LoudnessMeter, BothChannelsCountWithWeightOne)
{
    const double sampleRate = 48000.0;
    auto both = mv::test::makeSine(997.0, -20.0, 5.0, sampleRate);
    auto leftOnly = both;
    leftOnly.clear(1, 0, leftOnly.getNumSamples());

    // With each channel weighted 1, the second channel doubles the energy: 10·log10(2) ≈ 3.0103 LU
    // louder than left alone.
    EXPECT_NEAR(measure(both, sampleRate) - measure(leftOnly, sampleRate), 10.0 * std::log10(2.0), 1e-3);
}

TEST(LoudnessMeter, NothingMeasurableGivesExactlyZero)
{
    const auto tone = mv::test::makeSine(1000.0, -20.0, 2.0, 44100.0);
    // 0.4 s at 44100 Hz is 17640 samples, so the first case stops at 17639 and never completes a
    // block.
    const int window = (int)std::lround(0.4 * 44100.0);

    struct Case
    {
        const char* name;
        double sampleRate;
        int numSamples;
        float gain;
    };
    // A gain of 1e-4 is -80 dB, putting the -20 dBFS tone near -100, under the absolute gate. The
    // absurd rate gives a window length of 0, checked below.
    const Case cases[] = {
        {"one sample short of a block", 44100.0, window - 1, 1.0f},
        {"below the absolute gate", 44100.0, tone.getNumSamples(), 1.0e-4f},
        {"digital silence", 44100.0, tone.getNumSamples(), 0.0f},
        {"rate 0", 0.0, tone.getNumSamples(), 1.0f},
        {"NaN rate", std::nan(""), tone.getNumSamples(), 1.0f},
        {"absurd rate", 1.0e12, tone.getNumSamples(), 1.0f},
    };

    for (const auto& c : cases)
    {
        auto scaled = tone;
        scaled.applyGain(c.gain);
        // Exact equality: the meter must return 0.0 itself, not a floored level such as
        // energyToLufs(0).
        EXPECT_EQ(measure(scaled, c.sampleRate, c.numSamples), 0.0) << c.name;
    }

    mv::LoudnessMeter absurd(1.0e12);
    EXPECT_EQ(absurd.getWindowLength(), 0); // nothing allocated for it
}

TEST(LoudnessMeter, OneFullWindowGivesExactlyOneBlock)
{
    const double sampleRate = 44100.0;
    const auto tone = mv::test::makeSine(1000.0, -20.0, 1.0, sampleRate);
    mv::LoudnessMeter meter(sampleRate);
    const int window = meter.getWindowLength();
    // 0.4 s × 44100 Hz = 17640 samples per 400 ms block.
    ASSERT_EQ(window, 17640);

    for (int i = 0; i < window; ++i)
        meter.processSample(tone.getSample(0, i), tone.getSample(1, i));
    EXPECT_EQ(meter.getNumBlocks(), 1u);
    EXPECT_LT(meter.getIntegratedLoudness(), 0.0);

    // The next block follows a hop (100 ms) later, not before.
    for (int i = window; i < window + 4409; ++i)
        meter.processSample(tone.getSample(0, i), tone.getSample(1, i));
    EXPECT_EQ(meter.getNumBlocks(), 1u);
    // This is sample 17640 + 4410, one full 100 ms hop after the first block, so the second block
    // completes here.
    meter.processSample(0.0f, 0.0f);
    EXPECT_EQ(meter.getNumBlocks(), 2u);
}

TEST(LoudnessMeter, EnergyToLufsNeverTakesTheLogOfZero)
{
    // -0.691 is the offset at unit energy. Zero and negative energies are clamped to a floor 120
    // dB lower, i.e. an energy of 1e-12.
    EXPECT_NEAR(mv::LoudnessMeter::energyToLufs(1.0), -0.691, 1e-12);
    EXPECT_NEAR(mv::LoudnessMeter::energyToLufs(0.0), -120.691, 1e-9);
    EXPECT_NEAR(mv::LoudnessMeter::energyToLufs(-5.0), -120.691, 1e-9);
}

TEST(LoudnessMeter, ShelfMatchesTheStandardCoefficientsAt48kHz)
{
    // ITU-R BS.1770 gives the first K-weighting stage for 48 kHz as a table; designed from its
    // analog prototype the shelf must land on it, up to the gain rounded to 3.99 dB.
    const auto shelf = mv::LoudnessMeter::makeKWeightingShelf(48000.0);
    const float* c = shelf->getRawCoefficients(); // b0 b1 b2 a1 a2, normalised
    const double expected[] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                               0.73248077421585};
    // The float coefficients are compared with double reference values within 4e-3.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(c[i], expected[i], 4e-3) << i;
}
