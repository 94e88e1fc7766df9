#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace mv::test
{

// Deterministic test signals with known truth. All return stereo buffers (both channels equal
// unless said otherwise) at the given rate.

// Converts a level in dBFS to a peak amplitude.
float dbfsToGain(double dbfs);

// A sine of the given peak level on both channels.
juce::AudioBuffer<float> makeSine(double frequencyHz, double levelDbfs, double seconds, double sampleRateHz);

// One section of a piecewise signal: a 1 kHz sine at a level for a duration.
struct SineSection
{
    double levelDbfs;
    double seconds;
};

// Consecutive 1 kHz sine sections, phase-continuous, as in the EBU loudness test cases.
juce::AudioBuffer<float> makeSineSequence(const std::vector<SineSection>& sections, double sampleRateHz);

struct ClickTrack
{
    double bpm = 120.0;
    double firstBeatSeconds = 0.0;
    double seconds = 30.0;
    double sampleRateHz = 44100.0;
    float level = 0.5f;
    // When accentEvery > 0, beats accentFirst, accentFirst + accentEvery ... get accentLevel
    // instead of level.
    int accentEvery = 0;
    int accentFirst = 0;
    float accentLevel = 1.0f;
};

// A beat of decaying low bursts (a 60 Hz tone with a fast exponential decay) starting exactly at
// firstBeatSeconds + k * 60 / bpm.
juce::AudioBuffer<float> makeClickTrack(const ClickTrack& spec);

// An I-IV-V-I cadence (i-iv-V-i with a major dominant in minor keys) of chords made of harmonic
// tones, repeated to fill the duration. tonic is a pitch class, 0 = C; the chords start at the
// tonic above registerMidiNote (60 = middle C) and the bass sits an octave below, so every key
// lies in the same register.
juce::AudioBuffer<float> makeCadence(int tonicPitchClass, bool minor, double seconds, double sampleRateHz,
                                     int registerMidiNote = 60);

enum class Noise
{
    white,
    pink,
    burstyPink,    // pink noise switched on and off in uneven bursts, with quiet gaps
    widePinkSweep, // pink noise with a level ramp and different left and right content
};

// Seeded broadband noise at roughly the given RMS level in dBFS.
juce::AudioBuffer<float> makeNoise(Noise kind, double levelDbfs, double seconds, double sampleRateHz,
                                   juce::int64 seed);

// Writes the buffer (its channels as they are) in the given format; false when that fails.
bool writeAudioFile(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                    double sampleRateHz, int bitsPerSample, int qualityIndex = 0);

// Writes the buffer (its channels as they are) as a WAV file; false when that fails.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz,
              int bitsPerSample);

// A WAV file's audio, all its channels and frames; an empty buffer (no channels) when the file
// cannot be read or holds no frames.
juce::AudioBuffer<float> readWav(const juce::File& file);

} // namespace mv::test
