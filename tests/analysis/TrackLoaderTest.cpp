/*
 * Tests the track loader: decoding each format into a two-channel buffer at the file's own rate,
 * and refusing damaged, oversized or non-regular files. It also covers stopping between blocks
 * when asked, and delivering asynchronously into a track queue with reports through callbacks. The
 * fixture registers the program's formats, writes generated or raw files into a temporary folder,
 * and records every load and failure a loader it made reports. Asynchronous tests call loadAsync
 * and then pump messages until a callback fires. Other tests cover cache reuse and invalidation,
 * tag tempo, request ordering through TrackDelivery, frame limits and the audio engine.
 */
#include "analysis/TrackLoader.h"
#include "AudioFixtures.h"
#include "analysis/AnalysisCache.h"
#include "analysis/AudioSourceLimits.h"
#include "analysis/TrackAnalyser.h"
#include "analysis/TrackDelivery.h"
#include "analysis/TrackFormats.h"
#include "engine/AudioEngine.h"
#include "support/OfflineRender.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"
#include "support/TaggedFlac.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using mv::test::AudioFormatKind;

// One success report: the buffer handed over and the file the request named, so tests can check
// both match.
struct Loaded
{
    mv::TrackBuffer::Ptr track;
    juce::File file;
};

// One failure report: the requested file and the message shown for it.
struct Failed
{
    juce::File file;
    juce::String message;
};

class TrackLoaderTest : public ::testing::Test
{
protected:
    // The program's own registered readers are used throughout; the length test shows they read
    // differently from the framework's WAV reader, so tests must decode with formats.
    void SetUp() override
    {
        mv::test::initialiseJuceForTests();
        mv::registerTrackFormats(formats);
    }

    // Each file's cache entry is deleted explicitly so no test starts from analysis left by
    // another; only files directly in the temporary folder are searched.
    void TearDown() override
    {
        for (const auto& f : temp.getFolder().findChildFiles(juce::File::findFiles, false))
            mv::AnalysisCache::getFileFor(f).deleteFile();
    }

    // Returns a default File when writing fails, which the format test treats as a missing MP3
    // encoder. The extension is appended, so "Some.Track" becomes e.g. "Some.Track.wav" and the
    // decoded name stays "Some.Track".
    juce::File makeFile(const juce::String& name, AudioFormatKind kind, double rate = 44100.0,
                        int channels = 2, double seconds = 4.0, double bpm = 120.0)
    {
        auto file = temp.getChildFile(name + mv::test::getExtension(kind));
        if (!mv::test::writeAudioFile(file, kind, rate, channels, seconds, bpm))
            return {};
        return file;
    }

    // Writes the bytes verbatim under the exact name given, so damaged or hand-built files keep
    // whatever extension the test picks.
    juce::File makeBytes(const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = temp.getChildFile(name);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    }

    // The failure callback is handed to the loader itself; the test at the end of the suite
    // expects nothing to be reported once the loader is gone.
    std::unique_ptr<mv::TrackLoader> makeLoader()
    {
        return std::make_unique<mv::TrackLoader>(
            [this](const juce::File& f, const juce::String& m) {
                failures.push_back({f, m});
            });
    }

    // The loaded callback is passed per request, and every request in these tests records into the
    // same loads list.
    mv::TrackLoader::LoadedCallback recordLoaded()
    {
        return [this](mv::TrackBuffer::Ptr t, const juce::File& f) { loads.push_back({std::move(t), f}); };
    }

    mv::test::TempFolder temp;
    juce::AudioFormatManager formats;
    // Filled by callbacks as pumped messages are dispatched, then read by the test body once
    // pumping returns.
    std::vector<Loaded> loads;
    std::vector<Failed> failures;
};

// Builds a 44-byte PCM WAV header. dataBytes is the length the data chunk claims; bytesOfData is
// how many 0x11 bytes really follow, so a header can claim far more than the file holds. For
// wavHeader(1, 8000, 8, 0xfffffff0, 4000), the RIFF size clamps to 0xffffffff, block align is 1,
// the byte rate is 8000, and 4000 bytes follow.
juce::MemoryBlock wavHeader(juce::uint16 channels, juce::uint32 rate, juce::uint16 bits,
                            juce::uint32 dataBytes, size_t bytesOfData)
{
    juce::MemoryOutputStream out;
    // Bytes per frame: 2 channels of 16 bits give 4; zero channels give 0, which the "no channels"
    // case relies on.
    const auto blockAlign = (juce::uint16)(channels * bits / 8);
    out.write("RIFF", 4);
    // 36 counts the rest of the header after the RIFF size field; the min keeps the sum within the
    // 32-bit field when dataBytes is near its maximum.
    out.writeInt((int)std::min<juce::uint64>(36 + (juce::uint64)dataBytes, 0xffffffffu));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort((short)channels);
    out.writeInt((int)rate);
    out.writeInt((int)(rate * blockAlign));
    out.writeShort((short)blockAlign);
    out.writeShort((short)bits);
    out.write("data", 4);
    out.writeInt((int)dataBytes);
    out.writeRepeatedByte(0x11, bytesOfData);
    return out.getMemoryBlock();
}
} // namespace

// Each source, mono or stereo and at any of these rates, must come out as two channels at its own
// rate, named after the file without its extension.
TEST_F(TrackLoaderTest, DecodesEveryFormatIntoTwoChannelsAtTheFilesOwnRate)
{
    struct Case
    {
        AudioFormatKind kind;
        double rate;
        int channels;
    };

    const Case cases[] = {
        {AudioFormatKind::wav, 44100.0, 2},       {AudioFormatKind::wav, 22050.0, 1},
        {AudioFormatKind::aiff, 48000.0, 1},      {AudioFormatKind::flac, 96000.0, 2},
        {AudioFormatKind::oggVorbis, 44100.0, 2}, {AudioFormatKind::mp3, 44100.0, 2},
        {AudioFormatKind::mp3, 48000.0, 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(mv::test::getExtension(c.kind)) + " " + juce::String(c.rate) + " Hz, " +
                     juce::String(c.channels) + " channels");

        const auto file = makeFile("Some.Track", c.kind, c.rate, c.channels, 2.0);
        // Only the MP3 writer may fail. The two MP3 cases come last in the list, so GTEST_SKIP
        // drops only them after every other format has been checked.
        if (file == juce::File())
        {
            ASSERT_EQ(c.kind, AudioFormatKind::mp3);
            GTEST_SKIP() << "lame is not installed, so the MP3 cases cannot be generated";
        }

        const auto track = mv::TrackLoader::decodeFile(formats, file);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->audio.getNumChannels(), 2);
        EXPECT_EQ(track->sampleRate, c.rate);
        EXPECT_EQ(track->lengthInSamples, track->getNumFrames());
        // A 2 s file at 44100 Hz must hold 88200 frames give or take 2205.
        EXPECT_NEAR((double)track->getNumFrames(), 2.0 * c.rate, 0.05 * c.rate); // encoders pad a little
        EXPECT_EQ(track->name, "Some.Track");

        // The decoded audio is the generated signal, not silence.
        const int probe = (int)(0.5 * c.rate) + 30;
        EXPECT_GT(track->audio.getMagnitude(0, 0, track->getNumFrames()), 0.3f);

        // A mono source must be copied into both channels; every 97th frame is compared to keep
        // the loop short.
        if (c.channels == 1)
        {
            for (int i = 0; i < track->getNumFrames(); i += 97)
                ASSERT_EQ(track->audio.getSample(0, i), track->audio.getSample(1, i));
        }
        else if (c.kind == AudioFormatKind::wav || c.kind == AudioFormatKind::flac)
        {
            // Lossless stereo keeps the quieter right channel apart from the left.
            EXPECT_NEAR(track->audio.getSample(1, probe), 0.8f * track->audio.getSample(0, probe), 1e-3f);
        }
    }
}

// Every damaged, empty, missing or implausible input must give a null track rather than a buffer.
TEST_F(TrackLoaderTest, DamagedOrHostileFilesFailCleanly)
{
    juce::MemoryBlock random(4096);
    // A fixed seed gives the same 4096 bytes on every run.
    juce::Random seeded(61);
    for (size_t i = 0; i < random.getSize(); ++i)
        random[i] = (char)seeded.nextInt(256);

    auto good = juce::MemoryBlock();
    makeFile("good", AudioFormatKind::wav).loadFileAsData(good);
    // Keeps 30 bytes of a valid WAV, which ends inside its header, before any sample data.
    const juce::MemoryBlock truncatedHeader(good.getData(), 30);

    auto aiff = juce::MemoryBlock();
    makeFile("good", AudioFormatKind::aiff).loadFileAsData(aiff);
    auto aiffInfiniteRate = aiff;
    {
        // The COMM chunk's 80-bit rate: the largest exponent with a zero mantissa is infinity.
        const auto* data = static_cast<const char*>(aiffInfiniteRate.getData());
        for (size_t i = 0; i + 4 < aiffInfiniteRate.getSize(); ++i)
            if (std::memcmp(data + i, "COMM", 4) == 0)
            {
                // Skips the chunk id and size (8 bytes), then the channel count, frame count and
                // sample size (8 bytes), to land on the 10-byte rate.
                const auto rateAt = i + 8 + 8;
                const std::uint8_t infinity[10] = {0x7f, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
                std::memcpy(static_cast<char*>(aiffInfiniteRate.getData()) + rateAt, infinity, 10);
                break;
            }
    }

    struct Case
    {
        const char* name;
        juce::File file;
    };

    // "no frames" claims an empty data chunk; "sample rate 4 kHz" lies below what the track limits
    // accept (that rate gets zero frames there); "no channels" has a block align of 0.
    const Case cases[] = {
        {"random bytes", makeBytes("random.wav", random)},
        {"empty file", makeBytes("empty.wav", {})},
        {"missing file", temp.getChildFile("missing.wav")},
        {"a folder", temp.getFolder()},
        {"truncated header", makeBytes("truncated.wav", truncatedHeader)},
        {"no frames", makeBytes("noframes.wav", wavHeader(2, 44100, 16, 0, 0))},
        {"sample rate 0", makeBytes("rate0.wav", wavHeader(2, 0, 16, 4000, 4000))},
        {"sample rate 4 kHz", makeBytes("rate4k.wav", wavHeader(2, 4000, 16, 4000, 4000))},
        {"sample rate 2 GHz", makeBytes("rate2g.wav", wavHeader(1, 2000000000, 16, 4000, 4000))},
        {"no channels", makeBytes("nochannels.wav", wavHeader(0, 44100, 16, 4000, 4000))},
        {"AIFF with an infinite rate", makeBytes("inf.aiff", aiffInfiniteRate)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv::TrackLoader::decodeFile(formats, c.file), nullptr);
    }
}

// libFLAC refuses a comment block of more than 100,000 comments and stops reading the stream there;
// the audio behind the block is sound, and the track loads without its tags.
TEST_F(TrackLoaderTest, AFlacWhoseCommentBlockLibFlacRefusesLoadsItsAudioWithoutTags)
{
    const auto file = temp.getChildFile("Many Comments.flac");
    ASSERT_TRUE(mv::test::writeTaggedFlac(file, mv::test::FlacComments(100'002, {"TITLE", "x"})));

    // Checks the premise: the registered reader opens this FLAC yet reports no tags, so the later
    // decode really reads past a refused comment block.
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->metadataValues.size(), 0);
    reader.reset();

    const auto track = mv::TrackLoader::decodeFile(formats, file);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->sampleRate, (double)mv::test::kTaggedFlacRate);
    ASSERT_EQ(track->getNumFrames(), mv::test::kTaggedFlacFrames);

    // Mismatches are counted rather than asserted one by one, so a failure reports how many
    // samples differ; each expected value is the fixture's 16-bit sample scaled by 1/32768.
    int wrongSamples = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < track->getNumFrames(); ++i)
            if (track->audio.getSample(channel, i) !=
                (float)mv::test::taggedFlacSample(channel, i) / 32768.0f)
                ++wrongSamples;
    EXPECT_EQ(wrongSamples, 0);
}

TEST_F(TrackLoaderTest, LengthsBeyondTheFileOrFourHoursAreNeverAllocated)
{
    // Headers that claim hours of 8-bit mono audio in a file of 4000 bytes of samples. The
    // framework's reader takes them at their word; the reader the program registers, and so the
    // loader, the analysis and the scan, see only what the file holds.
    const auto huge = makeBytes("huge.wav", wavHeader(1, 8000, 8, 0xfffffff0u, 4000));
    // The first header claims 0xfffffff0 bytes, about 536,871 s at 8000 bytes/s; the second claims
    // 0x7ffffff0, about 268,435 s. Both are well past four hours (14,400 s), and only the second
    // fits in a signed 32-bit field.
    const auto longer = makeBytes("long.wav", wavHeader(1, 8000, 8, 0x7ffffff0u, 4000));

    for (const auto& file : {huge, longer})
    {
        SCOPED_TRACE(file.getFileName());
        // The framework's reader is built directly; passing true makes it delete the stream it was
        // given.
        juce::WavAudioFormat framework;
        const std::unique_ptr<juce::AudioFormatReader> claimed(
            framework.createReaderFor(file.createInputStream().release(), true));
        ASSERT_NE(claimed, nullptr);
        EXPECT_GT((double)claimed->lengthInSamples / claimed->sampleRate, 4 * 3600.0);

        const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        // 4000 frames is exactly the 4000 bytes present, at one byte per 8-bit mono frame.
        EXPECT_EQ(reader->lengthInSamples, 4000);

        const auto track = mv::TrackLoader::decodeFile(formats, file);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->getNumFrames(), 4000);
    }

    // A source that really is longer than four hours is refused before anything is allocated.
    mv::test::FailingReader fiveHours(8000.0, (juce::int64)8000 * 3600 * 5, 0);
    EXPECT_EQ(mv::TrackLoader::decodeReader(fiveHours, "x"), nullptr);
}

TEST_F(TrackLoaderTest, AFailedReadFailsTheDecode)
{
    // The stream claims 200000 frames; reads that fail at frame 150000 must fail the whole decode,
    // while a failure point equal to the length is never reached.
    mv::test::FailingReader failsLate(44100.0, 200000, 150000);
    EXPECT_EQ(mv::TrackLoader::decodeReader(failsLate, "x"), nullptr);

    mv::test::FailingReader neverFails(44100.0, 200000, 200000);
    EXPECT_NE(mv::TrackLoader::decodeReader(neverFails, "x"), nullptr);
}

TEST_F(TrackLoaderTest, DecodingStopsBetweenBlocksWhenAsked)
{
    const auto file = makeFile("long", AudioFormatKind::wav, 44100.0, 2, 10.0);
    int polls = 0;
    // The stop callback answers true on its second call, and polls must be exactly 2, so decoding
    // checks once per block and returns null as soon as it is told to stop.
    EXPECT_EQ(mv::TrackLoader::decodeFile(formats, file, [&polls] { return ++polls >= 2; }), nullptr);
    EXPECT_EQ(polls, 2); // stopped after one block of 10 s worth

    // A silent buffer of 20 analysis read blocks; analyse returns false when stopped, and exactly
    // three polls show it stops at the first true answer.
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, 20 * mv::TrackAnalyser::kReadBlockFrames, 44100.0));
    track->audio.clear();
    polls = 0;
    EXPECT_FALSE(track->analyse([&polls] { return ++polls >= 3; }));
    EXPECT_EQ(polls, 3);
}

TEST_F(TrackLoaderTest, LoadDeliversToTheQueueAndReportsTheRequestedFile)
{
    // 12 s at 120 BPM, so the detected tempo and the cached duration have known targets.
    const auto file = makeFile("Groove", AudioFormatKind::wav, 44100.0, 2, 12.0, 120.0);
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;

    loader->loadAsync(file, queue, recordLoaded());
    // pumpMessagesUntil returns false on timeout, so the assert fails the test instead of hanging
    // it.
    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return !loads.empty(); }));

    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(loads[0].file, file);
    const auto pushed = queue.pop();
    ASSERT_NE(pushed, nullptr);
    // The buffer the callback reports is the very one pushed into the queue, already analysed
    // (tempo and peaks filled).
    EXPECT_EQ(pushed, loads[0].track);
    EXPECT_NEAR(pushed->bpm, 120.0, 1.0);
    EXPECT_FALSE(pushed->peaks.empty());

    // The analysis goes to the cache after the delivery.
    ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return mv::AnalysisCache::readSummary(file).valid; }));
    const auto summary = mv::AnalysisCache::readSummary(file);
    EXPECT_EQ(summary.bpm, pushed->bpm);
    EXPECT_NEAR(summary.durationSeconds, 12.0, 0.01);
}

// A data folder whose disk does not finish its flushes holds up no load: the track reaches the
// deck first, and the cache is written once the disk answers.
TEST_F(TrackLoaderTest, ALoadNeverWaitsForTheCacheWrite)
{
    const auto file = makeFile("Slow cache", AudioFormatKind::wav, 44100.0, 2, 4.0, 120.0);
    mv::test::StuckShareControl cacheDisk(mv::AnalysisCache::getFolder());
    // The cache folder's flushes block until release, so any write into it stays stuck.
    cacheDisk.stick("sync");
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;

    loader->loadAsync(file, queue, recordLoaded());
    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return !loads.empty(); }, 10000));
    EXPECT_NE(queue.pop(), nullptr);
    // Once the track is delivered, the cache write is still blocked in its flush.
    EXPECT_TRUE(mv::test::StuckShareControl::waitForStuckCalls(1)) << "the cache write";

    cacheDisk.release();
    // After release, the blocked write finishes and the summary becomes readable.
    EXPECT_TRUE(mv::test::pumpMessagesUntil([&] { return mv::AnalysisCache::readSummary(file).valid; }));
}

TEST_F(TrackLoaderTest, ValidCacheIsUsedInsteadOfAnalysisAndAChangedFileIsAnalysedAgain)
{
    const auto file = makeFile("Cached", AudioFormatKind::flac, 44100.0, 2, 6.0, 120.0);

    // A cache entry with a tempo no analysis of this file would produce.
    auto decoded = mv::TrackLoader::decodeFile(formats, file);
    ASSERT_NE(decoded, nullptr);
    decoded->peaks.assign(10, 0.5f);
    for (auto& v : decoded->bandPeaks)
        v.assign(10, 0.25f);
    for (auto& v : decoded->bandRms)
        v.assign(10, 0.125f);
    decoded->bpm = 99.0;
    ASSERT_TRUE(mv::AnalysisCache::write(file, *decoded, mv::AnalysisCache::getStamp(file)));

    // Getting 99 BPM and 10 peaks back shows prepareTrack took the cache entry and skipped
    // analysis.
    const auto cachedLoad = mv::TrackLoader::prepareTrack(formats, file);
    ASSERT_NE(cachedLoad, nullptr);
    EXPECT_EQ(cachedLoad->bpm, 99.0);
    EXPECT_EQ(cachedLoad->peaks.size(), 10u);

    // Moving the modification time back five minutes changes the stamp, so the entry no longer
    // matches. prepareTrack then analyses again (about 120 BPM, more than 10 peaks) and rewrites
    // the cache.
    ASSERT_TRUE(
        file.setLastModificationTime(file.getLastModificationTime() - juce::RelativeTime::minutes(5)));
    const auto changedLoad = mv::TrackLoader::prepareTrack(formats, file);
    ASSERT_NE(changedLoad, nullptr);
    EXPECT_NEAR(changedLoad->bpm, 120.0, 1.0);
    EXPECT_GT(changedLoad->peaks.size(), 10u);
    EXPECT_EQ(mv::AnalysisCache::readSummary(file).bpm, changedLoad->bpm);
}

TEST_F(TrackLoaderTest, TagTempoWithinTwoPercentReplacesTheDetectedOneAndIsCached)
{
    if (mv::test::findLame().isEmpty())
        GTEST_SKIP() << "lame is not installed, so no tagged MP3 can be generated";

    const auto plain = makeFile("Plain", AudioFormatKind::mp3, 44100.0, 2, 12.0, 126.0);
    const auto detected = mv::TrackLoader::prepareTrack(formats, plain);
    ASSERT_NE(detected, nullptr);
    ASSERT_GT(detected->bpm, 0.0);

    // The same audio behind an ID3v2.4 tag whose tempo lies 1 % from the detected one.
    const auto tagBpm = juce::String(detected->bpm * 1.01, 2);
    juce::MemoryOutputStream tag;
    const juce::String text = tagBpm;
    // The frame body is one text-encoding byte plus the text, so "127.26" gives 7.
    const int frameSize = 1 + text.length();
    // "ID3", major version 4, revision 0, no flags.
    tag.write("ID3\x04\x00\x00", 6);
    // The tag size counts the 10-byte frame header plus the body, e.g. 17; it excludes the tag's
    // own 10-byte header.
    const int tagSize = 10 + frameSize;
    // Sizes are written synchsafe: 7 bits per byte, high bit clear, most significant first, so 17
    // becomes 00 00 00 11. ID3v2.4 frame sizes use the same encoding.
    for (int shift : {21, 14, 7, 0})
        tag.writeByte((char)((tagSize >> shift) & 0x7f));
    tag.write("TBPM", 4);
    for (int shift : {21, 14, 7, 0})
        tag.writeByte((char)((frameSize >> shift) & 0x7f));
    // Two frame flag bytes, then encoding byte 0 (ISO-8859-1).
    tag.writeShort(0);
    tag.writeByte(0);
    tag.write(text.toRawUTF8(), (size_t)text.length());

    juce::MemoryBlock audio;
    plain.loadFileAsData(audio);
    // The untouched MP3 bytes follow the tag, so only the tag differs from the plain file.
    tag.write(audio.getData(), audio.getSize());
    const auto tagged = makeBytes("Tagged.mp3", tag.getMemoryBlock());

    const auto loaded = mv::TrackLoader::prepareTrack(formats, tagged);
    ASSERT_NE(loaded, nullptr);
    // Exact equality with the tag's value, in the track and in the cache, shows the tag replaced
    // the detected tempo rather than nudging it.
    EXPECT_DOUBLE_EQ(loaded->bpm, tagBpm.getDoubleValue());
    EXPECT_DOUBLE_EQ(mv::AnalysisCache::readSummary(tagged).bpm, tagBpm.getDoubleValue());
}

TEST_F(TrackLoaderTest, UnreadableFileReportsFailureAndPushesNothing)
{
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;
    // 100 zero bytes: no valid header for any registered format.
    const auto file = makeBytes("broken.wav", juce::MemoryBlock(100, true));

    loader->loadAsync(file, queue, recordLoaded());
    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return !failures.empty(); }));

    EXPECT_EQ(failures[0].file, file);
    EXPECT_EQ(failures[0].message, "Could not read this file");
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(queue.pop(), nullptr);
}

// A load whose queue never frees up must end as a failure with the busy message, never as a
// success.
TEST_F(TrackLoaderTest, FullTrackQueueReportsFailureNotSuccess)
{
    const auto file = makeFile("short", AudioFormatKind::wav, 44100.0, 2, 1.0);
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;

    // Three buffers waiting because no audio device drains the queue.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.push(new mv::TrackBuffer(2, 10, 44100.0)));

    const auto started = juce::Time::getMillisecondCounter();
    loader->loadAsync(file, queue, recordLoaded());
    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return !failures.empty(); }));

    // At least 400 ms must pass before the failure, and the queue still holds only its three
    // original buffers.
    EXPECT_GE(juce::Time::getMillisecondCounter() - started, 400u); // it kept trying for about 500 ms
    EXPECT_EQ(failures[0].file, file);
    EXPECT_EQ(failures[0].message, mv::TrackLoader::kDeckBusyMessage);
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(queue.getNumReady(), 3);
}

// Request tokens are handed out in order a, b, c. Once b is delivered, the older a is reported
// superseded and pushes nothing, while the newer c still goes through.
TEST(TrackDelivery, OlderLoadsNeverReplaceNewerOnes)
{
    mv::TrackDelivery::TrackQueue queue;
    mv::TrackDelivery delivery(queue);
    const mv::TrackBuffer::Ptr first(new mv::TrackBuffer(2, 1, 44100.0));
    const mv::TrackBuffer::Ptr second(new mv::TrackBuffer(2, 1, 44100.0));
    const mv::TrackBuffer::Ptr third(new mv::TrackBuffer(2, 1, 44100.0));

    const auto a = delivery.beginRequest();
    const auto b = delivery.beginRequest();
    const auto c = delivery.beginRequest();

    using Outcome = mv::TrackDelivery::Outcome;
    EXPECT_EQ(delivery.deliver(b, second, {}), Outcome::delivered); // b finished first
    EXPECT_EQ(delivery.deliver(a, first, {}), Outcome::superseded); // a finished late: dropped
    EXPECT_EQ(delivery.deliver(c, third, {}), Outcome::delivered);  // in order again

    EXPECT_EQ(queue.pop(), second);
    EXPECT_EQ(queue.pop(), third);
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST_F(TrackLoaderTest, TheLastRequestIsWhatTheDeckEndsUpWithWhateverOrderLoadsFinish)
{
    // A long file requested first and a short one second usually finish in reverse order.
    const auto longFile = makeFile("long", AudioFormatKind::flac, 44100.0, 2, 40.0);
    const auto shortFile = makeFile("short", AudioFormatKind::wav, 44100.0, 2, 1.0);
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;

    // The 40 s FLAC is requested first and the 1 s WAV second.
    loader->loadAsync(longFile, queue, recordLoaded());
    loader->loadAsync(shortFile, queue, recordLoaded());
    ASSERT_TRUE(mv::test::pumpMessagesUntil([&loader] { return loader->getNumPendingJobs() == 0; }));
    // A false predicate just dispatches what is already posted for 50 ms; its return value is
    // ignored.
    mv::test::pumpMessagesUntil([] { return false; }, 50);

    ASSERT_FALSE(loads.empty());
    // The long load may have been reported before the short one or dropped, but it is never the
    // last report, and never the last buffer in the queue.
    EXPECT_EQ(loads.back().file, shortFile);
    EXPECT_EQ(loads.back().track->name, "short");

    mv::TrackBuffer::Ptr last;
    while (auto t = queue.pop())
        last = t;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->name, "short");

    // Each reported track is the one its file holds.
    for (const auto& l : loads)
        EXPECT_EQ(l.track->name, l.file.getFileNameWithoutExtension());
}

TEST_F(TrackLoaderTest, CancelDiscardsLoadsAndLaterRequestsAreServed)
{
    const auto file = makeFile("track", AudioFormatKind::wav, 44100.0, 2, 30.0);
    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;

    // Four loads of a 30 s file are queued, then cancelAll leaves no job pending at once.
    for (int i = 0; i < 4; ++i)
        loader->loadAsync(file, queue, recordLoaded());
    loader->cancelAll();
    EXPECT_EQ(loader->getNumPendingJobs(), 0);

    // 100 ms of dispatching brings neither a load nor a failure report from the cancelled jobs.
    mv::test::pumpMessagesUntil([] { return false; }, 100);
    EXPECT_TRUE(loads.empty());
    EXPECT_TRUE(failures.empty());

    // A request after cancelAll is still served, exactly once.
    loader->loadAsync(file, queue, recordLoaded());
    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return !loads.empty(); }));
    EXPECT_EQ(loads.size(), 1u);
}

TEST_F(TrackLoaderTest, ResultsPostedBeforeTheLoaderWentAwayDoNothing)
{
    const auto file = makeFile("track", AudioFormatKind::wav, 44100.0, 2, 1.0);
    const auto broken = makeBytes("broken.wav", juce::MemoryBlock(100, true));
    mv::TrackDelivery::TrackQueue queue;

    auto loader = makeLoader();
    loader->loadAsync(file, queue, recordLoaded());
    loader->loadAsync(broken, queue, recordLoaded());

    // Wait for both jobs without dispatching what they post, then destroy the loader.
    while (loader->getNumPendingJobs() > 0)
        juce::Thread::sleep(5);
    loader.reset();

    // Dispatching the success and failure posted before the reset must call neither callback.
    mv::test::pumpMessagesUntil([] { return false; }, 100);
    EXPECT_TRUE(loads.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(TrackLoaderTest, EngineLoadTrackReachesTheDeckAndTheShellCallback)
{
    mv::test::OfflineEngine rig;
    const auto file = makeFile("Deck B track", AudioFormatKind::aiff, 48000.0, 1, 3.0);

    std::vector<std::pair<mv::AudioEngine::DeckId, juce::File>> reported;
    mv::TrackBuffer::Ptr reportedTrack;
    rig.engine.onTrackLoaded =
        [&](mv::AudioEngine::DeckId deck, mv::TrackBuffer::Ptr track, const juce::File& f)
    {
        reported.push_back({deck, f});
        reportedTrack = track;
    };

    std::vector<juce::String> failed;
    rig.engine.onLoadFailed = [&](const juce::File&, const juce::String& message)
    { failed.push_back(message); };

    // Deck B gets a real 48 kHz mono AIFF, and deck A a file that does not exist.
    rig.engine.loadTrack(mv::AudioEngine::deckB, file);
    rig.engine.loadTrack(mv::AudioEngine::deckA, temp.getChildFile("nothing.mp3"));
    ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return !reported.empty() && !failed.empty(); }));

    EXPECT_EQ(reported[0].first, mv::AudioEngine::deckB);
    EXPECT_EQ(reported[0].second, file);
    EXPECT_EQ(failed[0], "Could not read this file");

    // Rendering a block lets the engine take the delivered track; deck B then reports it loaded
    // with the reported tempo, and deck A stays empty.
    rig.render(512);
    EXPECT_TRUE(rig.engine.getStatus(mv::AudioEngine::deckB).loaded.load());
    EXPECT_FALSE(rig.engine.getStatus(mv::AudioEngine::deckA).loaded.load());
    EXPECT_EQ(rig.engine.getStatus(mv::AudioEngine::deckB).bpm.load(), reportedTrack->bpm);
}

// The expected frames divide a quarter of memory by 8 bytes a frame, cap that at four hours at the
// given rate and at the largest int, and give 0 for an implausible rate.
TEST(TrackLimits, ATrackTakesAtMostAQuarterOfPhysicalMemoryFourHoursAndA32BitFrameCount)
{
    constexpr juce::int64 kGiB = (juce::int64)1 << 30;

    struct Case
    {
        double rate;
        juce::int64 memoryBytes;
        juce::int64 expectedFrames;
    };
    // 1 GiB gives 33,554,432 frames (about 761 s at 44.1 kHz). At 64 GiB the memory bound (2^31)
    // exceeds four hours (635,040,000 frames). At 384 kHz, four hours (5,529,600,000) exceeds the
    // largest int.
    const Case cases[] = {
        {44100.0, 1 * kGiB, kGiB / 4 / 8},                       // 12.7 minutes
        {44100.0, 8 * kGiB, 8 * kGiB / 4 / 8},                   // 101 minutes
        {44100.0, 64 * kGiB, (juce::int64)(4 * 3600 * 44100.0)}, // four hours
        {384000.0, 512 * kGiB, std::numeric_limits<int>::max()}, // the buffer's frame count
        {4000.0, 64 * kGiB, 0},                                  // no plausible rate
    };

    for (const auto& c : cases)
        EXPECT_EQ(mv::getMaxTrackFrames(c.rate, c.memoryBytes), c.expectedFrames)
            << c.rate << " " << c.memoryBytes;
}

TEST_F(TrackLoaderTest, ALoadInFlightWhenTheDeviceRestartsStillReachesItsDeck)
{
    mv::test::OfflineEngine rig;
    const auto file = makeFile("asked for just before", AudioFormatKind::wav, 44100.0, 2, 10.0);

    mv::TrackBuffer::Ptr reported;
    rig.engine.onTrackLoaded = [&](mv::AudioEngine::DeckId, mv::TrackBuffer::Ptr track, const juce::File&)
    { reported = track; };
    std::vector<juce::String> failed;
    rig.engine.onLoadFailed = [&](const juce::File&, const juce::String& message)
    { failed.push_back(message); };

    // The device is released and prepared again at 48 kHz while the 44.1 kHz load is still
    // running.
    rig.engine.loadTrack(mv::AudioEngine::deckA, file);
    rig.engine.release(); // Audio Settings, or a restart of the sound server
    rig.engine.prepare(256, 48000.0);

    ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return reported != nullptr || !failed.empty(); }))
        << "the load vanished without a word";
    EXPECT_TRUE(failed.empty());

    rig.render(256);
    EXPECT_TRUE(rig.engine.getStatus(mv::AudioEngine::deckA).loaded.load());
    // The deck holds exactly the buffer the callback reported, not a copy and not another load's.
    EXPECT_EQ(rig.engine.getDeck(mv::AudioEngine::deckA).getTrack(), reported.get());
}

TEST_F(TrackLoaderTest, WhatIsNotARegularFileFailsAtOnceWithoutBeingOpened)
{
    // Opening a named pipe blocks until someone writes to it; a folder or a device never ends.
    const auto pipe = temp.getChildFile("pipe.wav");
    // A named pipe; the folder and /dev/zero are also not regular files.
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp.getChildFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File device("/dev/zero");

    // A fresh manager, registered the same way as the fixture's, hides the fixture's member for
    // this test.
    juce::AudioFormatManager formats;
    mv::registerTrackFormats(formats);
    for (const auto& file : {pipe, folder, device})
        EXPECT_EQ(mv::TrackLoader::decodeFile(formats, file), nullptr) << file.getFullPathName();

    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue queue;
    // Each must also fail through the loader with the read message, and none reports a load.
    for (const auto& file : {pipe, folder, device})
        loader->loadAsync(file, queue, recordLoaded());

    ASSERT_TRUE(mv::test::pumpMessagesUntil([this] { return failures.size() == 3; }));
    for (const auto& failure : failures)
        EXPECT_EQ(failure.message, "Could not read this file") << failure.file.getFullPathName();
    EXPECT_TRUE(loads.empty());
}

// Loads of files on a share that stops answering (six, then twenty of them) hold up neither a
// local load of either deck nor the loader's end; when the share answers after the loader went,
// they touch nothing of it and report nothing.
TEST_F(TrackLoaderTest, LoadsStuckOnADeadShareHoldUpNeitherALocalLoadNorTheLoadersEnd)
{
    // Destroying the loader may take up to its cancel timeout plus one second, however many loads
    // are stuck.
    constexpr int kDestructionBoundMs = mv::TrackLoader::kCancelTimeoutMs + 1000;
    mv::test::StuckShareControl share(temp.getChildFile("share"));

    // Albums on the share; what they hold never matters, since no load gets that far.
    std::vector<juce::File> shared;
    // Twenty files spread over three album folders (i % 3), written before the share is stuck so
    // setup never blocks.
    for (int i = 0; i < 20; ++i)
    {
        const auto file = share.folder()
                              .getChildFile("Album " + juce::String(i % 3))
                              .getChildFile("track " + juce::String(i) + ".wav");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("on the share"));
        shared.push_back(file);
    }
    const auto local = makeFile("local", AudioFormatKind::wav, 44100.0, 2, 1.0);

    auto loader = makeLoader();
    mv::TrackDelivery::TrackQueue deckA, deckB;
    share.stick();

    int requested = 0;
    // requested carries over, so the first round starts loads 0–5 and the second 6–19; even
    // indices go to deck A and odd to deck B.
    for (const int stuck : {6, 20})
    {
        SCOPED_TRACE(juce::String(stuck) + " loads not answering");
        for (; requested < stuck; ++requested)
            loader->loadAsync(shared[(size_t)requested], requested % 2 == 0 ? deckA : deckB, recordLoaded());
        // Waits until the loader counts every stuck load as not answering before testing a local
        // load.
        ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return loader->getNumNotAnswering() == stuck; }));

        for (auto* deck : {&deckA, &deckB})
        {
            const auto before = loads.size();
            loader->loadAsync(local, *deck, recordLoaded());
            ASSERT_TRUE(mv::test::pumpMessagesUntil([&] { return loads.size() == before + 1; }))
                << "the local load waited for the share";
            EXPECT_EQ(loads.back().file, local);
            // Nothing is popped, so each deck holds one local buffer after the first round and two
            // after the second.
            EXPECT_EQ(deck->getNumReady(), stuck == 6 ? 1 : 2);
        }
    }
    EXPECT_TRUE(failures.empty());

    // The loader is destroyed while twenty loads are still blocked on the share.
    const auto started = juce::Time::getMillisecondCounter();
    loader.reset();
    EXPECT_LT((int)(juce::Time::getMillisecondCounter() - started), kDestructionBoundMs);

    share.release();
    // Once every blocked call has returned, 100 ms of dispatching must add no report: only the
    // four local loads (two rounds × two decks) remain, and deck A still holds just its two.
    ASSERT_TRUE(mv::test::pumpMessagesUntil([] { return mv::test::StuckShareControl::stuckCalls() == 0; }));
    mv::test::pumpMessagesUntil([] { return false; }, 100);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(loads.size(), 4u);
    EXPECT_EQ(deckA.getNumReady(), 2);
}
