/*
 * Writes a short 16-bit stereo FLAC file whose samples come from taggedFlacSample and whose Vorbis
 * comment block holds the given key=value pairs. makeCommentBlock builds that block, and
 * writeTaggedFlac hands it to the encoder before initialising the file. A test can predict the
 * decoded audio exactly by calling taggedFlacSample again. The encoder and the block are freed on
 * every path.
 */
#include "support/TaggedFlac.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mv::test
{

int taggedFlacSample(int channel, int frame)
{
    // Peak 1000 fits easily in 16 bits. At frame 10, sin(0.5) ≈ 0.479 gives left 479 and right
    // 239, because the cast truncates.
    const auto left = 1000.0 * std::sin(0.05 * frame);
    return (int)(channel == 0 ? left : 0.5 * left);
}

namespace
{
// A comment block with the comments as its entries; null when memory ran out.
FLAC__StreamMetadata* makeCommentBlock(const FlacComments& comments)
{
    auto* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr)
        return nullptr;

    // Empty entries (each an allocated empty string), each counted in the block's length by its
    // 4-byte length field.
    if (!FLAC__metadata_object_vorbiscomment_resize_comments(block, (unsigned)comments.size()))
    {
        FLAC__metadata_object_delete(block);
        return nullptr;
    }

    for (size_t i = 0; i < comments.size(); ++i)
    {
        // The text is joined as key=value with no check on either part.
        const auto text = comments[i].first + "=" + comments[i].second;
        auto& entry = block->data.vorbis_comment.comments[i];

        // Freed with the block, as the empty string it replaces is here.
        std::free(entry.entry);
        entry.entry = static_cast<FLAC__byte*>(std::malloc(text.size() + 1));
        if (entry.entry == nullptr)
        {
            FLAC__metadata_object_delete(block);
            return nullptr;
        }

        std::memcpy(entry.entry, text.c_str(), text.size() + 1);
        entry.length = (FLAC__uint32)text.size();
        // Only the text lengths are added here; the length fields were counted when the block was
        // resized.
        block->length += entry.length;
    }

    return block;
}
} // namespace

bool writeTaggedFlac(const juce::File& file, const FlacComments& comments)
{
    auto* encoder = FLAC__stream_encoder_new();
    auto* block = makeCommentBlock(comments);

    // The && chain stops at the first failing step. The metadata is set before init, and the block
    // stays alive until finish.
    bool ok = encoder != nullptr && block != nullptr && FLAC__stream_encoder_set_channels(encoder, 2) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
              FLAC__stream_encoder_set_sample_rate(encoder, kTaggedFlacRate) &&
              FLAC__stream_encoder_set_metadata(encoder, &block, 1) &&
              FLAC__stream_encoder_init_file(encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    if (ok)
    {
        // Samples are stored left then right for each frame, as process_interleaved expects.
        std::vector<FLAC__int32> interleaved;
        for (int i = 0; i < kTaggedFlacFrames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                interleaved.push_back(taggedFlacSample(channel, i));

        ok = FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(),
                                                      (unsigned)kTaggedFlacFrames) &&
             FLAC__stream_encoder_finish(encoder);
    }

    // Cleanup runs whether or not encoding succeeded, and the block is deleted only after finish.
    if (encoder != nullptr)
        FLAC__stream_encoder_delete(encoder);
    if (block != nullptr)
        FLAC__metadata_object_delete(block);
    return ok;
}

} // namespace mv::test
