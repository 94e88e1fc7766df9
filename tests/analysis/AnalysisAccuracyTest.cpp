// Key, tempo, beat grid and downbeat of generated songs whose truth is known: all 24 keys at
// 44.1 and 48 kHz, five drum styles from 80 to 175 BPM, four timbres, bass lines, chord
// progressions in major and minor, tunings off 440 Hz, lead-ins, pickups, intros without drums,
// and varied mixes. Each set of 24 songs is its own test so that they run in parallel.

#include "analysis/TrackAnalyser.h"
#include "support/GeneratedSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{

using mv::test::DrumStyle;
using mv::test::SongSpec;
using mv::test::Timbre;

// Tempo must fall within 0.5 % of the truth, for example 120 ± 0.6 BPM; beats and downbeats must
// fall within 30 ms.
constexpr double kSongSeconds = 30.0;
constexpr double kTempoTolerance = 0.005;
constexpr double kBeatToleranceSeconds = 0.030;

constexpr double kMinWeightedKeyScore = 0.90;
// A share of 1.0 means every song's tempo must be right.
constexpr double kMinTempoShare = 1.0;
constexpr double kMinDownbeatShare = 0.90;

// Weighted key score: exact 1, a fifth away in the same mode 0.5, relative 0.3, parallel 0.2.
double keyScore(const mv::MusicalKey& truth, const mv::MusicalKey& found)
{
    // A missing key scores nothing.
    if (!found.isPresent())
        return 0.0;
    if (found == truth)
        return 1.0;

    // Semitones from the true tonic up to the found one, wrapped into 0..11; the second modulo
    // handles negative differences. For example, found 2 and truth 9 give (−7 + 12) % 12 = 5, a
    // fifth below, which scores 0.5 when the modes match.
    const int up = ((found.pitch - truth.pitch) % 12 + 12) % 12;
    if (found.minor == truth.minor && (up == 7 || up == 5))
        return 0.5;
    // The relative key is 9 semitones up from a major truth to a minor result, or 3 up from a
    // minor truth to a major result.
    if (found.minor != truth.minor && up == (truth.minor ? 3 : 9))
        return 0.3;
    if (found.minor != truth.minor && up == 0)
        return 0.2;
    return 0.0;
}

// Distance on a circle of the given period; for example, a = 0.1, b = 1.9 and period 2 give d =
// 1.8 and a result of min(1.8, 0.2) = 0.2.
double circularDistance(double a, double b, double period)
{
    const double d = std::fmod(std::abs(a - b), period);
    return std::min(d, period - d);
}

SongSpec makeSpec(int group, int tonic, bool minor, double sampleRateHz)
{
    // The seed depends only on group and tonic, so every song can be reproduced and differs
    // between groups.
    juce::Random random(7919 * (group + 1) + 104729 * (tonic + 1));
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * random.nextDouble(); };

    SongSpec spec;
    spec.tonicPitchClass = tonic;
    spec.minor = minor;
    spec.sampleRateHz = sampleRateHz;
    spec.seconds = kSongSeconds;
    spec.seed = random.nextInt64();

    constexpr DrumStyle styles[] = {DrumStyle::fourOnTheFloor, DrumStyle::breakbeat, DrumStyle::halfTime,
                                    DrumStyle::dembow, DrumStyle::twoStep};
    // The style cycles with tonic + group, so each run of twelve tonics covers all five styles.
    spec.drums = styles[(tonic + group) % 5];
    switch (spec.drums)
    {
        case DrumStyle::fourOnTheFloor:
            spec.bpm = uniform(100.0, 140.0);
            break;
        case DrumStyle::breakbeat: // hip-hop and breaks, or drum and bass
            // The parity of tonic / 5 + group chooses between the slow and the fast breakbeat
            // range.
            spec.bpm = (tonic / 5 + group) % 2 == 0 ? uniform(80.0, 110.0) : uniform(160.0, 175.0);
            break;
        case DrumStyle::halfTime:
            spec.bpm = uniform(130.0, 155.0);
            break;
        case DrumStyle::dembow:
            spec.bpm = uniform(86.0, 105.0);
            break;
        case DrumStyle::twoStep:
            spec.bpm = uniform(126.0, 138.0);
            break;
    }

    constexpr Timbre timbres[] = {Timbre::saw, Timbre::square, Timbre::organ, Timbre::piano};
    spec.chordTimbre = timbres[(tonic + 2 * group) % 4];
    spec.leadTimbre = timbres[random.nextInt(4)];
    // nextInt(3) reaches only the first three timbres, leaving piano out.
    spec.bassTimbre = timbres[random.nextInt(3)]; // no piano bass
    spec.progression = random.nextInt(mv::test::numProgressions(minor));
    spec.tuningCents = uniform(-25.0, 25.0);
    spec.leadInSeconds = random.nextBool() ? 0.0 : uniform(0.0, 1.5);
    // Three draws in ten give one to three pickup beats.
    spec.pickupBeats = random.nextInt(10) < 3 ? 1 + random.nextInt(3) : 0;
    // Intros occur only without a pickup, with a one-in-four chance, and last one or two bars.
    spec.introBars = spec.pickupBeats == 0 && random.nextInt(4) == 0 ? 1 + random.nextInt(2) : 0;
    spec.hasLead = random.nextInt(4) != 0;
    spec.drumsGainDb = (float)uniform(-6.0, 0.0);
    spec.bassGainDb = (float)uniform(-6.0, 2.0);
    spec.chordsGainDb = (float)uniform(-4.0, 4.0);
    spec.leadGainDb = (float)uniform(-6.0, 2.0);
    spec.peakLevel = (float)uniform(0.3, 0.95);
    spec.reverbWet = random.nextBool() ? (float)uniform(0.05, 0.3) : 0.0f;
    return spec;
}

struct Outcome
{
    double keyScore = 0.0;
    bool tempoRight = false;
    bool beatsRight = false;
    bool downbeatRight = false;
};

Outcome analyseSong(const SongSpec& spec)
{
    auto song = mv::test::makeSong(spec);
    // The buffer is created empty and the generated audio is moved into it before analysis fills
    // in the key, tempo and grid.
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, 0, spec.sampleRateHz));
    track->audio = std::move(song.audio);
    track->analyse();

    Outcome outcome;
    const mv::MusicalKey truth{spec.tonicPitchClass, spec.minor};
    const mv::MusicalKey found{track->keyPitch, track->keyMinor};
    outcome.keyScore = keyScore(truth, found);
    outcome.tempoRight = std::abs(track->bpm - spec.bpm) <= kTempoTolerance * spec.bpm;

    // A value of −1 marks "not measured" and prints as −1000 ms when the tempo was wrong.
    double worstBeatError = -1.0, downbeatError = -1.0;
    if (outcome.tempoRight)
    {
        // Every beat the song plays, from the pickup to the end, against the nearest grid beat.
        const double gridPeriod = 60.0 / track->bpm;
        worstBeatError = 0.0;
        // Starting at −pickupBeats checks the pickup beats before the first downbeat as well; the
        // loop stops at the first beat at or past the song's length.
        for (int k = -spec.pickupBeats;; ++k)
        {
            const double t = song.firstDownbeatSeconds + k * song.beatSeconds;
            if (t >= spec.seconds)
                break;
            // The grid index nearest to the true beat, using the detected period, so any tempo
            // error accumulates over the 30 s.
            const double beatsFromOffset = std::round((t - track->gridOffset) / gridPeriod);
            worstBeatError =
                std::max(worstBeatError, std::abs(t - (track->gridOffset + beatsFromOffset * gridPeriod)));
        }
        outcome.beatsRight = worstBeatError <= kBeatToleranceSeconds;

        // Measured modulo one four-beat bar, so a grid offset that is a whole number of bars away
        // still counts as right.
        downbeatError =
            circularDistance(track->gridOffset, song.firstDownbeatSeconds, 4.0 * song.beatSeconds);
        outcome.downbeatRight = downbeatError <= kBeatToleranceSeconds;
    }

    std::printf(
        "  %-17s chords %-6s lead %-6s bass %-6s %+5.1f ct  key %-3s -> %-3s (%.1f)  %6.2f -> %6.2f BPM"
        "  beats %5.0f ms  downbeat %5.0f ms\n",
        mv::test::toString(spec.drums), mv::test::toString(spec.chordTimbre),
        mv::test::toString(spec.leadTimbre), mv::test::toString(spec.bassTimbre), spec.tuningCents,
        truth.toStandardString().toRawUTF8(), found.toStandardString().toRawUTF8(), outcome.keyScore,
        spec.bpm, track->bpm, worstBeatError * 1000.0, downbeatError * 1000.0);
    return outcome;
}

// All 24 keys at one rate: the set's major songs as group 4 * set + 2 * rate index, its minor
// songs as the next group, so every set and rate has its own styles, timbres and tempos.
void checkKeysAtRate(int set, double sampleRateHz)
{
    // Any rate other than 44100 Hz counts as index 1.
    const int rateIndex = sampleRateHz == 44100.0 ? 0 : 1;
    std::printf("Generated songs, set %d at %.1f kHz:\n", set, sampleRateHz / 1000.0);

    std::vector<Outcome> outcomes;
    for (const bool minor : {false, true})
        for (int tonic = 0; tonic < 12; ++tonic)
            outcomes.push_back(
                analyseSong(makeSpec(4 * set + 2 * rateIndex + (minor ? 1 : 0), tonic, minor, sampleRateHz)));

    double weighted = 0.0;
    int tempos = 0, beats = 0, downbeats = 0;
    for (const auto& o : outcomes)
    {
        weighted += o.keyScore;
        tempos += o.tempoRight ? 1 : 0;
        beats += o.beatsRight ? 1 : 0;
        downbeats += o.downbeatRight ? 1 : 0;
    }
    const auto n = (double)outcomes.size();
    weighted /= n;

    std::printf(
        "  weighted key score %.1f %%, tempo within 0.5 %%: %d of %d, of those beats within 30 ms: %d, "
        "first downbeat within 30 ms: %d\n",
        100.0 * weighted, tempos, (int)n, beats, downbeats);

    EXPECT_GE(weighted, kMinWeightedKeyScore);
    EXPECT_GE(tempos, kMinTempoShare * n);
    // Every song with the right tempo must also have all of its beats within tolerance.
    EXPECT_EQ(beats, tempos);
    // At least 90 % of the songs with the right tempo must also have the right downbeat.
    EXPECT_GE(downbeats, kMinDownbeatShare * tempos);
}

} // namespace

TEST(AnalysisAccuracy, GeneratedSongsInAllKeysAt44100Hz)
{
    checkKeysAtRate(0, 44100.0);
}

TEST(AnalysisAccuracy, GeneratedSongsInAllKeysAt48000Hz)
{
    checkKeysAtRate(0, 48000.0);
}

TEST(AnalysisAccuracy, MoreGeneratedSongsInAllKeysAt44100Hz)
{
    checkKeysAtRate(1, 44100.0);
}

TEST(AnalysisAccuracy, MoreGeneratedSongsInAllKeysAt48000Hz)
{
    checkKeysAtRate(1, 48000.0);
}
