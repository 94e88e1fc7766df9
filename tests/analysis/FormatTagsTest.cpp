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

#include <cmath>
#include <vector>

namespace
{
constexpr int kRate = 8000;

juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// Half a second of a quiet tone in stereo FLAC, with the given "NAME=value" comments in order.
bool writeFlacWithComments(const juce::File& file,
                           const std::vector<std::pair<const char*, const char*>>& comments)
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

    // Field names in any case; the first comment of a name counts, an empty one does not.
    const auto flac = music.getChildFile("Name Artist - Name Title.flac");
    ASSERT_TRUE(writeFlacWithComments(flac, {{"title", ""},
                                             {"Title", "Caf\xc3\xa9 del Mar"},
                                             {"ARTIST", "First Artist"},
                                             {"ARTIST", "Second Artist"},
                                             {"ALBUM", "Not A Title"}}));

    const auto flacTitleOnly = music.getChildFile("Name Artist - Only Title.flac");
    ASSERT_TRUE(writeFlacWithComments(flacTitleOnly, {{"TITLE", "Tagged Title"}}));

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
        {flac, utf8("Caf\xc3\xa9 del Mar"), "First Artist"},
        // A tag with a title and no artist keeps the artist empty, whatever the name says.
        {flacTitleOnly, "Tagged Title", ""},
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
