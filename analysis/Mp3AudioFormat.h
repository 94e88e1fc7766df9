#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// MP3 (and MPEG layer I/II) through the system's libmpg123, registered in place of the
// framework's own decoder: a maintained decoder with security fixes from the distribution,
// gapless trimming from the encoder's Info frame, and a real end of stream instead of an
// estimated length. Its readers are StreamingAudioReaders delivering stereo floats (a mono
// stream arrives on both channels).
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    Mp3AudioFormat();
    ~Mp3AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null unless the stream starts with an ID3v2 tag or an MPEG audio frame and at least one
    // frame decodes.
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
