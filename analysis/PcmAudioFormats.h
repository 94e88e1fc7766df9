#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// The framework's WAV reader, shown only the chunks the program needs, and refusing sample
// formats it cannot convert (4, 12, 20-bit and other odd depths: for those its reads report
// success and leave the destination unwritten), more channels than a track may have, and a
// `fmt ` chunk too short to hold its channel count, which the framework would then take from the
// next chunk's header.
//
// Its metadata parsers trust the sizes and counts that chunks claim: a `cue `, `smpl`, `inst` or
// `bext` chunk of a few bytes can make them allocate gigabytes, or build millions of strings, each
// time a reader is made, and they go on with a null pointer when an allocation fails. The program
// uses none of that metadata, so every chunk but `fmt `, `data`, `ds64` and `fact` is hidden from
// them, and so is every `fmt ` or `data` chunk after the first: the framework then plays the first
// `data` chunk, which is the one whose stored size bounds the track's length here.
class CheckedWavAudioFormat : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

// The framework's AIFF reader with the same checks (a `COMM` chunk must hold its channel count),
// shown only `COMM`, `SSND` and `FVER` (the first of each): its `INST` parser allocates the size
// the chunk claims, and its MARK and COMT parsers walk up to 65,535 entries past the end of the
// file.
class CheckedAiffAudioFormat : public juce::AiffAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace mv
