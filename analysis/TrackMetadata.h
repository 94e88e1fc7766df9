#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace mv
{

// The metadata pairs under which a reader gives the library's folder scan a track's title and
// artist (the scan looks them up ignoring case).
inline constexpr const char* kTitleMetadataKey = "title";
inline constexpr const char* kArtistMetadataKey = "artist";

// Records one Vorbis comment ("NAME=value", the value in UTF-8), as the Ogg Vorbis and FLAC readers
// find them, among a reader's metadata: TITLE and ARTIST under the keys above, and the other
// common fields under the framework's names for them. The first comment of each name counts; an
// empty value counts as absent. Comments of other names are ignored.
void addVorbisComment(juce::StringPairArray& metadata, const char* entry, std::size_t numBytes);

} // namespace mv
