/*
 * Splits each Vorbis comment at its first '=', matches the name against the table, and joins the
 * decoded value onto that name's TagText slot; addTo then copies the non-empty slots into the
 * metadata. A slot's index in `values` is its entry's position in kCommentNames.
 */
#include "analysis/TrackMetadata.h"

#include "analysis/Id3Tags.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>

namespace mv
{

namespace
{
struct CommentName
{
    const char* field; // as written in the comment, matched ignoring case
    const char* key;
};

const CommentName kCommentNames[] = {
    {"TITLE", kTitleMetadataKey},
    {"ARTIST", kArtistMetadataKey},
    {"ENCODER", juce::OggVorbisAudioFormat::encoderName},
    {"ALBUM", juce::OggVorbisAudioFormat::id3album},
    {"COMMENT", juce::OggVorbisAudioFormat::id3comment},
    {"DATE", juce::OggVorbisAudioFormat::id3date},
    {"GENRE", juce::OggVorbisAudioFormat::id3genre},
    {"TRACKNUMBER", juce::OggVorbisAudioFormat::id3trackNumber},
};

// add indexes `values` by table position, so the two sizes must agree.
static_assert(std::size(kCommentNames) == VorbisComments::kNumFields);

const char* const kValueSeparator = " / ";

// Field names are ASCII, and compare ignoring case.
bool isField(const char* name, std::size_t nameBytes, const char* field)
{
    // Equal lengths also keep the loop below within `field`; "TITLES" fails here against "TITLE".
    if (nameBytes != std::strlen(field))
        return false;

    for (std::size_t i = 0; i < nameBytes; ++i)
    {
        const auto c = name[i];
        // Only the entry's lowercase ASCII is raised, so table names must be uppercase: "Title"
        // matches "TITLE".
        if ((c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c) != field[i])
            return false;
    }

    return true;
}
} // namespace

void VorbisComments::add(const char* entry, std::size_t numBytes)
{
    if (entry == nullptr)
        return;

    const auto* end = entry + numBytes;
    // Only the first '=' splits, so "COMMENT=a=b" keeps "a=b" as its value.
    const auto* equals = std::find(entry, end, '=');
    if (equals == end)
        return;

    for (std::size_t field = 0; field < std::size(kCommentNames); ++field)
    {
        if (!isField(entry, (std::size_t)(equals - entry), kCommentNames[field].field))
            continue;

        auto& joined = values[field];
        // Returning here skips decoding a value that could not be joined.
        if (joined.isFull())
            return;

        const auto* valueStart = reinterpret_cast<const std::uint8_t*>(equals + 1);
        joined.join(decodeUtf8Text(valueStart, (std::size_t)(end - (equals + 1))), kValueSeparator);
        return;
    }
}

void VorbisComments::addTo(juce::StringPairArray& metadata) const
{
    for (std::size_t field = 0; field < std::size(kCommentNames); ++field)
        if (const auto& joined = values[field]; !joined.isEmpty())
            metadata.set(kCommentNames[field].key, joined.toString());
}

} // namespace mv
