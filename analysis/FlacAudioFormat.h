#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// FLAC through libFLAC, registered in place of the framework's reader: decoding runs until the
// decoder reaches the end of the stream, so a STREAMINFO that overstates the length (or gives
// none, as streamed encodes do) neither pads the track with silence nor refuses it. Its readers
// are StreamingAudioReaders.
class FlacAudioFormat : public juce::AudioFormat
{
public:
    FlacAudioFormat();
    ~FlacAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null unless the metadata is sound and at least one audio frame decodes.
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
