// Tempo, beats and first downbeat of generated songs in the styles where a tempo detector most
// often lands on the wrong metrical level: straight four-to-the-floor and two-step, half-time,
// shuffles and triplet hats, three beats to the bar, breakbeats at 160 to 180 BPM, and slow
// grooves under busy off-beat percussion. Each row is one song with its known tempo.

#include "analysis/TrackAnalyser.h"
#include "support/GeneratedSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace
{

using mv::test::DrumStyle;
using mv::test::SongSpec;
using mv::test::Timbre;

// Thirty seconds hold about 41 beats at the slowest row (82 BPM) and 90 at the fastest (180 BPM),
// so the beat check below covers many beats.
constexpr double kSongSeconds = 30.0;
// Relative: at 128 BPM the found tempo may miss by 0.64 BPM; half, double or two-thirds tempo
// misses by far more.
constexpr double kTempoTolerance = 0.005;
// Used both for the worst single beat and for the first downbeat.
constexpr double kBeatToleranceSeconds = 0.030;
// At zero, every row must get its tempo right for the test to pass.
constexpr int kMaxWrongTempos = 0;

// group labels the printed line and keys the per-group tally; the other fields go to the song
// generator unchanged.
struct Row
{
    const char* group;
    DrumStyle drums;
    double bpm;
    double swing;
    bool offbeatPercussion;
};

// clang-format off
const Row kRows[] = {
    {"straight",   DrumStyle::fourOnTheFloor, 122.0, 0.0, false},
    {"straight",   DrumStyle::fourOnTheFloor, 128.0, 0.0, true},
    {"straight",   DrumStyle::twoStep,        131.5, 0.0, false},
    {"straight",   DrumStyle::twoStep,        136.0, 0.0, true},
    {"straight",   DrumStyle::dembow,         98.0,  0.0, false},
    {"straight",   DrumStyle::fourOnTheFloor, 112.0, 0.0, false},
    {"half-time",  DrumStyle::halfTime,       140.0, 0.0, false},
    {"half-time",  DrumStyle::halfTime,       150.0, 0.0, true},
    {"half-time",  DrumStyle::halfTime,       132.0, 0.0, false},
    {"half-time",  DrumStyle::halfTime,       145.0, 0.0, false},
    {"half-time",  DrumStyle::halfTime,       155.0, 0.0, true},
    {"shuffle",    DrumStyle::shuffle,        84.0,  1.0, false},
    {"shuffle",    DrumStyle::shuffle,        90.0,  1.0, true},
    {"shuffle",    DrumStyle::shuffle,        96.0,  0.8, false},
    {"shuffle",    DrumStyle::shuffle,        105.0, 1.0, false},
    {"shuffle",    DrumStyle::shuffle,        118.0, 1.0, true},
    {"shuffle",    DrumStyle::breakbeat,      92.0,  0.6, false},
    {"shuffle",    DrumStyle::breakbeat,      104.0, 1.0, true},
    {"shuffle",    DrumStyle::twoStep,        134.0, 0.5, false},
    {"3/4",        DrumStyle::waltz,          88.0,  0.0, false},
    {"3/4",        DrumStyle::waltz,          104.0, 0.0, false},
    {"3/4",        DrumStyle::waltz,          120.0, 0.0, true},
    {"3/4",        DrumStyle::waltz,          138.0, 0.0, false},
    {"3/4",        DrumStyle::waltz,          96.0,  1.0, false},
    {"3/4",        DrumStyle::waltz,          150.0, 0.0, false},
    {"160-180",    DrumStyle::breakbeat,      160.0, 0.0, false},
    {"160-180",    DrumStyle::breakbeat,      165.0, 0.0, true},
    {"160-180",    DrumStyle::breakbeat,      170.0, 0.0, false},
    {"160-180",    DrumStyle::breakbeat,      172.0, 0.0, true},
    {"160-180",    DrumStyle::breakbeat,      174.0, 0.0, false},
    {"160-180",    DrumStyle::breakbeat,      176.0, 0.0, false},
    {"160-180",    DrumStyle::breakbeat,      178.0, 0.0, true},
    {"160-180",    DrumStyle::breakbeat,      180.0, 0.0, false},
    {"slow",       DrumStyle::breakbeat,      82.0,  0.0, true},
    {"slow",       DrumStyle::breakbeat,      85.0,  0.0, false},
    {"slow",       DrumStyle::breakbeat,      88.0,  0.0, true},
    {"slow",       DrumStyle::dembow,         90.0,  0.0, true},
    {"slow",       DrumStyle::breakbeat,      95.0,  0.0, false},
    {"slow",       DrumStyle::dembow,         86.0,  0.0, false},
    {"slow",       DrumStyle::breakbeat,      100.0, 0.0, true},
    {"shuffle",    DrumStyle::breakbeat,      96.0,  1.0, false},
};
// clang-format on

SongSpec makeSpec(const Row& row, int index)
{
    // The seed depends only on the row's index, so each row renders the same song on every run.
    // The draws below must stay in this order: adding or moving one changes every field drawn
    // after it.
    juce::Random random(48611 * (index + 1));
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * random.nextDouble(); };

    SongSpec spec;
    spec.drums = row.drums;
    spec.bpm = row.bpm;
    spec.swing = row.swing;
    spec.offbeatPercussion = row.offbeatPercussion;
    spec.seconds = kSongSeconds;
    // Rows 2, 5, 8 and so on are rendered at 48 kHz, the rest at 44.1 kHz.
    spec.sampleRateHz = index % 3 == 2 ? 48000.0 : 44100.0;
    spec.seed = random.nextInt64();
    spec.tonicPitchClass = random.nextInt(12);
    spec.minor = random.nextBool();

    constexpr Timbre timbres[] = {Timbre::saw, Timbre::square, Timbre::organ, Timbre::piano};
    spec.chordTimbre = timbres[random.nextInt(4)];
    spec.leadTimbre = timbres[random.nextInt(4)];
    spec.bassTimbre = timbres[random.nextInt(3)]; // no piano bass
    spec.progression = random.nextInt(mv::test::numProgressions(spec.minor));
    spec.tuningCents = uniform(-25.0, 25.0);
    // Half the songs start at once; the other half have up to 1.5 s of lead-in.
    spec.leadInSeconds = random.nextBool() ? 0.0 : uniform(0.0, 1.5);
    // Three draws in ten (0, 1 or 2 of 0..9) give a pickup of one or two beats before the first
    // downbeat.
    spec.pickupBeats = random.nextInt(10) < 3 ? 1 + random.nextInt(2) : 0;
    // An intro of one or two bars comes only when there is no pickup, and then one time in four.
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

// Per-song result. The error fields stay at -1 when the tempo was wrong, and print as -1000 ms.
struct Outcome
{
    double foundBpm = 0.0;
    bool tempoRight = false;
    bool beatsRight = false;
    // False for a waltz or any bar not of four beats; such songs are left out of the downbeat
    // count.
    bool hasBarsOfFour = true;
    bool downbeatRight = false;
    double worstBeatErrorSeconds = -1.0;
    double downbeatErrorSeconds = -1.0;
};

// For a = 0.1 and b = 1.9 with a period of 2.0: fmod gives 1.8, and min(1.8, 0.2) gives 0.2.
double circularDistance(double a, double b, double period)
{
    const double d = std::fmod(std::abs(a - b), period);
    return std::min(d, period - d);
}

Outcome analyseSong(const SongSpec& spec)
{
    // Besides the audio, the song carries its true first downbeat and beat length, which serve as
    // the truth below.
    auto song = mv::test::makeSong(spec);
    // The buffer is created empty and then takes the song's audio, so analyse sees the whole
    // rendering.
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, 0, spec.sampleRateHz));
    track->audio = std::move(song.audio);
    track->analyse();

    Outcome outcome;
    outcome.foundBpm = track->bpm;
    outcome.tempoRight = std::abs(track->bpm - spec.bpm) <= kTempoTolerance * spec.bpm;
    outcome.hasBarsOfFour = spec.drums != DrumStyle::waltz && spec.beatsPerBar == 4;
    // Beat and downbeat checks mean nothing on a wrong tempo, so they stay false.
    if (!outcome.tempoRight)
        return outcome;

    // Every beat the song plays, from the pickup to the end, against the nearest grid beat.
    const double gridPeriod = 60.0 / track->bpm;
    outcome.worstBeatErrorSeconds = 0.0;
    // Starting at minus the pickup includes the beats before the first downbeat; the loop stops at
    // the first beat at or past the song's end.
    for (int k = -spec.pickupBeats;; ++k)
    {
        const double t = song.firstDownbeatSeconds + k * song.beatSeconds;
        if (t >= spec.seconds)
            break;
        // Nearest grid beat: with a period of 0.5 and an offset of 0.12, t = 1.63 gives
        // round(3.02) = 3, grid beat 1.62, error 10 ms.
        const double beatsFromOffset = std::round((t - track->gridOffset) / gridPeriod);
        outcome.worstBeatErrorSeconds = std::max(
            outcome.worstBeatErrorSeconds, std::abs(t - (track->gridOffset + beatsFromOffset * gridPeriod)));
    }
    // The grid runs at the found tempo, so any tempo miss drifts: at 120 BPM, 0.1 BPM off moves
    // each beat about 0.4 ms, some 25 ms over 60 beats.
    outcome.beatsRight = outcome.worstBeatErrorSeconds <= kBeatToleranceSeconds;

    // Measured modulo a four-beat bar: at 120 BPM (a 2 s bar), an offset one beat early is 0.5 s
    // off, while a whole bar off counts as right.
    outcome.downbeatErrorSeconds =
        circularDistance(track->gridOffset, song.firstDownbeatSeconds, 4.0 * song.beatSeconds);
    outcome.downbeatRight = outcome.downbeatErrorSeconds <= kBeatToleranceSeconds;
    return outcome;
}

} // namespace

TEST(TempoAccuracy, GeneratedSongsInStylesThatInviteOctaveAndMetreErrors)
{
    constexpr int numRows = (int)std::size(kRows);
    // All specs are made here on one thread; each has its own generator, so the songs do not
    // depend on thread timing.
    std::vector<SongSpec> specs;
    for (int i = 0; i < numRows; ++i)
        specs.push_back(makeSpec(kRows[i], i));

    // Songs are independent; a few at a time keep the test short on a machine with cores to spare.
    std::vector<Outcome> outcomes((size_t)numRows);
    // Batches of four: each batch is waited for in full before the next starts.
    constexpr int kParallelSongs = 4;
    for (int first = 0; first < numRows; first += kParallelSongs)
    {
        std::vector<std::future<Outcome>> running;
        for (int i = first; i < std::min(numRows, first + kParallelSongs); ++i)
            running.push_back(std::async(std::launch::async, analyseSong, specs[(size_t)i]));
        for (int i = first; i < std::min(numRows, first + kParallelSongs); ++i)
            outcomes[(size_t)i] = running[(size_t)(i - first)].get();
    }

    struct Tally
    {
        int songs = 0, tempos = 0, beats = 0, barsOfFour = 0, downbeats = 0;
    };
    // std::map sorts the groups alphabetically, so order records first appearance; the last
    // shuffle row joins the shuffle tally already listed.
    std::map<std::string, Tally> tallies;
    std::vector<std::string> order;
    Tally all;

    std::printf("Generated songs in tempo-critical styles:\n");
    for (int i = 0; i < numRows; ++i)
    {
        const auto& row = kRows[i];
        const auto& spec = specs[(size_t)i];
        const auto& o = outcomes[(size_t)i];
        std::printf("  %-9s %-17s swing %.1f %-5s %5.1f kHz  %6.2f -> %6.2f BPM  beats %5.0f ms  downbeat "
                    "%5.0f ms%s\n",
                    row.group, mv::test::toString(row.drums), row.swing, row.offbeatPercussion ? "perc" : "",
                    spec.sampleRateHz / 1000.0, spec.bpm, o.foundBpm, o.worstBeatErrorSeconds * 1000.0,
                    o.downbeatErrorSeconds * 1000.0, o.hasBarsOfFour ? "" : " (3/4)");

        // Checked before operator[] below, which would insert the group and hide that it is new.
        if (tallies.find(row.group) == tallies.end())
            order.push_back(row.group);
        for (auto* t : {&tallies[row.group], &all})
        {
            t->songs += 1;
            t->tempos += o.tempoRight ? 1 : 0;
            // beatsRight is set only on a right tempo, so beats never exceed tempos.
            t->beats += o.beatsRight ? 1 : 0;
            // Songs eligible for the downbeat check: right tempo and four-beat bars.
            t->barsOfFour += o.tempoRight && o.hasBarsOfFour ? 1 : 0;
            t->downbeats += o.tempoRight && o.hasBarsOfFour && o.downbeatRight ? 1 : 0;
        }
    }

    std::printf(
        "  %-9s  tempo within 0.5 %%   beats within 30 ms   first downbeat within 30 ms (bars of four)\n",
        "style");
    for (const auto& group : order)
    {
        const auto& t = tallies[group];
        // Beats are shown out of right tempos and downbeats out of eligible songs, the same sets
        // they were counted among.
        std::printf("  %-9s  %2d of %2d             %2d of %2d             %2d of %2d\n", group.c_str(),
                    t.tempos, t.songs, t.beats, t.tempos, t.downbeats, t.barsOfFour);
    }
    std::printf("  %-9s  %2d of %2d             %2d of %2d             %2d of %2d\n", "all", all.tempos,
                all.songs, all.beats, all.tempos, all.downbeats, all.barsOfFour);

    // Every tempo right, every right tempo with all beats within 30 ms, and every eligible song
    // with its downbeat within 30 ms.
    EXPECT_GE(all.tempos, all.songs - kMaxWrongTempos);
    EXPECT_EQ(all.beats, all.tempos);
    EXPECT_EQ(all.downbeats, all.barsOfFour);
}
