// Titles and artists reach the library from each format's own tags: Vorbis comments in Ogg Vorbis
// and FLAC files, an ID3v2 tag in an MP3. The files are written here by the framework's writer,
// libFLAC's encoder and lame, and scanned through the readers the program registers.

#include "AudioFixtures.h"
#include "library/TrackLibrary.h"
#include "support/OfflineRender.h"
#include "support/TempFolder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int kRate = 8000;

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

using Comments = std::vector<std::pair<const char*, const char*>>;

// Half a second of a quiet tone in stereo FLAC, with the given "NAME=value" comments in order.
bool writeFlacWithComments(const juce::File& file, const Comments& comments)
{
    auto* encoder = FLAC__stream_encoder_new();
    auto* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    bool ok = encoder != nullptr && block != nullptr;

    for (const auto& [name, value] : comments)
    {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        ok = ok && FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value) &&
             FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false);
    }

    ok = ok && FLAC__stream_encoder_set_channels(encoder, 2) &&
         FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
         FLAC__stream_encoder_set_sample_rate(encoder, kRate) &&
         FLAC__stream_encoder_set_metadata(encoder, &block, 1) &&
         FLAC__stream_encoder_init_file(encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr) ==
             FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    if (ok)
    {
        std::vector<FLAC__int32> interleaved;
        for (int i = 0; i < kRate / 2; ++i)
            interleaved.insert(interleaved.end(), 2, (FLAC__int32)(1000.0 * std::sin(0.05 * i)));

        ok = FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), (unsigned)kRate / 2) &&
             FLAC__stream_encoder_finish(encoder);
    }

    if (encoder != nullptr)
        FLAC__stream_encoder_delete(encoder);
    if (block != nullptr)
        FLAC__metadata_object_delete(block);
    return ok;
}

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
        vorbis_comment_add_tag(&tags, name, value);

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
    ASSERT_TRUE(writeFlacWithComments(
        flac,
        {{"title", ""}, {"Title", "Caf\xc3\xa9 del Mar"}, {"ARTIST", "Artist"}, {"ALBUM", "Not A Title"}}));

    const auto flacTitleOnly = music.getChildFile("Name Artist - Only Title.flac");
    ASSERT_TRUE(writeFlacWithComments(flacTitleOnly, {{"TITLE", "Tagged Title"}}));

    // Packaged game music: the collection's name in the first TITLE, the piece in the second. Every
    // value of a field is kept, in order, whatever comes between; blank ones are not.
    const auto collection = "Star Quest Soundtrack";
    const auto oggPieceOne = music.getChildFile("01.ogg");
    ASSERT_TRUE(writeOggWithComments(
        oggPieceOne, {{"TITLE", collection}, {"ARTIST", "Composer"}, {"title", "Opening"}, {"TITLE", "  "}}));
    const auto oggPieceTwo = music.getChildFile("02.ogg");
    ASSERT_TRUE(writeOggWithComments(oggPieceTwo, {{"TITLE", collection}, {"TITLE", "Boss Battle"}}));
    const auto flacSeveral = music.getChildFile("03.flac");
    ASSERT_TRUE(writeFlacWithComments(flacSeveral, {{"TITLE", collection},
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
