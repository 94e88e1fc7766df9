// Titles and artists reach the library from each format's own tags: Vorbis comments in Ogg Vorbis
// and FLAC files, an ID3v2 tag in an MP3. The files are written here by the framework's writer,
// libFLAC's encoder and lame, and scanned through the readers the program registers.

#include "AudioFixtures.h"
#include "analysis/Id3Tags.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackMetadata.h"
#include "base/GuardedXml.h"
#include "base/XmlWriter.h"
#include "library/TrackLibrary.h"
#include "support/OfflineRender.h"
#include "support/TaggedFlac.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace
{
constexpr int kRate = 8000;

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

using Comments = mv::test::FlacComments;

// Half a second of a quiet tone in stereo Ogg Vorbis with the given "NAME=value" comments in order,
// written with libvorbis itself: the framework's writer gives each field one comment at most.
bool writeOggWithComments(const juce::File& file, const Comments& comments)
{
    constexpr int kOggRate = 44100;
    constexpr int kFrames = kOggRate / 2;

    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;

    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_comment tags;
    vorbis_comment_init(&tags);
    for (const auto& [name, value] : comments)
        vorbis_comment_add_tag(&tags, name.c_str(), value.c_str());

    bool ok = vorbis_encode_init_vbr(&info, 2, kOggRate, 0.3f) == 0;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    ogg_page page;

    const auto writePages = [&](int (*take)(ogg_stream_state*, ogg_page*))
    {
        while (take(&stream, &page) != 0)
            ok = ok && out.write(page.header, (size_t)page.header_len) &&
                 out.write(page.body, (size_t)page.body_len);
    };

    if (ok)
    {
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, 1);

        ogg_packet identification, comment, codebooks;
        vorbis_analysis_headerout(&dsp, &tags, &identification, &comment, &codebooks);
        for (auto* packet : {&identification, &comment, &codebooks})
            ogg_stream_packetin(&stream, packet);
        writePages(ogg_stream_flush);

        float** channels = vorbis_analysis_buffer(&dsp, kFrames);
        for (int i = 0; i < kFrames; ++i)
            channels[0][i] = channels[1][i] = 0.1f * std::sin(0.05f * (float)i);
        vorbis_analysis_wrote(&dsp, kFrames);
        vorbis_analysis_wrote(&dsp, 0);

        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            for (ogg_packet packet; vorbis_bitrate_flushpacket(&dsp, &packet) != 0;)
            {
                ogg_stream_packetin(&stream, &packet);
                writePages(ogg_stream_pageout);
            }
        }
        writePages(ogg_stream_flush);

        ogg_stream_clear(&stream);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }

    vorbis_comment_clear(&tags);
    vorbis_info_clear(&info);
    return ok && out.getStatus().wasOk();
}

// Half a second of a quiet tone in Ogg Vorbis, tagged through the framework's writer, which turns
// its title and artist pairs into TITLE and ARTIST comments.
bool writeOggWithTags(const juce::File& file, const juce::String& title, const juce::String& artist)
{
    juce::StringPairArray tags;
    tags.set(juce::OggVorbisAudioFormat::id3title, title);
    tags.set(juce::OggVorbisAudioFormat::id3artist, artist);

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        ogg.createWriterFor(stream.get(), 44100.0, 2, 16, tags, 4));
    if (writer == nullptr)
        return false;
    stream.release();

    juce::AudioBuffer<float> tone(2, 22050);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample(c, i, 0.1f * std::sin(0.05f * (float)i));

    return writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
}

using Bytes = std::vector<std::uint8_t>;

// The text in one of the encodings a tag may declare; nothing when it cannot be written in it.
std::optional<Bytes> encodeLatin1(const juce::String& text)
{
    Bytes bytes;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c > 0xff)
            return std::nullopt;
        bytes.push_back((std::uint8_t)c);
    }
    return bytes;
}

Bytes encodeUtf16(const juce::String& text, bool bigEndian)
{
    Bytes bytes;
    const auto put = [&](std::uint32_t unit)
    {
        bytes.push_back((std::uint8_t)(bigEndian ? unit >> 8 : unit));
        bytes.push_back((std::uint8_t)(bigEndian ? unit : unit >> 8));
    };

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = (std::uint32_t)p.getAndAdvance();
        if (c < 0x10000)
        {
            put(c);
            continue;
        }
        put(0xd800 + ((c - 0x10000) >> 10));
        put(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
    return bytes;
}

std::optional<Bytes> encodeUtf8(const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return Bytes(raw, raw + text.getNumBytesAsUTF8());
}

std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The title that an ID3v2.3 tag's TIT2 frame gives, the frame holding the text in the encoding.
juce::String id3Title(std::uint8_t encoding, const Bytes& text)
{
    Bytes payload{encoding};
    if (encoding == 1)
        payload.insert(payload.end(), {0xff, 0xfe}); // little-endian, as encodeUtf16 writes it
    payload.insert(payload.end(), text.begin(), text.end());

    Bytes tag{'I', 'D', '3', 3, 0, 0};
    const auto tagSize = (std::uint32_t)(10 + payload.size());
    for (int shift : {21, 14, 7, 0})
        tag.push_back((std::uint8_t)((tagSize >> shift) & 0x7f));
    tag.insert(tag.end(), {'T', 'I', 'T', '2'});
    for (int shift : {24, 16, 8, 0})
        tag.push_back((std::uint8_t)(payload.size() >> shift));
    tag.insert(tag.end(), {0, 0});
    tag.insert(tag.end(), payload.begin(), payload.end());

    return mv::parseId3Tag(tag.data(), tag.size()).title;
}

// The title that the reader the program registers for the file gives.
juce::String readerTitle(const juce::File& file)
{
    juce::AudioFormatManager formats;
    mv::registerTrackFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return "(no reader)";
    return reader->metadataValues.getValue(mv::kTitleMetadataKey, {});
}

// What library.xml would read back of the text: the program's XML writer, then its guarded reader.
juce::String throughLibraryXml(const juce::String& text)
{
    juce::XmlElement element("TRACK");
    element.setAttribute("title", text);
    const auto written = mv::writeXmlDocument(element);
    const auto parsed = mv::parseGuardedXml(written.toString());
    return parsed != nullptr ? parsed->getStringAttribute("title") : "(refused)";
}
} // namespace

TEST(FormatTags, TitlesAndArtistsComeFromEachFormatsOwnTagsThroughTheRealReaders)
{
    mv::test::initialiseJuceForTests();
    mv::test::TempFolder temp;
    const auto music = temp.getChildFile(juce::Uuid().toDashedString());
    ASSERT_TRUE(music.createDirectory());

    // Names that would give another title and artist if the tags were not read.
    const auto ogg = music.getChildFile("Name Artist - Name Title.ogg");
    ASSERT_TRUE(writeOggWithTags(ogg, utf8("D\xc3\xa9j\xc3\xa0 Vu"), utf8("Bj\xc3\xb6rk & Co")));

    // Field names in any case; an empty comment counts as absent.
    const auto flac = music.getChildFile("Name Artist - Name Title.flac");
    ASSERT_TRUE(mv::test::writeTaggedFlac(
        flac,
        {{"title", ""}, {"Title", "Caf\xc3\xa9 del Mar"}, {"ARTIST", "Artist"}, {"ALBUM", "Not A Title"}}));

    const auto flacTitleOnly = music.getChildFile("Name Artist - Only Title.flac");
    ASSERT_TRUE(mv::test::writeTaggedFlac(flacTitleOnly, {{"TITLE", "Tagged Title"}}));

    // Packaged game music: the collection's name in the first TITLE, the piece in the second. Every
    // value of a field is kept, in order, whatever comes between; blank ones are not.
    const auto collection = "Star Quest Soundtrack";
    const auto oggPieceOne = music.getChildFile("01.ogg");
    ASSERT_TRUE(writeOggWithComments(
        oggPieceOne, {{"TITLE", collection}, {"ARTIST", "Composer"}, {"title", "Opening"}, {"TITLE", "  "}}));
    const auto oggPieceTwo = music.getChildFile("02.ogg");
    ASSERT_TRUE(writeOggWithComments(oggPieceTwo, {{"TITLE", collection}, {"TITLE", "Boss Battle"}}));
    const auto flacSeveral = music.getChildFile("03.flac");
    ASSERT_TRUE(mv::test::writeTaggedFlac(flacSeveral, {{"TITLE", collection},
                                                        {"TITLE", "Caf\xc3\xa9 Theme"},
                                                        {"ARTIST", "First Artist"},
                                                        {"ARTIST", ""},
                                                        {"Artist", "Second Artist"}}));

    const auto wav = music.getChildFile("Wav Artist - Wav Title.wav");
    ASSERT_TRUE(mv::test::writeAudioFile(wav, mv::test::AudioFormatKind::wav, kRate, 1, 0.5));

    const auto mp3 = music.getChildFile("Name Artist - Name Title.mp3");
    const bool haveLame =
        mv::test::writeMp3(mp3, 44100.0, 2, 0.5, {"--id3v2-only", "--tt", "Mp3 Title", "--ta", "Mp3 Artist"});
    if (!haveLame)
        std::cout << "lame is not installed: the MP3 case is left out\n";

    mv::TrackLibrary library(temp.getChildFile("library.xml"));
    bool finished = false;
    library.onScanFinished = [&finished](auto&, auto&) { finished = true; };
    library.scanFolder(music, false);
    ASSERT_TRUE(mv::test::pumpMessagesUntil([&finished] { return finished; }));

    struct Expected
    {
        juce::File file;
        juce::String title, artist;
    };

    std::vector<Expected> expected = {
        {ogg, utf8("D\xc3\xa9j\xc3\xa0 Vu"), utf8("Bj\xc3\xb6rk & Co")},
        {flac, utf8("Caf\xc3\xa9 del Mar"), "Artist"},
        // A tag with a title and no artist keeps the artist empty, whatever the name says.
        {flacTitleOnly, "Tagged Title", ""},
        {oggPieceOne, "Star Quest Soundtrack / Opening", "Composer"},
        {oggPieceTwo, "Star Quest Soundtrack / Boss Battle", ""},
        {flacSeveral, utf8("Star Quest Soundtrack / Caf\xc3\xa9 Theme"), "First Artist / Second Artist"},
        {wav, "Wav Title", "Wav Artist"},
    };
    if (haveLame)
        expected.push_back({mp3, "Mp3 Title", "Mp3 Artist"});

    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.file.getFileName());
        const auto* record = library.findTrack(e.file);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->title, e.title);
        EXPECT_EQ(record->artist, e.artist);
        EXPECT_GT(record->length, 0.4);
    }
}

// Every way a title reaches the program: an ID3v2 text frame in each of its encodings, a Vorbis
// comment in an Ogg Vorbis file and one in a FLAC file. Each keeps at most TagText::kMaxCharacters
// characters, cut between characters, and gives text that library.xml reads back as it is.
TEST(FormatTags, TagTextIsCutAtTheBoundBetweenCharactersAndIsSoundThroughEveryReader)
{
    mv::test::initialiseJuceForTests();
    mv::test::TempFolder temp;
    int fileNumber = 0;

    const auto throughFile = [&](const char* extension, auto write)
    {
        return [&temp, &fileNumber, extension, write](const Bytes& utf8Text)
        {
            const auto file = temp.getChildFile(juce::String(++fileNumber) + extension);
            return write(file, asString(utf8Text)) ? readerTitle(file) : juce::String("(not written)");
        };
    };

    // How a route reads the bytes of a text.
    enum class Encoding
    {
        latin1,
        utf16,
        utf8
    };

    struct Route
    {
        const char* name;
        Encoding encoding;
        std::function<std::optional<Bytes>(const juce::String&)> encode;
        std::function<juce::String(const Bytes&)> read;
    };

    const auto utf16 = [](bool bigEndian) {
        return [bigEndian](const juce::String& t) { return std::optional<Bytes>(encodeUtf16(t, bigEndian)); };
    };
    const auto id3 = [](std::uint8_t encoding)
    { return [encoding](const Bytes& b) { return id3Title(encoding, b); }; };

    const Route routes[] = {
        {"ID3 Latin-1", Encoding::latin1, encodeLatin1, id3(0)},
        {"ID3 UTF-16", Encoding::utf16, utf16(false), id3(1)},
        {"ID3 UTF-16BE", Encoding::utf16, utf16(true), id3(2)},
        {"ID3 UTF-8", Encoding::utf8, encodeUtf8, id3(3)},
        {"Vorbis comment", Encoding::utf8, encodeUtf8,
         throughFile(".ogg",
                     [](const juce::File& f, const std::string& title) {
                         return writeOggWithComments(f, {{"TITLE", title}});
                     })},
        {"FLAC comment", Encoding::utf8, encodeUtf8,
         throughFile(".flac",
                     [](const juce::File& f, const std::string& title) {
                         return mv::test::writeTaggedFlac(f, {{"TITLE", title}});
                     })},
    };

    constexpr int kBound = mv::TagText::kMaxCharacters;
    const auto repeated = [](const juce::String& s, int times)
    { return juce::String::repeatedString(s, times); };
    const auto letters = [&](int n) { return repeated("a", n); };
    const auto emoji = utf8("\xf0\x9f\x98\x80");
    const auto eAcute = utf8("\xc3\xa9");
    const auto replacement = utf8("\xef\xbf\xbd");

    struct TextCase
    {
        const char* name;
        juce::String text, expected;
    };

    const TextCase texts[] = {
        {"a short text is kept, trimmed", utf8("  Caf\xc3\xa9 del Mar "), utf8("Caf\xc3\xa9 del Mar")},
        {"5,000 letters keep the first ones", letters(5000), letters(kBound)},
        {"letters of two UTF-8 bytes count once", repeated(eAcute, 3000), repeated(eAcute, kBound)},
        // Four bytes in UTF-8, a surrogate pair in UTF-16: a cut by bytes or units would split it.
        {"an emoji that ends at the bound stays whole", letters(kBound - 1) + emoji + letters(9),
         letters(kBound - 1) + emoji},
        {"an emoji just past the bound goes whole", letters(kBound) + emoji, letters(kBound)},
        {"white space around the text does not count", repeated(" ", 3000) + letters(2000) + " ",
         letters(kBound)},
    };

    for (const auto& route : routes)
        for (const auto& c : texts)
        {
            SCOPED_TRACE(juce::String(route.name) + ": " + c.name);
            const auto encoded = route.encode(c.text);
            if (!encoded)
                continue; // not a Latin-1 text

            const auto title = route.read(*encoded);
            EXPECT_EQ(title, c.expected);
            EXPECT_EQ(throughLibraryXml(title), title);
        }

    // Bytes that are not UTF-8 where a tag declares UTF-8 read as replacement characters, one per
    // broken sequence; in a frame that declares Latin-1 they are Latin-1 letters.
    struct BytesCase
    {
        const char* name;
        Bytes bytes;
        juce::String asUtf8, asLatin1;
    };

    const BytesCase byteCases[] = {
        {"stray bytes",
         {'C', 'a', 'f', 0xe9, 0xff},
         "Caf" + replacement + replacement,
         utf8("Caf\xc3\xa9\xc3\xbf")},
        {"a sequence cut short and an encoded surrogate",
         {0xe2, 0x82, 'A', 0xed, 0xa0, 0x80, 'B'},
         replacement + "A" + repeated(replacement, 3) + "B",
         utf8("\xc3\xa2\xc2\x82"
              "A\xc3\xad\xc2\xa0\xc2\x80"
              "B")},
        {"5,000 bad bytes are cut like letters", Bytes(5000, 0xff), repeated(replacement, kBound),
         repeated(utf8("\xc3\xbf"), kBound)},
    };

    for (const auto& route : routes)
        for (const auto& c : byteCases)
        {
            if (route.encoding == Encoding::utf16)
                continue;

            SCOPED_TRACE(juce::String(route.name) + ": " + c.name);
            const auto title = route.read(c.bytes);
            EXPECT_EQ(title, route.encoding == Encoding::utf8 ? c.asUtf8 : c.asLatin1);
            EXPECT_EQ(throughLibraryXml(title), title);
        }
}

// A field written thousands of times joins its values up to the bound and no further, never
// ending in a separator: 3,600 one-letter titles would otherwise make a title of 14,397 characters.
TEST(FormatTags, ManyCommentsOfOneNameJoinUpToTheBound)
{
    mv::test::initialiseJuceForTests();
    mv::test::TempFolder temp;

    const Comments comments(3600, {"TITLE", "x"});
    const auto ogg = temp.getChildFile("many.ogg");
    ASSERT_TRUE(writeOggWithComments(ogg, comments));
    const auto flac = temp.getChildFile("many.flac");
    ASSERT_TRUE(mv::test::writeTaggedFlac(flac, comments));

    // "x", then " / x" as often as it fits whole: 1 + 4 * 255 = 1,021 characters.
    const auto expected = "x" + juce::String::repeatedString(" / x", (mv::TagText::kMaxCharacters - 1) / 4);

    for (const auto& file : {ogg, flac})
    {
        SCOPED_TRACE(file.getFileName());
        EXPECT_EQ(readerTitle(file), expected);
    }
}
