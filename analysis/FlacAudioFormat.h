#pragma once

#include "analysis/StreamingAudioReader.h"

namespace mv
{

// FLAC through libFLAC, registered in place of the framework's reader: decoding runs until the
// decoder reaches the end of the stream, so a STREAMINFO that overstates the length (or gives
// none, as streamed encodes do) neither pads the track with silence nor refuses it. Its readers
// are StreamingAudioReaders.
class FlacAudioFormat : public StreamingAudioFormat
{
public:
    FlacAudioFormat();
    ~FlacAudioFormat() override;

    // Null unless the metadata is sound and at least one audio frame decodes.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace mv
