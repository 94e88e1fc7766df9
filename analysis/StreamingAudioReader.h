#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace mv
{

// A reader of a compressed format whose decoder, not its header, decides where the track ends.
// A header may overstate or understate the length, or not know it at all; reading front to back
// with readNext() delivers every frame the decoder produces and then reports the end.
//
// lengthInSamples holds the header's claim, for display and for sizing a first buffer, when the
// file's size makes it believable (kMaxLikelyFramesPerByte); 0 when the header does not know or
// claims more, and the decoder then finds the real length. Random access through the framework's
// read() works too: frames past the real end read as silence and make the read return false.
//
// Always delivers 32-bit floats (usesFloatingPointData is true).
class StreamingAudioReader : public juce::AudioFormatReader
{
public:
    StreamingAudioReader(juce::InputStream* sourceStream, const juce::String& formatName);

    // Far denser than real music (16-bit stereo FLAC at 256:1, MP3 at 5.5 kbps), so every real
    // file's claim is believed and its buffer is sized once; a header that claims hours for a few
    // kilobytes is caught.
    static constexpr double kMaxLikelyFramesPerByte = 64.0;

    // Decodes the next frames in stream order into up to numDestinations channels (a destination
    // may be null). Returns the frames written, at most maxFrames; 0 once the stream has ended.
    int readNext(float* const* destinations, int numDestinations, int maxFrames);

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // The stream's header was sound and at least one frame decoded while opening.
    bool isOpen() const noexcept { return opened; }

protected:
    // Decodes the next chunk of the stream into `decoded` (numChannels channels, resized as
    // needed) and returns its frame count; 0 at the end of the stream or on an error the decoder
    // cannot get past.
    virtual int decodeChunk() = 0;

    // Moves the decoder so that the next chunk starts at or before the frame; returns the frame
    // at which the next chunk starts, or a negative value when seeking failed.
    virtual juce::int64 seekDecoder(juce::int64 frame) = 0;

    // Sets lengthInSamples from the header's claim (see above).
    void setClaimedLength(juce::int64 claimedFrames);

    // What decodeChunk() fills; numChannels channels.
    juce::AudioBuffer<float> decoded;

    // A chunk decoded while opening (to prove the stream holds audio) is kept and served first;
    // the reader counts as open from then on.
    void keepDecodedChunk(int numFrames) noexcept
    {
        pendingFrames = numFrames, pendingStart = 0;
        opened = true;
    }

    // The last step of opening: decodes the first chunk and keeps it; the reader stays closed when
    // the stream holds no decodable audio.
    void openWithFirstChunk();

    // For a decoding library's read callback: reads up to `bytes` (capped to what one
    // InputStream::read takes) and returns the bytes read, 0 at the end or on an error.
    static int readStream(juce::InputStream& stream, void* buffer, size_t bytes);

    // For a decoding library's seek callback: moves the stream to `offset` from SEEK_SET, SEEK_CUR
    // or SEEK_END and returns the new position, or -1 when that position is unknown or unreachable.
    static juce::int64 seekStream(juce::InputStream& stream, juce::int64 offset, int whence);

private:
    bool refill();

    juce::int64 nextFrame = 0;
    int pendingStart = 0;
    int pendingFrames = 0;
    bool ended = false;
    bool opened = false;

    JUCE_DECLARE_NON_COPYABLE(StreamingAudioReader)
};

// A reading-only format whose readers are StreamingAudioReaders of type Reader, each built on
// the stream alone.
class StreamingAudioFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

protected:
    // The reader when it opened; otherwise null, with the stream deleted only when asked.
    template <typename Reader>
    static juce::AudioFormatReader* openReader(juce::InputStream* sourceStream,
                                               bool deleteStreamIfOpeningFails)
    {
        if (sourceStream != nullptr)
        {
            auto reader = std::make_unique<Reader>(sourceStream);
            if (reader->isOpen())
                return reader.release();

            reader->input = nullptr; // the caller decides what happens to the stream
        }

        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }
};

} // namespace mv
