/*
 * Tests for reading ID3v2 tags, with tags built byte by byte in memory. `latin1` makes a text
 * payload, `frame` wraps it in a 10-byte frame header, `concat` joins frames, and `tag` adds the
 * 10-byte tag header. The results go to `parseId3Tag`, `decodeId3Text`, `parseId3Bpm` and
 * `readId3Tags`, then `reconcileBpm` is checked on its own. Most tests are tables, with each row
 * labelled by SCOPED_TRACE so a failure names its case.
 */
#include "analysis/Id3Tags.h"
#include "analysis/ReconcileBpm.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Syncsafe form keeps 7 bits per byte with the top bit clear, so 200 becomes 00 00 01 48. Bits at
// 2^28 and above are dropped.
void appendSyncsafe(Bytes& b, std::uint32_t v)
{
    for (int shift : {21, 14, 7, 0})
        b.push_back((std::uint8_t)((v >> shift) & 0x7f));
}

// Plain four-byte big-endian form, so 200 becomes 00 00 00 c8.
void appendBigEndian(Bytes& b, std::uint32_t v)
{
    for (int shift : {24, 16, 8, 0})
        b.push_back((std::uint8_t)(v >> shift));
}

// A frame with its header; `declaredSize` overrides the payload's own length when set.
Bytes frame(int version, const char* id, const Bytes& payload, long long declaredSize = -1)
{
    Bytes b(id, id + 4);
    // A negative `declaredSize` means "use the payload length". The cast to 32 bits lets a case
    // such as 0xfffffff8 set the top bit, and a value past 2^32 would wrap.
    const auto size = (std::uint32_t)(declaredSize >= 0 ? declaredSize : (long long)payload.size());
    if (version == 4)
        appendSyncsafe(b, size);
    else
        appendBigEndian(b, size);
    // The two zero flag bytes complete the 10-byte frame header: 4 bytes of id, 4 of size, 2 of
    // flags.
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes latin1(const std::string& text)
{
    // The leading 0 is the encoding byte, which the decoding table reads as ISO-8859-1.
    Bytes b{0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes tag(int version, const Bytes& body, std::uint8_t flags = 0, std::size_t padding = 0)
{
    // The header is "ID3", the major version, a zero revision and the flags byte. The tests set
    // flag 0x40 to mark an extended header.
    Bytes b{'I', 'D', '3', (std::uint8_t)version, 0, flags};
    // The tag size counts the body plus the padding, but not this 10-byte header.
    appendSyncsafe(b, (std::uint32_t)(body.size() + padding));
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), padding, 0);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

mv::Id3Tags parse(const Bytes& b)
{
    return mv::parseId3Tag(b.data(), b.size());
}

juce::String decode(const Bytes& b)
{
    return mv::decodeId3Text(b.data(), b.size());
}

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}
} // namespace

TEST(Id3Tags, ReadsTitleArtistAndTempoFromVersions3And4)
{
    for (int version : {3, 4})
    {
        // On failure, the report names which version the loop was on.
        SCOPED_TRACE(version);
        const auto body =
            concat({frame(version, "TIT2", latin1("Night Drive")), frame(version, "TXXX", latin1("ignored")),
                    frame(version, "TPE1", latin1("The Band")), frame(version, "TBPM", latin1("128"))});
        // 64 zero bytes of padding follow the frames. The TXXX frame between the wanted ones must
        // be stepped over, not treated as an end.
        const auto tags = parse(tag(version, body, 0, 64));
        EXPECT_EQ(tags.title, "Night Drive");
        EXPECT_EQ(tags.artist, "The Band");
        EXPECT_EQ(tags.bpm, 128.0);
    }
}

TEST(Id3Tags, TagStructureTable)
{
    const auto title = frame(3, "TIT2", latin1("Title"));
    const auto artist = frame(3, "TPE1", latin1("Artist"));
    const auto title4 = frame(4, "TIT2", latin1("Title"));

    // Version 4 sizes are syncsafe: 200 bytes is 00 00 01 48, which read big-endian would be 328.
    const Bytes longText(199, 'x');
    const auto long4 = frame(4, "TIT2", latin1(std::string(longText.begin(), longText.end())));

    Bytes extended3;
    appendBigEndian(extended3, 6); // the version 3 length excludes its own 4 bytes
    // Four length bytes plus six zeros make a 10-byte extended header before the first frame.
    extended3.insert(extended3.end(), 6, 0);

    Bytes extended4;
    appendSyncsafe(extended4, 6); // the version 4 length includes them
    // Four length bytes plus two zeros give the 6 bytes that the version 4 length declares.
    extended4.insert(extended4.end(), 2, 0);

    Bytes extendedTooLong;
    // A length of 200 runs past the whole tag body, so no frame can be read.
    appendBigEndian(extendedTooLong, 200);

    Bytes extendedWrapping; // 0xfffffffc + 4 wraps to 0 in 32 bits
    appendBigEndian(extendedWrapping, 0xfffffffcu);

    auto version2 = tag(3, title);
    // Byte 3 is the major version, so the same bytes now claim version 2.
    version2[3] = 2;

    auto tooBig = tag(3, title);
    // Byte 6 is the highest syncsafe size byte, and 0x08 there is 0x08 << 21 = 2^24.
    tooBig[6] = 0x08; // 16 MiB + the rest

    struct Case
    {
        const char* name;
        Bytes data;
        juce::String title;
        juce::String artist;
    };

    // An empty title or artist in a row means that field must stay unread.
    const Case cases[] = {
        {"version 2.2 is not read", version2, "", ""},
        {"version 3", tag(3, concat({title, artist})), "Title", "Artist"},
        {"version 4 syncsafe frame size", tag(4, concat({long4, frame(4, "TPE1", latin1("A"))})),
         juce::String::repeatedString("x", 199), "A"},
        {"extended header, version 3", tag(3, concat({extended3, title}), 0x40), "Title", ""},
        {"extended header, version 4", tag(4, concat({extended4, title4}), 0x40), "Title", ""},
        {"extended header as long as the tag", tag(3, concat({extendedTooLong, title}), 0x40), "", ""},
        {"extended header length that wraps", tag(3, concat({extendedWrapping, title}), 0x40), "", ""},
        {"padding ends the frames", tag(3, concat({title, Bytes(20, 0), artist})), "Title", ""},
        {"a zero frame size ends the frames", tag(3, concat({frame(3, "TXXX", {}, 0), title})), "", ""},
        {"a frame past the tag's end keeps earlier frames",
         tag(3, concat({title, frame(3, "TPE1", latin1("Artist"), 500)})), "Title", ""},
        {"a frame size near 2^31 does not wrap the bounds check",
         tag(3, concat({title, frame(3, "TPE1", latin1("Artist"), 0x7ffffff8)})), "Title", ""},
        {"a frame size with the top bit set stops",
         tag(3, concat({title, frame(3, "TPE1", latin1("Artist"), 0xfffffff8)})), "Title", ""},
        {"a later frame overrides", tag(3, concat({title, frame(3, "TIT2", latin1("Second"))})), "Second",
         ""},
        {"an empty text leaves the earlier one", tag(3, concat({title, frame(3, "TIT2", latin1("   "))})),
         "Title", ""},
        {"a tag larger than 16 MiB is refused", tooBig, "", ""},
        {"a zero tag size", tag(3, {}), "", ""},
        {"not a tag", Bytes{'R', 'I', 'F', 'F', 3, 0, 0, 0, 0, 10}, "", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row goes through the same in-memory parse, so only the bytes differ.
        const auto tags = parse(c.data);
        EXPECT_EQ(tags.title, c.title);
        EXPECT_EQ(tags.artist, c.artist);
    }
}

TEST(Id3Tags, ReadsOnlyATagAtTheStartOfACompleteFile)
{
    mv::test::TempFolder temp;
    const auto good = tag(3, frame(3, "TIT2", latin1("Title")));

    const auto writeFile = [&temp](const char* name, const Bytes& b)
    {
        auto f = temp.getChildFile(name);
        f.replaceWithData(b.data(), b.size());
        return f;
    };

    EXPECT_EQ(mv::readId3Tags(writeFile("good.mp3", good)).title, "Title");

    // With 100 bytes of 0xff in front, "ID3" no longer sits at offset 0.
    auto atEnd = Bytes(100, 0xff);
    atEnd.insert(atEnd.end(), good.begin(), good.end());
    EXPECT_TRUE(mv::readId3Tags(writeFile("end.mp3", atEnd)).title.isEmpty());

    // Dropping the last 3 bytes makes the declared tag size longer than the file.
    const Bytes truncated(good.begin(), good.end() - 3);
    EXPECT_TRUE(mv::readId3Tags(writeFile("short.mp3", truncated)).title.isEmpty());

    // A missing file and a folder must both give empty tags rather than fail.
    EXPECT_TRUE(mv::readId3Tags(temp.getChildFile("missing.mp3")).title.isEmpty());
    EXPECT_TRUE(mv::readId3Tags(temp.getFolder()).title.isEmpty());
}

TEST(Id3Tags, TextDecodingTable)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        juce::String expected;
    };

    // The first payload byte picks the encoding: 0 is ISO-8859-1, 1 is UTF-16 with an optional
    // byte-order mark, 2 is UTF-16BE and 3 is UTF-8. The last row shows that 7 is read as UTF-8.
    // Each malformed unit or sequence shows up as U+FFFD (EF BF BD in UTF-8).
    const Case cases[] = {
        {"too short", {0}, ""},
        {"nothing at all", {}, ""},
        {"ISO-8859-1", {0, 'C', 'a', 'f', 0xe9}, utf8("Caf\xc3\xa9")},
        {"ISO-8859-1 up to the first 0", {0, 'A', 'B', 0, 'C'}, "AB"},
        {"trimmed", {0, ' ', 'A', 'B', '\t', ' '}, "AB"},
        {"UTF-16 little-endian mark", {1, 0xff, 0xfe, 'H', 0, 'i', 0}, "Hi"},
        {"UTF-16 big-endian mark", {1, 0xfe, 0xff, 0, 'H', 0, 'i'}, "Hi"},
        {"UTF-16 without a mark is little-endian", {1, 'H', 0, 'i', 0}, "Hi"},
        {"UTF-16BE", {2, 0, 'H', 0, 'i'}, "Hi"},
        {"UTF-16BE ignores a mark", {2, 0xfe, 0xff, 0, 'H'}, juce::String::charToString(0xfeff) + "H"},
        {"UTF-16 up to a 0 unit", {1, 0xff, 0xfe, 'A', 0, 0, 0, 'B', 0}, "A"},
        {"UTF-16 odd length drops the half unit", {1, 0xff, 0xfe, 'A', 0, 'B'}, "A"},
        {"UTF-16 surrogate pair", {1, 0xff, 0xfe, 0x3d, 0xd8, 0x00, 0xde}, utf8("\xf0\x9f\x98\x80")},
        {"UTF-16BE surrogate pair", {2, 0xd8, 0x3d, 0xde, 0x00}, utf8("\xf0\x9f\x98\x80")},
        {"lone high surrogate at the end", {2, 0, 'A', 0xd8, 0x3d}, utf8("A\xef\xbf\xbd")},
        {"high surrogate before a plain unit",
         {2, 0xd8, 0x3d, 0, 'A'},
         utf8("\xef\xbf\xbd"
              "A")},
        {"lone low surrogate",
         {2, 0xde, 0x00, 0, 'A'},
         utf8("\xef\xbf\xbd"
              "A")},
        {"UTF-8", {3, 0xc3, 0x9c, 'n', 0xc3, 0xaf}, utf8("\xc3\x9cn\xc3\xaf")},
        {"UTF-8 four bytes", {3, 0xf0, 0x9f, 0x8e, 0xa7}, utf8("\xf0\x9f\x8e\xa7")},
        {"UTF-8 up to the first 0", {3, 'A', 0, 'B'}, "A"},
        {"UTF-8 lead byte at the end", {3, 'A', 0xe2}, utf8("A\xef\xbf\xbd")},
        {"UTF-8 sequence cut short",
         {3, 0xe2, 0x82, 'A'},
         utf8("\xef\xbf\xbd"
              "A")},
        {"UTF-8 overlong",
         {3, 0xc0, 0xaf, 'A'},
         utf8("\xef\xbf\xbd\xef\xbf\xbd"
              "A")},
        {"UTF-8 encoded surrogate", {3, 0xed, 0xa0, 0x80}, utf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        {"unknown encodings read as UTF-8", {7, 'O', 'K'}, "OK"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // `decode` passes the whole payload, encoding byte included, to `decodeId3Text`.
        EXPECT_EQ(decode(c.payload), c.expected);
    }
}

TEST(Id3Tags, TempoTextTable)
{
    // The rows pin the accepted range as strictly between 20 and 400, since 20 and 400 give 0 but
    // 20.01 and 399.9 are kept. A comma works as the decimal point, and text after the number is
    // allowed but text before it is not. 0 means "no tempo".
    const std::pair<const char*, double> cases[] = {
        {"128", 128.0},
        {" 128 ", 128.0},
        {"128,5", 128.5},
        {"99.25", 99.25},
        {"120 BPM", 120.0},
        {"20", 0.0},
        {"20.01", 20.01},
        {"400", 0.0},
        {"399.9", 399.9},
        {"BPM 120", 0.0},
        {"", 0.0},
        {"nan", 0.0},
        {"inf", 0.0},
        {"1e400", 0.0},
        {"-128", 0.0},
        // Exponents the framework's parser would overflow on.
        {"1E9999999999", 0.0},
        {"1E-9999999999", 0.0},
        {"12800E-2", 128.0},
        {"0.000128e6", 128.0},
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(mv::parseId3Bpm(text), expected);
    }

    // A TBPM frame read from a parsed tag goes through the same rules: the comma is accepted and
    // 400 is dropped.
    EXPECT_EQ(parse(tag(4, frame(4, "TBPM", latin1("128,5")))).bpm, 128.5);
    EXPECT_EQ(parse(tag(4, frame(4, "TBPM", latin1("400")))).bpm, 0.0);
}

TEST(ReconcileBpm, TagDecidesPrecisionDetectionDecidesOctave)
{
    struct Case
    {
        double detected, tag, expected;
    };

    // Each row is detected, tag, expected. 64.2 against 128 gives 64.0, so the tag is halved to
    // the detected octave. 127.6 against 64 gives 128, so the tag is doubled. 130.5 against 128
    // takes the tag, but 131 and 125 keep the detection, so the gap allowed by the tolerance lies
    // between 2.5 and 3. A zero or negative value on either side leaves the other one.
    const Case cases[] = {
        {0.0, 128.0, 128.0},   {127.6, 0.0, 127.6},   {64.2, 128.0, 64.0},   {127.6, 128.0, 128.0},
        {127.6, 64.0, 128.0},  {127.6, 100.0, 127.6}, {125.0, 128.0, 125.0}, {130.5, 128.0, 128.0},
        {131.0, 128.0, 131.0}, {174.0, 87.0, 174.0},  {-5.0, 128.0, 128.0},  {127.6, -1.0, 127.6},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.detected << " vs tag " << c.tag);
        // The tolerance comes from the header, so the rows depend on its value.
        EXPECT_DOUBLE_EQ(mv::reconcileBpm(c.detected, c.tag, mv::kBpmReconcileTolerance), c.expected);
    }
}
