/*
 * Decodes Ogg Vorbis through libvorbisfile behind the StreamingAudioReader interface. The reader's
 * constructor opens the file over the input stream through static callbacks, then takes the rate,
 * channel count, claimed length and comments from the current link before calling
 * openWithFirstChunk. After that, decodeChunk fills decoded one chunk at a time until the stream
 * ends, fails, holds too many holes or changes rate, and seekDecoder moves by frame. fileOpen
 * records that ov_clear is owed.
 */
#include "analysis/OggVorbisAudioFormat.h"

#include "analysis/StreamingAudioReader.h"
#include "analysis/TrackMetadata.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>

namespace mv
{

namespace
{
const char* const kFormatName = "Ogg-Vorbis file";

// Frames asked of ov_read_float per call; it may return fewer.
constexpr int kChunkFrames = 4096;

// Holes (a lost page) are skipped; this many in a row end the stream.
constexpr int kMaxHolesInARow = 64;

class OggVorbisReader final : public StreamingAudioReader
{
public:
    explicit OggVorbisReader(juce::InputStream* stream) : StreamingAudioReader(stream, kFormatName)
    {
        // No close callback, so libvorbisfile leaves closing the input stream to its owner.
        const ov_callbacks callbacks{&readCallback, &seekCallback, nullptr, &tellCallback};

        if (ov_open_callbacks(input, &file, nullptr, 0, callbacks) != 0)
            return;

        // Set straight after a successful open, so the destructor clears the file even when the
        // checks below return early.
        fileOpen = true;
        const auto* info = ov_info(&file, -1);

        if (info == nullptr || info->channels < 1 || info->rate <= 0)
            return;

        sampleRate = (double)info->rate;
        numChannels = (unsigned int)info->channels;

        const auto total = ov_pcm_total(&file, -1);
        // ov_pcm_total is negative for an unseekable stream or an error, and that becomes a length
        // of 0.
        setClaimedLength(total > 0 ? (juce::int64)total : 0);

        if (const auto* comment = ov_comment(&file, -1);
            comment != nullptr && comment->user_comments != nullptr)
        {
            VorbisComments comments;
            // A missing length array gives each comment length 0, and a negative length is clamped
            // to 0.
            for (int i = 0; i < comment->comments; ++i)
                comments.add(comment->user_comments[i], comment->comment_lengths != nullptr
                                                            ? (size_t)std::max(0, comment->comment_lengths[i])
                                                            : 0);
            comments.addTo(metadataValues);
        }

        openWithFirstChunk();
    }

    ~OggVorbisReader() override
    {
        if (fileOpen)
            ov_clear(&file);
    }

protected:
    int decodeChunk() override
    {
        // The counter rises only on OV_HOLE, and every other result returns, so it counts holes in
        // a row.
        for (int holes = 0; holes < kMaxHolesInARow;)
        {
            float** pcm = nullptr;
            int link = 0;
            const auto got = ov_read_float(&file, &pcm, kChunkFrames, &link);

            if (got == OV_HOLE)
            {
                ++holes;
                continue;
            }

            // 0 is the end of the stream; a negative result other than a hole is an error, and
            // both end the stream.
            if (got <= 0)
                return 0;

            // A chained stream whose next part has another rate ends where that part begins.
            const auto* info = ov_info(&file, link);
            if (info == nullptr || (double)info->rate != sampleRate || info->channels < 1)
                return 0;

            const int frames = (int)got;
            decoded.setSize((int)numChannels, frames, false, false, true);

            for (int c = 0; c < (int)numChannels; ++c)
                decoded.copyFrom(c, 0, pcm[std::min(c, info->channels - 1)], frames);

            return frames;
        }

        return 0;
    }

    juce::int64 seekDecoder(juce::int64 frame) override
    {
        // ov_pcm_seek returns 0 on success, so the requested frame is reported as reached.
        return ov_pcm_seek(&file, (ogg_int64_t)frame) == 0 ? frame : -1;
    }

private:
    static juce::InputStream& stream(void* source) { return *static_cast<juce::InputStream*>(source); }

    static size_t readCallback(void* buffer, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;

        // The byte count becomes whole items of size bytes; a partial item is dropped from the
        // count.
        return (size_t)readStream(stream(source), buffer, size * count) / size;
    }

    static int seekCallback(void* source, ogg_int64_t offset, int whence)
    {
        return seekStream(stream(source), (juce::int64)offset, whence) >= 0 ? 0 : -1;
    }

    static long tellCallback(void* source) { return (long)stream(source).getPosition(); }

    OggVorbis_File file{};
    bool fileOpen = false;
};
} // namespace

OggVorbisAudioFormat::OggVorbisAudioFormat() : StreamingAudioFormat(kFormatName, ".ogg") {}

OggVorbisAudioFormat::~OggVorbisAudioFormat() = default;

juce::AudioFormatReader* OggVorbisAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                               bool deleteStreamIfOpeningFails)
{
    return openReader<OggVorbisReader>(sourceStream, deleteStreamIfOpeningFails);
}

} // namespace mv
