#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace mv::test
{

// Drum patterns over a 4/4 bar of sixteen steps.
enum class DrumStyle
{
    fourOnTheFloor, // kick on every beat, clap on 2 and 4, hats on the offbeats
    breakbeat,      // kick on 1 and the and of 3, snare on 2 and 4, ghost notes, eighth hats
    halfTime,       // kick on 1, snare on 3 only, busy hats
    dembow,         // kick on every beat under a 3+3+2 snare figure
    twoStep,        // kick on 1 and the and-a of 2 and 3, snare on 2 and 4, skipping sixteenth hats
    shuffle,        // kick on 1 and 3, snare on 2 and 4, hats on triplet eighths (all, or shuffled)
    waltz           // three beats to the bar: kick on 1, lighter hits on 2 and 3, eighth hats
};

enum class Timbre
{
    saw,    // bright, 1/h partials, two detuned voices
    square, // odd partials only
    organ,  // drawbar mix of the fundamental and a few upper harmonics
    piano   // stretched (inharmonic) partials that die away faster the higher they are
};

struct SongSpec
{
    int tonicPitchClass = 0; // 0 = C
    bool minor = false;
    double bpm = 120.0;
    double sampleRateHz = 44100.0;
    double seconds = 40.0;
    DrumStyle drums = DrumStyle::fourOnTheFloor;
    Timbre chordTimbre = Timbre::saw;
    Timbre leadTimbre = Timbre::square;
    Timbre bassTimbre = Timbre::saw;
    int progression = 0;        // which of the mode's progressions, modulo their number
    double tuningCents = 0.0;   // every pitched part, against A = 440 Hz
    double leadInSeconds = 0.0; // silence before the first sound
    int pickupBeats = 0;        // beats of drums before the first bar (0..3)
    int introBars = 0;          // bars without drums at the start of the music
    bool hasLead = true;
    float drumsGainDb = 0.0f, bassGainDb = 0.0f, chordsGainDb = 0.0f, leadGainDb = 0.0f;
    float peakLevel = 0.8f; // the finished mix is scaled to this peak
    float reverbWet = 0.0f; // on chords and lead
    juce::int64 seed = 1;   // rhythms, voicings, melody, noise, phases
    int beatsPerBar = 4;    // 3 or 4; the waltz style always plays 3
    // How far every off-beat eighth moves towards the last third of its beat (0 straight, 1 a full
    // triplet shuffle); the sixteenths between move along in proportion.
    double swing = 0.0;
    // Congas on a figure of dotted eighths off the beat, and a shaker on every off-beat sixteenth.
    bool offbeatPercussion = false;
};

struct GeneratedSong
{
    juce::AudioBuffer<float> audio; // stereo
    double firstDownbeatSeconds = 0.0;
    double beatSeconds = 0.5;
};

// A short song in a known key, tempo, metre and bar position: an eight-bar chord progression that
// establishes the key and ends on the tonic, a bass line that plays each chord's root on the one,
// an optional lead melody on chord and scale tones, and drums in the given style with the kick
// on the one. The bars repeat until the song ends.
GeneratedSong makeSong(const SongSpec& spec);

int numProgressions(bool minor);
const char* toString(DrumStyle style);
const char* toString(Timbre timbre);

} // namespace mv::test
