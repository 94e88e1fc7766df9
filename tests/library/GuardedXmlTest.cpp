#include "library/GuardedXml.h"
#include "analysis/DecimalText.h"
#include "library/TrackLibrary.h"
#include "support/SanitizerHooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
constexpr auto kInfinity = std::numeric_limits<double>::infinity();

// The bytes as they are, valid UTF-8 or not.
juce::String rawText(const std::string& bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes.data()),
                        juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}

// `count` characters from a block of Unicode, starting at `first` and wrapping within 256.
juce::String charactersFrom(juce::juce_wchar first, int count)
{
    juce::String text;
    text.preallocateBytes((size_t)count * 4);
    for (int i = 0; i < count; ++i)
        text += juce::String::charToString(first + (juce::juce_wchar)(i % 256));
    return text;
}

// Heap bytes the calling thread asks for while `work` runs; -1 without the address sanitizer's
// allocator hooks. The framework's strings grow by allocating anew and copying, so this counts the
// copying too.
thread_local bool countingHeapBytes = false;
thread_local long long heapBytesAllocated = 0;

#if MV_TEST_ADDRESS_SANITIZER
void onMalloc(const volatile void*, std::size_t size) noexcept
{
    if (countingHeapBytes)
        heapBytesAllocated += (long long)size;
}

void onFree(const volatile void*) noexcept {}

bool installHeapByteHooks() noexcept
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#else
bool installHeapByteHooks() noexcept
{
    return false;
}
#endif

long long heapBytesAllocatedBy(const std::function<void()>& work)
{
    if (!installHeapByteHooks())
        return -1;

    heapBytesAllocated = 0;
    countingHeapBytes = true;
    work();
    countingHeapBytes = false;
    return heapBytesAllocated;
}
} // namespace

TEST(GuardedXml, NumbersReadAsTheFrameworkReadsThemWithoutOverflowingOnExponents)
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // Texts the framework's own reader takes without trouble: both must agree.
    const Case ordinary[] = {
        {"128.0", 128.0},
        {"1.734000123456e12", 1.734000123456e12},
        {" \t126.5 bpm", 126.5},
        {"-0.5", -0.5},
        {"+2", 2.0},
        {".25", 0.25},
        {"5.", 5.0},
        {"3e", 3.0},
        {"3e+", 3.0},
        {"1.5E-3", 0.0015},
        {"0.1", 0.1},
        {"12345678901234567890123", 12345678901234567890123.0},
        {"1e400", kInfinity},
        {"-1e400", -kInfinity},
        {"1e-400", 0.0},
        {"inf", kInfinity},
        {"-Infinity", -kInfinity},
        {"fast", 0.0},
        {"", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"e5", 0.0},
    };

    for (const auto& c : ordinary)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), juce::String(c.text).getDoubleValue());
    }

    EXPECT_TRUE(std::isnan(mv::parseLeadingDecimal(" NaN")));

    // The framework's reader overflows a signed integer on these.
    const Case longExponents[] = {
        {"1E9999999999", kInfinity},
        {"-1E9999999999", -kInfinity},
        {"1e-9999999999", 0.0},
        {"0.0000000001e99999999999999999999", kInfinity},
        {"123e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
    };

    for (const auto& c : longExponents)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
    }

    EXPECT_TRUE(std::signbit(mv::parseLeadingDecimal("-1e-9999999999")));
}

TEST(GuardedXml, TextThatIsNotUtf8IsRefusedWithoutReadingPastItsEnd)
{
    // Sequences cut short by the end of the text or by the next character, a continuation byte
    // without a lead, '<' and 'A' in two bytes, half of a surrogate pair, a code point beyond
    // U+10FFFF, and bytes that lead nothing.
    const char* const refused[] = {
        "<R>\xc3",
        "<R>\xe6\x97",
        "<R>\xf0\x9f\x98",
        "<R a=\"\xf0",
        "<R>\xe6x</R>",
        "<R\xe6\x97\xa5\xe6/>",
        "<R>\x80</R>",
        "<R>\xc0\xbc</R>",
        "<R>\xc1\x81</R>",
        "<R>\xed\xa0\x80</R>",
        "<R>\xf4\x90\x80\x80</R>",
        "<R>\xf8\x88\x80\x80\x80</R>",
        "<R>\xff</R>",
    };

    // The text's allocation ends on different bytes for each amount of leading white space, so a
    // step past the end leaves it for one of them.
    for (const char* bytes : refused)
        for (int padding = 0; padding < 4; ++padding)
        {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(bytes)) << " after "
                                              << padding << " spaces");
            EXPECT_EQ(mv::parseGuardedXml(rawText(std::string((size_t)padding, ' ') + bytes)), nullptr);
        }

    const auto valid =
        mv::parseGuardedXml(rawText("<R a=\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\">\xc3\xbc</R>"));
    ASSERT_NE(valid, nullptr);
    EXPECT_EQ(valid->getStringAttribute("a"),
              juce::String(juce::CharPointer_UTF8("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80")));
    EXPECT_EQ(valid->getAllSubText(), juce::String(juce::CharPointer_UTF8("\xc3\xbc")));
}

TEST(GuardedXml, EveryCollectionTheWriterStoresIsAccepted)
{
    // The writer stores every character outside ASCII as a character reference, so a collection
    // named in Japanese has values of hundreds of references. Here 1,000 such records, and a few at
    // the extremes: a path as long as the system allows, titles of thousands of characters, and
    // every character the writer escapes.
    constexpr int kRecords = 1000;
    constexpr int kPathCharacters = 300, kTitleCharacters = 60, kArtistCharacters = 20;
    constexpr int kLongestPathBytes = 4095, kCharactersPerFolder = 85; // of three bytes each
    constexpr int kExtremeRecords = 10, kExtremeTitleCharacters = 4000;

    juce::String escaped;
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        escaped += juce::String::charToString(c);

    auto pathOf = [&](int index, int numCharacters)
    {
        juce::String path;
        for (int done = 0; done < numCharacters; done += kCharactersPerFolder)
            path << "/"
                 << charactersFrom(0x4e00 + (juce::juce_wchar)(index % 64) * 256,
                                   std::min(kCharactersPerFolder, numCharacters - done));
        return path;
    };

    juce::Array<mv::TrackLibrary::Track> tracks;
    for (int i = 0; i < kRecords + kExtremeRecords; ++i)
    {
        const bool extreme = i >= kRecords;
        mv::TrackLibrary::Track t;
        t.file = juce::File(
            pathOf(i, extreme ? kLongestPathBytes / 3 - kLongestPathBytes / 3 / kCharactersPerFolder - 1
                              : kPathCharacters) +
            juce::String(i));
        t.title = charactersFrom(0x3040, extreme ? kExtremeTitleCharacters : kTitleCharacters);
        t.artist = charactersFrom(0x0400, kArtistCharacters) + (extreme ? escaped : juce::String());
        t.bpm = 128.0;
        t.length = 300.0;
        t.key = {4, true};
        t.lastPlayed = 1'734'000'000'000;
        t.gridOffset = 0.25;
        t.manualBpm = 127.5;
        t.gridLocked = true;
        for (size_t cue = 0; cue < (size_t)mv::TrackLibrary::kNumCues; ++cue)
        {
            t.cues[cue] = 10.0 * (double)cue;
            t.cueNames[cue] =
                juce::String(juce::CharPointer_UTF8("\xf0\x9f\x94\xa5 Drop ")) + juce::String((int)cue);
            t.cueColours[cue] = (int)cue;
        }
        tracks.add(t);
    }
    ASSERT_LE(tracks.getLast().file.getFullPathName().getNumBytesAsUTF8(), (size_t)kLongestPathBytes);

    constexpr int kPlaylistEntries = 100;
    mv::TrackLibrary::Playlist playlist{charactersFrom(0x0600, 40), {}};
    for (int i = tracks.size() - kPlaylistEntries; i < tracks.size(); ++i)
        playlist.files.add(tracks.getReference(i).file);

    const auto document = mv::TrackLibrary::writeDocument(tracks, {playlist});
    const auto root = mv::parseGuardedXml(document.toString());

    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildElements(), tracks.size() + 1);
    const auto* last = root->getChildElement(tracks.size() - 1);
    EXPECT_EQ(last->getStringAttribute("path"), tracks.getLast().file.getFullPathName());
    EXPECT_EQ(last->getStringAttribute("title"), tracks.getLast().title);
    EXPECT_EQ(last->getStringAttribute("artist"), tracks.getLast().artist);
    EXPECT_EQ(root->getChildElement(tracks.size())->getNumChildElements(), kPlaylistEntries);
}

TEST(GuardedXml, WhatIsAcceptedCostsTheParserHeapInProportionToItsSize)
{
    if (!installHeapByteHooks())
        GTEST_SKIP() << "needs the address sanitizer's allocator hooks";

    using Build = std::function<juce::String(int n)>;
    const auto repeated = [](const char* text, int n) { return juce::String::repeatedString(text, n); };

    struct Family
    {
        const char* name;
        Build build;
        int smallest; // n doubles from here, four times
    };

    const Family families[] = {
        {"one value of references", [&](int n) { return "<R a=\"" + repeated("&amp;", n) + "\"/>"; }, 8192},
        {"one value of character references",
         [&](int n) { return "<R a=\"" + repeated("&#26085;", n) + "\"/>"; }, 4096},
        {"one value of references between runs of text",
         [&](int n) { return "<R a=\"" + repeated("&amp;abcdefghijklmnopqrstuvwxyz", n) + "\"/>"; }, 512},
        {"values of a thousand character references each",
         [&](int n) {
             return "<R>" + repeated(("<X a=\"" + repeated("&#26085;", 1000) + "\"/>").toRawUTF8(), n) +
                    "</R>";
         },
         32},
        {"text of references", [&](int n) { return "<R>" + repeated("&amp;&#26085;", n) + "</R>"; }, 65536},
        {"CDATA", [&](int n) { return "<R><![CDATA[" + repeated("<&>", n) + "]]></R>"; }, 65536},
        {"white space",
         [&](int n) { return "<R>" + repeated(" \r\n\t", n) + "x<X/>" + repeated(" ", n) + "</R>"; }, 65536},
        {"comments between elements", [&](int n) { return "<R>" + repeated("<!-- c --><X/>", n) + "</R>"; },
         8192},
        {"attributes of one name on one element",
         [&](int n) { return "<R" + repeated(" a='&lt;'", n) + "/>"; }, 8192},
        {"one long name on many elements",
         [&](int n) { return "<R>" + repeated(("<" + repeated("n", 256) + "/>").toRawUTF8(), n) + "</R>"; },
         256},
    };

    // The most the guard lets the parser's copying of attribute values cost, with room for what
    // the elements and attributes themselves take.
    constexpr long long kHeapBytesPerDocumentByte = 512;
    constexpr long long kFixedHeapBytes = 80ll << 20;

    for (const auto& family : families)
        for (int n = family.smallest, step = 0; step < 4; n *= 2, ++step)
        {
            const auto text = family.build(n);
            const auto documentBytes = (long long)text.getNumBytesAsUTF8();
            SCOPED_TRACE(::testing::Message() << family.name << ", " << documentBytes << " bytes");

            const auto heapBytes = heapBytesAllocatedBy([&text] { mv::parseGuardedXml(text); });
            EXPECT_LE(heapBytes, kHeapBytesPerDocumentByte * documentBytes + kFixedHeapBytes);
        }
}

TEST(GuardedXml, StoredPathsNameTheFileTheFrameworkWouldAndLongRunsOfDotsResolveAtOnce)
{
    const char* const paths[] = {
        "/m/a.wav",      "/m/./a.wav",
        "/m/x/../a.wav", "/m/x/y/../../a.wav",
        "/../m/a.wav",   "/./m/a.wav",
        "/m/..",         "/m/.",
        "/m/../",        "/m/../..",
        "/m/../../a",    "/m//../a",
        "/m/.../a",      "/m/..a/./b",
        "/m/a./b",       "/m/../x/../../a",
        "/m/x/./../a/.", "/../../a",
        "/m/.hidden/a",  "/m/a/..b/../c",
        "//m/../a",      "/m/x/../../../a/./b",
    };

    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(mv::fileFromStoredPath(path).getFullPathName(), juce::File(path).getFullPathName());
    }

    // Random paths of the components that resolve differently.
    const char* const components[] = {"", ".", "..", "m", "a.wav", "..x", ".y"};
    juce::Random random(7);
    for (int i = 0; i < 2000; ++i)
    {
        juce::String path;
        for (int n = random.nextInt({1, 9}); --n >= 0;)
            path << "/" << components[random.nextInt(7)];

        SCOPED_TRACE(path);
        ASSERT_EQ(mv::fileFromStoredPath(path).getFullPathName(), juce::File(path).getFullPathName());
    }

    // The framework takes minutes over this one: it shifts every later component at each "..".
    const auto longPath = "/m" + juce::String::repeatedString("/x/..", 300000) + "/" +
                          juce::String(juce::CharPointer_UTF8("\xe6\x97\xa5.wav"));
    EXPECT_EQ(mv::fileFromStoredPath(longPath).getFullPathName(),
              juce::String(juce::CharPointer_UTF8("/m/\xe6\x97\xa5.wav")));
}
