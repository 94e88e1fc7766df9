#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace mv::test
{

// Every kind of text a tag or a file system gives, from one character to the longest the program's
// files must hold, for round trips through library.xml and midimap.xml.

inline juce::String utf8(const char* bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes));
}

// The bytes as they are, valid UTF-8 or not, as a file name or a tag read without checking makes
// them into a string.
inline juce::String rawBytes(const std::string& bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes.data()),
                        juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}

// `count` characters in turn from `count` code points starting at `first`, wrapping within 256.
inline juce::String charactersFrom(juce::juce_wchar first, int count)
{
    juce::String text;
    text.preallocateBytes((size_t)count * 4);
    for (int i = 0; i < count; ++i)
        text += juce::String::charToString(first + (juce::juce_wchar)(i % 256));
    return text;
}

// `text` repeated to exactly `count` characters.
inline juce::String repeatedTo(const juce::String& text, int count)
{
    return juce::String::repeatedString(text, count / text.length() + 1).substring(0, count);
}

inline juce::String controlCharacters()
{
    juce::String text;
    for (juce::juce_wchar c = 1; c < ' '; ++c)
        text += juce::String::charToString(c);
    return text;
}

struct TextCase
{
    const char* name;
    juce::String text;
    // What reads back: the text itself, except where a code point is no character at all.
    juce::String readsBackAs;
};

// Every kind of text a tag or a file system gives, from one character to the longest the library
// must hold.
inline std::vector<TextCase> textCases()
{
    constexpr int kLongest = 100'000;
    const auto emoji = utf8("\xf0\x9f\x98\x80\xf0\x9f\x8e\xa7\xf0\x9f\x94\xa5");
    const auto combining = utf8("e\xcc\x81"
                                "a\xcc\x88\xcc\xa3"
                                "n\xcc\x83");
    const auto markup = juce::String("&<>\"'");
    const auto lineEnds = juce::String("a\tb\nc\r\nd\re");
    const auto mixed = utf8("\xe6\x97\xa5 &\xf0\x9f\x98\x80<e\xcc\x81>\t\"'\x01\r\n");

    std::vector<TextCase> cases = {
        {"one ASCII character", "a", {}},
        {"one ampersand", "&", {}},
        {"one CJK character", utf8("\xe6\x97\xa5"), {}},
        {"one emoji", utf8("\xf0\x9f\x98\x80"), {}},
        {"one control character", juce::String::charToString(1), {}},
        {"7,400 CJK characters", charactersFrom(0x4e00, 7400), {}},
        {"100,000 CJK characters", charactersFrom(0x4e00, kLongest), {}},
        {"9,000 e-acutes", repeatedTo(utf8("\xc3\xa9"), 9000), {}},
        {"6,500 emoji", repeatedTo(emoji, 6500), {}},
        {"100,000 emoji", repeatedTo(emoji, kLongest), {}},
        {"combining marks", repeatedTo(combining, 20'000), {}},
        {"13,000 ampersands", repeatedTo("&", 13'000), {}},
        {"100,000 ampersands", repeatedTo("&", kLongest), {}},
        {"100,000 of < > \" ' &", repeatedTo(markup, kLongest), {}},
        {"tabs, line feeds and carriage returns", repeatedTo(lineEnds, 10'000), {}},
        // XML 1.0 cannot hold these as characters: they are kept as character references.
        {"control characters other than tab, line feed and carriage return",
         repeatedTo(controlCharacters(), 3100),
         {}},
        {"U+FFFE and U+FFFF",
         utf8("a\xef\xbf\xbe"
              "b\xef\xbf\xbf"),
         {}},
        {"100,000 of everything mixed", repeatedTo(mixed, kLongest), {}},
        // Bytes that were never UTF-8 read as the characters the framework makes of them: a lone
        // continuation byte, a lead byte before ASCII, a sequence cut short, an overlong '<'.
        {"invalid UTF-8 read as ordinary characters",
         rawBytes("a\xbf"
                  "b\xc3"
                  "c\xe6\x97"
                  "d\xc0\xbc"
                  "e\xff"),
         {}},
        // A surrogate or a value beyond U+10FFFF is no character: it is written as U+FFFD.
        {"invalid UTF-8 read as no character",
         rawBytes("a\xed\xa0\x80"
                  "b\xf7\xbf\xbf\xbf"
                  "c"),
         utf8("a\xef\xbf\xbd"
              "b\xef\xbf\xbd"
              "c")},
    };

    for (auto& c : cases)
        if (c.readsBackAs.isEmpty())
            c.readsBackAs = c.text;

    return cases;
}

} // namespace mv::test
