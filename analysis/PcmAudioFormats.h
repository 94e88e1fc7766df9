#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// The framework's WAV reader, refusing sample formats it cannot convert (4, 12, 20-bit and other
// odd depths): for those its reads report success and leave the destination unwritten.
class CheckedWavAudioFormat : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

// The framework's AIFF reader with the same depth check. Its MARK and COMT parsers loop over the
// entry count a chunk claims, up to 65,535, reading on past the end of the file; a chunk whose
// count could not fit in its own size is hidden from them, so the work stays bounded by the file.
class CheckedAiffAudioFormat : public juce::AiffAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace mv
