#pragma once

#include "analysis/TagText.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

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
// the second, and the title must tell the pieces apart. Each field is a TagText, bounded as every
// tag text is: once it is full, further comments of its name are not even decoded.
class VorbisComments
{
public:
    void add(const char* entry, std::size_t numBytes);

    // Sets the fields that have a value among the metadata.
    void addTo(juce::StringPairArray& metadata) const;

    static constexpr int kNumFields = 8;

private:
    std::array<TagText, kNumFields> values;
};

} // namespace mv
