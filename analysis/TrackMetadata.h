#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <string>

namespace mv
{

// The metadata pairs under which a reader gives the library's folder scan a track's title and
// artist (the scan looks them up ignoring case).
inline constexpr const char* kTitleMetadataKey = "title";
inline constexpr const char* kArtistMetadataKey = "artist";

// Gathers one file's Vorbis comments ("NAME=value", the value in UTF-8), as the Ogg Vorbis and FLAC
// readers find them, for a reader's metadata: TITLE and ARTIST under the keys above, and the other
// common fields under the framework's names for them. Comments of other names are ignored, and an
// empty value counts as absent. A field written more than once keeps every value, in order, joined
// by " / ": packaged game music, for one, names the collection in its first TITLE and the piece in
// the second, and the title must tell the pieces apart.
class VorbisComments
{
public:
    void add(const char* entry, std::size_t numBytes);

    // Sets the fields that have a value among the metadata.
    void addTo(juce::StringPairArray& metadata) const;

    static constexpr int kNumFields = 8;

private:
    // UTF-8, joined as they come: a file of a million comments of one name costs linear time.
    std::array<std::string, kNumFields> values;
};

} // namespace mv
