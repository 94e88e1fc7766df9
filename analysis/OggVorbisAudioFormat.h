#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// Ogg Vorbis through libvorbisfile, registered in place of the framework's reader: decoding runs
// until the decoder reaches the end of the stream, so a last granule position that overstates the
// length neither pads the track with silence nor turns a cut file into a failure. Its readers are
// StreamingAudioReaders and carry the same comment keys as the framework's.
class OggVorbisAudioFormat : public juce::AudioFormat
{
public:
    OggVorbisAudioFormat();
    ~OggVorbisAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null unless the headers are sound and at least one packet decodes.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;

    // Reading only.
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

} // namespace mv
