#include "analysis/FlacAudioFormat.h"

#include "analysis/StreamingAudioReader.h"
#include "analysis/TrackMetadata.h"

#include <FLAC/stream_decoder.h>

namespace mv
{

namespace
{
const char* const kFormatName = "FLAC file";

// Decoder calls that may pass without a frame coming out (metadata, a lost sync) before the
// stream counts as ended; each one consumes input, so this only guards against a stuck decoder.
constexpr int kMaxCallsWithoutAudio = 1 << 16;

constexpr unsigned kMaxChannels = 8;

class FlacReader final : public StreamingAudioReader
{
public:
    explicit FlacReader(juce::InputStream* stream) : StreamingAudioReader(stream, kFormatName)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;

        const auto start = input->getPosition();

        if (!readMetadata(Comments::read))
        {
            // libFLAC refuses a comment block it takes for hostile (more than 100,000 comments)
            // and stops there, though the audio behind it is sound. A stream whose STREAMINFO came
            // through is read once more from its start with every comment block skipped unread;
            // the track then has no tags. Other streams fail at once, as before.
            if (!gotStreamInfo)
                return;

            FLAC__stream_decoder_finish(decoder);
            vorbisComments = {};

            if (!input->setPosition(start) || !readMetadata(Comments::skip))
                return;
        }

        // A file may hold more than one comment block; their fields join as one.
        vorbisComments.addTo(metadataValues);

        openWithFirstChunk();
    }

    ~FlacReader() override
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish(decoder);
            FLAC__stream_decoder_delete(decoder);
        }
    }

protected:
    int decodeChunk() override
    {
        framesWritten = 0;

        for (int call = 0; call < kMaxCallsWithoutAudio && framesWritten == 0; ++call)
        {
            const auto state = FLAC__stream_decoder_get_state(decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR)
                break;

            if (!FLAC__stream_decoder_process_single(decoder))
                break;
        }

        return framesWritten;
    }

    juce::int64 seekDecoder(juce::int64 frame) override
    {
        framesWritten = 0;

        if (!FLAC__stream_decoder_seek_absolute(decoder, (FLAC__uint64)frame))
        {
            FLAC__stream_decoder_flush(decoder);
            return -1;
        }

        // The decoder delivers the frame holding the target while it seeks, starting at the target.
        if (framesWritten > 0)
            keepDecodedChunk(framesWritten);

        return frame;
    }

private:
    enum class Comments
    {
        read,
        skip
    };

    // Starts the decoder and runs it through the metadata; true when that ended with a STREAMINFO.
    bool readMetadata(Comments comments)
    {
        // Settings last only until the decoder is finished.
        FLAC__stream_decoder_set_md5_checking(decoder, false);

        if (comments == Comments::read)
            FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        else
            FLAC__stream_decoder_set_metadata_ignore(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);

        if (FLAC__stream_decoder_init_stream(decoder, &readCallback, &seekCallback, &tellCallback,
                                             &lengthCallback, &eofCallback, &writeCallback, &metadataCallback,
                                             &errorCallback, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;

        return FLAC__stream_decoder_process_until_end_of_metadata(decoder) && gotStreamInfo;
    }

    void handleStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
    {
        if (info.channels < 1 || info.channels > kMaxChannels || info.sample_rate == 0 || gotStreamInfo)
            return;

        gotStreamInfo = true;
        sampleRate = (double)info.sample_rate;
        numChannels = info.channels;
        streamBitsPerSample = info.bits_per_sample;

        // 0 means the encoder did not know the length.
        setClaimedLength((juce::int64)std::min<FLAC__uint64>(info.total_samples, (FLAC__uint64)1 << 62));
    }

    void handleComments(const FLAC__StreamMetadata_VorbisComment& comments)
    {
        if (comments.comments == nullptr)
            return;

        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            vorbisComments.add(reinterpret_cast<const char*>(comments.comments[i].entry),
                               comments.comments[i].entry != nullptr ? comments.comments[i].length : 0);
    }

    FLAC__StreamDecoderWriteStatus handleFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto frames = (int)frame.header.blocksize;
        const auto bits =
            frame.header.bits_per_sample != 0 ? frame.header.bits_per_sample : streamBitsPerSample;

        if (!gotStreamInfo || frames <= 0 || bits < 1 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

        const float scale = 1.0f / (float)((juce::int64)1 << (bits - 1));
        decoded.setSize((int)numChannels, frames, false, false, true);

        for (int c = 0; c < (int)numChannels; ++c)
        {
            // A frame with fewer channels than the stream repeats its last one.
            const auto* in = buffer[std::min((unsigned)c, frame.header.channels - 1)];
            auto* out = decoded.getWritePointer(c);

            for (int i = 0; i < frames; ++i)
                out[i] = (float)in[i] * scale;
        }

        framesWritten = frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static FlacReader& self(void* client) { return *static_cast<FlacReader*>(client); }

    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                      size_t* bytes, void* client)
    {
        auto& stream = *self(client).input;
        const auto wanted = (int)std::min<size_t>(*bytes, 1 << 20);
        const auto got = stream.read(buffer, wanted);
        *bytes = (size_t)std::max(0, got);

        if (got > 0)
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;

        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                        : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                      void* client)
    {
        return self(client).input->setPosition((juce::int64)offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                      void* client)
    {
        *offset = (FLAC__uint64)self(client).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                          void* client)
    {
        const auto total = self(client).input->getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

        *length = (FLAC__uint64)total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* client)
    {
        return self(client).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client)
    {
        return self(client).handleFrame(*frame, buffer);
    }

    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                 void* client)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            self(client).handleStreamInfo(metadata->data.stream_info);
        else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            self(client).handleComments(metadata->data.vorbis_comment);
    }

    // Lost syncs and damaged frames: the decoder skips them and goes on.
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder = nullptr;
    unsigned streamBitsPerSample = 0;
    int framesWritten = 0;
    bool gotStreamInfo = false;
    VorbisComments vorbisComments;
};
} // namespace

FlacAudioFormat::FlacAudioFormat() : StreamingAudioFormat(kFormatName, ".flac") {}

FlacAudioFormat::~FlacAudioFormat() = default;

juce::AudioFormatReader* FlacAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    return openReader<FlacReader>(sourceStream, deleteStreamIfOpeningFails);
}

} // namespace mv
