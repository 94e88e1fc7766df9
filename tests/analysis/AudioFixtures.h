#pragma once

#include "support/MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv::test
{

enum class AudioFormatKind
{
    wav,
    aiff,
    flac,
    oggVorbis,
    mp3
};

const char* getExtension(AudioFormatKind kind);

// Kick-like bursts on every beat at the given tempo over a quiet tone, so the analysis has a
// tempo to find; the right channel is a little quieter than the left.
float clickTrackSample(int channel, juce::int64 frame, double sampleRate, double bpm);

// Writes a generated file; MP3 goes through Debian's lame encoder from a temporary WAV file.
// False when the format cannot be written here (no lame on the PATH for MP3).
bool writeAudioFile(const juce::File& file, AudioFormatKind kind, double sampleRate, int numChannels,
                    double seconds, double bpm = 120.0);

// The same click track as an MP3 encoded by lame with extra options (for example "-t", which
// leaves out the Info frame). False when lame is not installed or fails.
bool writeMp3(const juce::File& file, double sampleRate, int numChannels, double seconds,
              const juce::StringArray& lameOptions, double bpm = 120.0);

// The path of the lame encoder, or an empty string when it is not installed.
juce::String findLame();

// A reader of a generated stereo tone whose reads fail from `failFromFrame` on, as a damaged or
// vanishing file would.
class FailingReader : public juce::AudioFormatReader
{
public:
    FailingReader(double rate, juce::int64 length, juce::int64 failFromFrame);

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    juce::int64 failFrom;
};

} // namespace mv::test
