#include "analysis/Mp3AudioFormat.h"

#include "analysis/StreamingAudioReader.h"

#include <mpg123.h>

#include <mutex>
#include <vector>

namespace mv
{

namespace
{
const char* const kFormatName = "MP3 file";

// Bytes of decoded stereo floats asked of the decoder at a time: a few MPEG frames.
constexpr int kChunkFrames = 4 * 1152;
constexpr int kOutputChannels = 2;

// The start of a real MP3: an ID3v2 tag or a frame header (sync, a valid layer, bit rate and
// sampling rate). Anything else is left to the other formats, so that random bytes are never
// searched for something that looks like a frame.
bool looksLikeMpegAudio(juce::InputStream& stream)
{
    std::uint8_t head[4] = {};
    const auto start = stream.getPosition();
    const bool got = stream.read(head, 4) == 4;
    stream.setPosition(start);

    if (!got)
        return false;

    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3')
        return true;

    const bool sync = head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
    const int version = (head[1] >> 3) & 3;   // 1 is reserved
    const int layer = (head[1] >> 1) & 3;     // 0 is reserved
    const int bitRateIndex = head[2] >> 4;    // 15 is invalid
    const int rateIndex = (head[2] >> 2) & 3; // 3 is reserved

    return sync && version != 1 && layer != 0 && bitRateIndex != 15 && rateIndex != 3;
}

void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

class Mp3Reader final : public StreamingAudioReader
{
public:
    explicit Mp3Reader(juce::InputStream* stream) : StreamingAudioReader(stream, kFormatName)
    {
        initialiseLibraryOnce();
        handle = mpg123_new(nullptr, nullptr);
        if (handle == nullptr)
            return;

        mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);

        // Stereo floats at whatever rate the stream has; fixed to that rate once it is known.
        mpg123_format_none(handle);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates(&rates, &numRates);
        for (size_t i = 0; i < numRates; ++i)
            mpg123_format(handle, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle(handle, &readCallback, &seekCallback, nullptr) != MPG123_OK ||
            mpg123_open_handle(handle, input) != MPG123_OK)
            return;

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK ||
            channels != kOutputChannels || encoding != MPG123_ENC_FLOAT_32 || rate <= 0)
            return;

        // A stream that changes its rate part-way ends there rather than playing at the wrong speed.
        mpg123_format_none(handle);
        mpg123_format(handle, rate, MPG123_STEREO, MPG123_ENC_FLOAT_32);

        sampleRate = (double)rate;
        numChannels = kOutputChannels;

        // The Info frame's count (exact), or an estimate from the size and the first frame.
        setClaimedLength((juce::int64)mpg123_length(handle));

        // The stream must hold at least one decodable frame.
        openWithFirstChunk();
    }

    ~Mp3Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }

protected:
    int decodeChunk() override
    {
        decoded.setSize(kOutputChannels, kChunkFrames, false, false, true);
        interleaved.resize((size_t)kChunkFrames * kOutputChannels);

        size_t bytes = 0;
        int result = MPG123_OK;

        // A frame that fails to decode is skipped by the library; only the end or a hard error
        // stops. Loops while nothing came out of a call that did not end the stream.
        for (int attempt = 0; attempt < kMaxEmptyReads; ++attempt)
        {
            result = mpg123_read(handle, interleaved.data(), interleaved.size() * sizeof(float), &bytes);

            if (bytes > 0 || (result != MPG123_OK && result != MPG123_NEW_FORMAT))
                break;
        }

        const int frames = (int)(bytes / (sizeof(float) * kOutputChannels));

        for (int c = 0; c < kOutputChannels; ++c)
        {
            auto* out = decoded.getWritePointer(c);
            for (int i = 0; i < frames; ++i)
                out[i] = interleaved[(size_t)(i * kOutputChannels + c)];
        }

        return frames;
    }

    juce::int64 seekDecoder(juce::int64 frame) override
    {
        const auto at = mpg123_seek(handle, (off_t)frame, SEEK_SET);
        return at < 0 ? -1 : (juce::int64)at;
    }

private:
    static constexpr int kMaxEmptyReads = 64;

    static juce::InputStream& stream(void* source) { return *static_cast<juce::InputStream*>(source); }

    static mpg123_ssize_t readCallback(void* source, void* buffer, size_t bytes)
    {
        return (mpg123_ssize_t)readStream(stream(source), buffer, bytes);
    }

    static off_t seekCallback(void* source, off_t offset, int whence)
    {
        return (off_t)seekStream(stream(source), (juce::int64)offset, whence);
    }

    mpg123_handle* handle = nullptr;
    std::vector<float> interleaved;
};
} // namespace

Mp3AudioFormat::Mp3AudioFormat() : StreamingAudioFormat(kFormatName, ".mp3") {}

Mp3AudioFormat::~Mp3AudioFormat() = default;

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                         bool deleteStreamIfOpeningFails)
{
    // Random bytes are never searched for something frame-like.
    if (sourceStream != nullptr && !looksLikeMpegAudio(*sourceStream))
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    return openReader<Mp3Reader>(sourceStream, deleteStreamIfOpeningFails);
}

} // namespace mv
