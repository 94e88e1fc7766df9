#pragma once

#include "analysis/TagText.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace mv
{

// Title, artist and tempo from an ID3v2.3 or ID3v2.4 tag at the start of an audio file. The texts
// are at most TagText::kMaxCharacters characters long.
struct Id3Tags
{
    juce::String title;  // empty when absent
    juce::String artist; // empty when absent
    double bpm = 0.0;    // 0 when absent or out of range
};

// Reads the tag at the start of the file. Every field stays empty when there is no usable tag;
// a malformed frame ends the scan, keeping what was read before it. Never throws.
Id3Tags readId3Tags(const juce::File& audioFile);

// The same from a stream positioned at the start of the file.
Id3Tags readId3Tags(juce::InputStream& input);

// The tag from its 10-byte header onwards, already in memory.
Id3Tags parseId3Tag(const std::uint8_t* data, std::size_t numBytes);

// The text of a text frame's payload (byte 0 is the encoding), trimmed of white space and cut to
// TagText's bound. Broken UTF-8 and lone UTF-16 surrogates become U+FFFD.
juce::String decodeId3Text(const std::uint8_t* payload, std::size_t numBytes);

// Tag text in UTF-8, up to the first 0 byte or the end; anything that is not well-formed UTF-8
// becomes U+FFFD. Decoding stops where the text is full. Vorbis comments use it too.
TagText decodeUtf8Text(const std::uint8_t* bytes, std::size_t numBytes);

// A TBPM frame's text as a tempo: the leading decimal number ("," read as "."), accepted only
// strictly between 20 and 400 BPM, else 0.
double parseId3Bpm(const juce::String& text);

} // namespace mv
