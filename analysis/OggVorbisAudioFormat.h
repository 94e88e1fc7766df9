#pragma once

#include "analysis/StreamingAudioReader.h"

namespace mv
{

// Ogg Vorbis through libvorbisfile, registered in place of the framework's reader: decoding runs
// until the decoder reaches the end of the stream, so a last granule position that overstates the
// length neither pads the track with silence nor turns a cut file into a failure. Its readers are
// StreamingAudioReaders and carry the same comment keys as the framework's.
class OggVorbisAudioFormat : public StreamingAudioFormat
{
public:
    OggVorbisAudioFormat();
    ~OggVorbisAudioFormat() override;

    // Null unless the headers are sound and at least one packet decodes.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace mv
