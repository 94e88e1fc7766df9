#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mv
{

// One text taken from a file's tags (a title, an artist, any other field), built character by
// character by the tag readers: ID3v2 text frames in any of their encodings, and the Vorbis
// comments of Ogg Vorbis and FLAC files. Every piece of tag text the program keeps passes through
// here, and this is where its length is bounded.
//
// A tag may hold megabytes in one frame, or thousands of comments of one name; a DJ reads a title
// in a table cell, and the library keeps every title in memory and in library.xml. So a text keeps
// its first kMaxCharacters characters and drops the rest. Characters are Unicode code points: one
// written as a UTF-8 sequence or a UTF-16 surrogate pair is kept whole or left out whole. The text
// says when it is full, so that a reader stops decoding there rather than decoding all of a huge
// frame to cut it afterwards.
//
// White space at either end is left out, and does not count towards the bound.
class TagText
{
public:
    static constexpr int kMaxCharacters = 1024;

    // Adds one character (a Unicode scalar value other than 0): skipped while it is white space
    // at the start, dropped once the text is full. Returns false once the text is full.
    bool add(juce::juce_wchar character);

    // Adds another value of a field written more than once, after the separator (ASCII), as far as
    // it fits. When not even the separator and one character fit, the text counts as full and the
    // value is left out, so that a joined text never ends in a separator.
    void join(const TagText& value, const char* separator);

    bool isFull() const noexcept { return full; }
    bool isEmpty() const noexcept { return trimmedSize() == 0; }

    juce::String toString() const;

private:
    // The characters up to the white space at the end.
    size_t trimmedSize() const noexcept;

    std::vector<juce::juce_wchar> characters; // from the first one that is not white space
    bool full = false;
};

} // namespace mv
