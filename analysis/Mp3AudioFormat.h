#pragma once

#include "analysis/StreamingAudioReader.h"

namespace mv
{

// MP3 (and MPEG layer I/II) through the system's libmpg123, registered in place of the
// framework's own decoder: a maintained decoder with security fixes from the distribution,
// gapless trimming from the encoder's Info frame, and a real end of stream instead of an
// estimated length. Its readers are StreamingAudioReaders delivering stereo floats (a mono
// stream arrives on both channels).
class Mp3AudioFormat : public StreamingAudioFormat
{
public:
    Mp3AudioFormat();
    ~Mp3AudioFormat() override;

    // Null unless the stream starts with an ID3v2 tag or an MPEG audio frame and at least one
    // frame decodes.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace mv
