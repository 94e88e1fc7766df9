// Small hostile audio files, built here byte by byte, go through every reader of audio in the
// program: the loader, the analysis queue and the library's folder scan. Each either fails
// cleanly or yields exactly the audio the file holds; the sanitizers catch anything worse, and a
// hang would run into the test's time limit.

#include "AudioFixtures.h"
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisQueue.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackLoader.h"
#include "library/TrackLibrary.h"
#include "support/OfflineRender.h"
#include "support/PeakHeapMeter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using mv::test::AudioFormatKind;
using Bytes = std::vector<std::uint8_t>;

void putBigEndian(Bytes& b, juce::uint64 value, int numBytes)
{
    for (int i = numBytes - 1; i >= 0; --i)
        b.push_back((std::uint8_t)(value >> (8 * i)));
}

void putLittleEndian(Bytes& b, juce::uint64 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        b.push_back((std::uint8_t)(value >> (8 * i)));
}

void putText(Bytes& b, const char* text)
{
    b.insert(b.end(), text, text + std::strlen(text));
}

// A canonical WAV: format 1 (integer) or 3 (float), a data chunk claiming `claimedDataBytes`
// followed by `samples` (little-endian, `bits` wide, whole bytes) as stored.
Bytes wav(int formatTag, int channels, int rate, int bits, juce::uint32 claimedDataBytes,
          const Bytes& storedData)
{
    Bytes b;
    const int blockAlign = channels * ((bits + 7) / 8);
    putText(b, "RIFF");
    putLittleEndian(b, 36 + storedData.size(), 4);
    putText(b, "WAVEfmt ");
    putLittleEndian(b, 16, 4);
    putLittleEndian(b, (juce::uint64)formatTag, 2);
    putLittleEndian(b, (juce::uint64)channels, 2);
    putLittleEndian(b, (juce::uint64)rate, 4);
    putLittleEndian(b, (juce::uint64)(rate * blockAlign), 4);
    putLittleEndian(b, (juce::uint64)blockAlign, 2);
    putLittleEndian(b, (juce::uint64)bits, 2);
    putText(b, "data");
    putLittleEndian(b, claimedDataBytes, 4);
    b.insert(b.end(), storedData.begin(), storedData.end());
    return b;
}

Bytes floatSamples(const std::vector<float>& values)
{
    Bytes b;
    for (const float v : values)
    {
        juce::uint32 bits = 0;
        std::memcpy(&bits, &v, 4);
        putLittleEndian(b, bits, 4);
    }
    return b;
}

// An AIFF of 16-bit mono at 44.1 kHz holding `frames` frames of a square wave, with extra chunks
// placed before the sound data and others after it.
Bytes aiff(int bits, juce::uint32 frames, const Bytes& extraChunks, const Bytes& trailingChunks = {})
{
    Bytes comm;
    putText(comm, "COMM");
    putBigEndian(comm, 18, 4);
    putBigEndian(comm, 1, 2);
    putBigEndian(comm, frames, 4);
    putBigEndian(comm, (juce::uint64)bits, 2);
    const std::uint8_t rate44100[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
    comm.insert(comm.end(), rate44100, rate44100 + 10);

    Bytes ssnd;
    const juce::uint32 dataBytes = frames * (juce::uint32)((bits + 7) / 8);
    putText(ssnd, "SSND");
    putBigEndian(ssnd, 8 + dataBytes, 4);
    putBigEndian(ssnd, 0, 8);
    for (juce::uint32 i = 0; i < frames; ++i)
        putBigEndian(ssnd, (i / 20) % 2 == 0 ? 0x4000 : 0xc000, (bits + 7) / 8);

    Bytes b;
    putText(b, "FORM");
    putBigEndian(b, 4 + comm.size() + extraChunks.size() + ssnd.size() + trailingChunks.size(), 4);
    putText(b, "AIFF");
    b.insert(b.end(), comm.begin(), comm.end());
    b.insert(b.end(), extraChunks.begin(), extraChunks.end());
    b.insert(b.end(), ssnd.begin(), ssnd.end());
    b.insert(b.end(), trailingChunks.begin(), trailingChunks.end());
    return b;
}

// A chunk as stored: its id, the size it claims (big-endian for AIFF, little-endian for WAV) and
// the bytes it really holds.
Bytes chunk(const char* id, juce::uint32 claimedSize, const Bytes& stored, bool bigEndian)
{
    Bytes b;
    putText(b, id);
    if (bigEndian)
        putBigEndian(b, claimedSize, 4);
    else
        putLittleEndian(b, claimedSize, 4);
    b.insert(b.end(), stored.begin(), stored.end());
    return b;
}

// A chunk whose id holds a zero byte, which a readable id cannot: the channel count that a short
// chunk before it leaves to its header's first two bytes reads as `channels` from the raw file.
Bytes chunkWithRawId(int channels, bool bigEndian, const Bytes& stored)
{
    Bytes b;
    if (bigEndian)
        putBigEndian(b, (juce::uint64)channels, 2);
    else
        putLittleEndian(b, (juce::uint64)channels, 2);
    putText(b, "id");
    if (bigEndian)
        putBigEndian(b, stored.size(), 4);
    else
        putLittleEndian(b, stored.size(), 4);
    b.insert(b.end(), stored.begin(), stored.end());
    return b;
}

// An AIFF whose COMM chunk claims no bytes, followed by a chunk that holds the rest of what COMM
// should: the framework takes the channel count from that chunk's id, the sample size (16) from
// its size and the rate (44.1 kHz) from its body.
Bytes aiffWithEmptyCommon()
{
    const std::uint8_t rate44100[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
    Bytes body(rate44100, rate44100 + 10);
    body.resize(16, 0);

    Bytes chunks = chunk("COMM", 0, {}, true);
    const auto misplaced = chunkWithRawId(1, true, body);
    chunks.insert(chunks.end(), misplaced.begin(), misplaced.end());
    const auto sound = chunk("SSND", 8 + 40, Bytes(8 + 40, 0), true);
    chunks.insert(chunks.end(), sound.begin(), sound.end());

    Bytes b;
    putText(b, "FORM");
    putBigEndian(b, 4 + chunks.size(), 4);
    putText(b, "AIFF");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// A WAV "fmt " chunk of 16-bit integer samples at 8 kHz; WAVE_FORMAT_EXTENSIBLE with no speaker
// mask when `extensible`.
Bytes wavFormatChunk(int channels, bool extensible)
{
    Bytes f;
    putLittleEndian(f, extensible ? 0xfffe : 1, 2);
    putLittleEndian(f, (juce::uint64)channels, 2);
    putLittleEndian(f, 8000, 4);
    putLittleEndian(f, (juce::uint64)(8000 * channels * 2), 4);
    putLittleEndian(f, (juce::uint64)(channels * 2), 2);
    putLittleEndian(f, 16, 2);

    if (extensible)
    {
        putLittleEndian(f, 22, 2);         // extension size
        putLittleEndian(f, 16, 2);         // valid bits
        putLittleEndian(f, 0, 4);          // speaker mask: none
        putLittleEndian(f, 0x00000001, 4); // KSDATAFORMAT_SUBTYPE_PCM
        putLittleEndian(f, 0x0000, 2);
        putLittleEndian(f, 0x0010, 2);
        const std::uint8_t tail[] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        f.insert(f.end(), tail, tail + 8);
    }

    return chunk("fmt ", (juce::uint32)f.size(), f, false);
}

// 16-bit little-endian samples, one channel, a ramp that starts at `first` and wraps every 200.
Bytes rampSamples(int frames, int first)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        putLittleEndian(b, (juce::uint64)(std::int16_t)(((first + i) % 200 - 100) * 100), 2);
    return b;
}

// A RIFF WAV made of the given chunks, its RIFF size true to what is stored.
Bytes wavOf(std::initializer_list<Bytes> chunks)
{
    Bytes body;
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());

    Bytes b;
    putText(b, "RIFF");
    putLittleEndian(b, 4 + body.size(), 4);
    putText(b, "WAVE");
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A MARK or COMT chunk claiming 65,535 entries while holding one.
Bytes overclaimingChunk(const char* id)
{
    Bytes b;
    putText(b, id);
    putBigEndian(b, 2 + 8, 4);
    putBigEndian(b, 0xffff, 2);
    putBigEndian(b, 1, 2);
    putBigEndian(b, 0, 4);
    putBigEndian(b, 0, 2);
    return b;
}

Bytes bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return Bytes((const std::uint8_t*)block.getData(),
                 (const std::uint8_t*)block.getData() + block.getSize());
}

// Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, over the page with its
// checksum field zeroed.
juce::uint32 oggCrc(const std::uint8_t* data, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32)data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The last page's granule position set to `granule`, its checksum made right again.
Bytes withLastOggGranule(Bytes ogg, juce::uint64 granule)
{
    size_t page = 0;
    for (size_t i = 0; i + 4 <= ogg.size(); ++i)
        if (std::memcmp(ogg.data() + i, "OggS", 4) == 0)
            page = i;

    for (int i = 0; i < 8; ++i)
        ogg[page + 6 + (size_t)i] = (std::uint8_t)(granule >> (8 * i));

    const size_t segments = ogg[page + 26];
    size_t pageSize = 27 + segments;
    for (size_t s = 0; s < segments; ++s)
        pageSize += ogg[page + 27 + s];

    std::fill(ogg.begin() + (long)page + 22, ogg.begin() + (long)page + 26, (std::uint8_t)0);
    const auto crc = oggCrc(ogg.data() + page, pageSize);
    for (int i = 0; i < 4; ++i)
        ogg[page + 22 + (size_t)i] = (std::uint8_t)(crc >> (8 * i));
    return ogg;
}

// The Info (or Xing) frame's frame count set to `frames`.
Bytes withXingFrames(Bytes mp3, juce::uint32 frames)
{
    for (size_t i = 0; i + 12 <= std::min<size_t>(mp3.size(), 4096); ++i)
        if (std::memcmp(mp3.data() + i, "Info", 4) == 0 || std::memcmp(mp3.data() + i, "Xing", 4) == 0)
        {
            if ((mp3[i + 7] & 1) != 0)
                for (int b = 0; b < 4; ++b)
                    mp3[i + 8 + (size_t)b] = (std::uint8_t)(frames >> (8 * (3 - b)));
            break;
        }
    return mp3;
}

struct Outcome
{
    juce::int64 loadedFrames = -1;   // -1: the loader refused
    juce::int64 analysedFrames = -1; // -1: the analysis failed
    double scannedSeconds = -1.0;
};

class HostileAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mv::test::initialiseJuceForTests();
        mv::registerTrackFormats(formats);
    }

    void TearDown() override
    {
        for (const auto& f : temp.getFolder().findChildFiles(juce::File::findFiles, true))
            mv::AnalysisCache::getFileFor(f).deleteFile();
    }

    juce::File write(const juce::String& name, const Bytes& bytes)
    {
        const auto folder = temp.getChildFile(juce::String(++numFiles));
        folder.createDirectory();
        const auto file = folder.getChildFile(name);
        file.replaceWithData(bytes.data(), bytes.size());
        return file;
    }

    // The length the library's folder scan records for a file alone in its folder; -1 when the
    // scan did not finish.
    double scannedSeconds(const juce::File& file)
    {
        mv::TrackLibrary library(temp.getChildFile("library.xml"));
        bool finished = false;
        library.onScanFinished = [&finished](auto&, auto&) { finished = true; };
        library.scanFolder(file.getParentDirectory(), false);

        if (!mv::test::pumpMessagesUntil([&finished] { return finished; }))
            return -1.0;

        const auto* record = library.findTrack(file);
        return record != nullptr ? record->length : -1.0;
    }

    Outcome readEverywhere(const juce::File& file)
    {
        Outcome outcome;

        if (const auto track = mv::TrackLoader::decodeFile(formats, file))
            outcome.loadedFrames = track->getNumFrames();

        if (const std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor(file)})
        {
            mv::TrackBuffer::Ptr results(new mv::TrackBuffer(1, 0, 44100.0));
            if (mv::AnalysisQueue::analyseReader(*reader, *results) == mv::AnalysisQueue::Outcome::analysed)
                outcome.analysedFrames = results->lengthInSamples;
        }

        outcome.scannedSeconds = scannedSeconds(file);
        return outcome;
    }

    mv::test::TempFolder temp;
    juce::AudioFormatManager formats;
    int numFiles = 0;
};
} // namespace

TEST_F(HostileAudioTest, EachFailsCleanlyOrYieldsExactlyWhatTheFileHolds)
{
    constexpr juce::int64 kFails = -1;
    const Bytes eightBytesOfData(8, 0x5a);
    const Bytes wholeFrames(1000 * 2, 0x11);

    // Honest compressed files and the same with lying headers.
    const auto ogg = bytesOf(
        [this]
        {
            const auto f = temp.getChildFile("honest.ogg");
            mv::test::writeAudioFile(f, AudioFormatKind::oggVorbis, 44100.0, 2, 2.0);
            return f;
        }());
    const auto mp3File = temp.getChildFile("honest.mp3");
    const bool haveLame = mv::test::writeMp3(mp3File, 44100.0, 2, 2.0, {});
    const auto mp3 = haveLame ? bytesOf(mp3File) : Bytes();
    const auto fourHoursOfMp3Frames = (juce::uint32)(4 * 3600 * 44100 / 1152);

    Bytes flacHeaderOnly = bytesOf(
        [this]
        {
            const auto f = temp.getChildFile("honest.flac");
            mv::test::writeAudioFile(f, AudioFormatKind::flac, 44100.0, 2, 0.5);
            return f;
        }());
    flacHeaderOnly.resize(42);
    const juce::uint64 fourHours = 4ull * 3600 * 44100;
    flacHeaderOnly[8 + 13] = (std::uint8_t)((flacHeaderOnly[8 + 13] & 0xf0) | ((fourHours >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        flacHeaderOnly[8 + 14 + (size_t)i] = (std::uint8_t)(fourHours >> (8 * (3 - i)));

    // MPEG-1 layer III, joint stereo with intensity stereo on, and a few bytes of side data.
    Bytes intensityStereo{0xff, 0xfb, 0x90, 0x74};
    intensityStereo.resize(16, 0xff);

    struct Case
    {
        const char* name;
        juce::String fileName;
        Bytes bytes;
        juce::int64 expectedFrames; // kFails, or the exact frame count
        juce::int64 tolerance = 0;  // lossy decoders may trim a little less with a lying header
    };

    std::vector<Case> cases = {
        {"4-bit WAV claiming ten minutes", "four.wav", wav(1, 1, 8000, 4, 8000 * 600 / 2, eightBytesOfData),
         kFails},
        {"12-bit WAV", "twelve.wav", wav(1, 2, 44100, 12, 4000, Bytes(4000, 0x22)), kFails},
        {"20-bit WAV", "twenty.wav", wav(1, 2, 44100, 20, 6000, Bytes(6000, 0x22)), kFails},
        {"64-bit float WAV", "double.wav", wav(3, 1, 44100, 64, 8000, Bytes(8000, 0x22)), kFails},
        {"8-bit WAV claiming hours", "long.wav", wav(1, 1, 8000, 8, 0xfffffff0u, Bytes(4000, 0x80)), 4000},
        {"12-bit AIFF", "twelve.aiff", aiff(12, 1000, {}), kFails},
        {"AIFF whose MARK chunk claims 65,535 markers", "mark.aiff",
         aiff(16, 1000, overclaimingChunk("MARK")), 1000},
        {"AIFF whose COMT chunk claims 65,535 comments", "comt.aiff",
         aiff(16, 1000, overclaimingChunk("COMT")), 1000},
        {"FLAC of 42 bytes claiming four hours", "header.flac", flacHeaderOnly, kFails},
        {"Ogg Vorbis whose last granule claims four hours", "granule.ogg", withLastOggGranule(ogg, fourHours),
         -2, 4096},
        {"random bytes named FLAC", "random.flac", Bytes(3000, 0x9d), kFails},
        {"random bytes named Ogg", "random.ogg", Bytes(3000, 0x9d), kFails},
        {"random bytes named MP3", "random.mp3", Bytes(3000, 0x9d), kFails},
        {"16 bytes of intensity-stereo MP3", "intensity.mp3", intensityStereo, kFails},
    };

    if (haveLame)
        cases.push_back({"MP3 whose Xing frame claims four hours", "xing.mp3",
                         withXingFrames(mp3, fourHoursOfMp3Frames), -3, 2 * 1152});
    else
        std::cout << "lame is not installed: the lying Xing frame is left out\n";

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);

        // Lying headers over real audio: exactly what the honest file decodes to, up to trimming.
        if (c.expectedFrames == -2 || c.expectedFrames == -3)
        {
            const auto honest = mv::TrackLoader::decodeFile(
                formats, c.expectedFrames == -2 ? temp.getChildFile("honest.ogg") : mp3File);
            ASSERT_NE(honest, nullptr);
            c.expectedFrames = honest->getNumFrames();
        }

        const auto file = write(c.fileName, c.bytes);
        const auto outcome = readEverywhere(file);

        if (c.expectedFrames == kFails)
        {
            EXPECT_EQ(outcome.loadedFrames, kFails);
            EXPECT_EQ(outcome.analysedFrames, kFails);
            EXPECT_EQ(outcome.scannedSeconds, 0.0);
            continue;
        }

        EXPECT_NEAR((double)outcome.loadedFrames, (double)c.expectedFrames, (double)c.tolerance);
        EXPECT_EQ(outcome.analysedFrames, outcome.loadedFrames);

        // The scan never records more than the file holds; a claim it cannot believe reads as
        // unknown (0) until the analysis records the real length.
        const double rate = c.fileName.endsWith(".wav") ? 8000.0 : 44100.0;
        EXPECT_LE(outcome.scannedSeconds, (double)(c.expectedFrames + c.tolerance) / rate + 0.001);
    }
}

TEST_F(HostileAudioTest, LoudFloatFilesAreAnalysedAndCached)
{
    // Half a second of a 100 Hz square wave at +60 dBFS, and one with samples near the float limit.
    std::vector<float> loud, huge;
    for (int i = 0; i < 22050; ++i)
    {
        const float sign = (i / 220) % 2 == 0 ? 1.0f : -1.0f;
        loud.push_back(1000.0f * sign);
        huge.push_back(3.0e38f * sign);
    }

    for (const auto& [name, samples] : {std::pair{"loud.wav", loud}, std::pair{"huge.wav", huge}})
    {
        SCOPED_TRACE(name);
        const auto data = floatSamples(samples);
        const auto file = write(name, wav(3, 1, 44100, 32, (juce::uint32)data.size(), data));

        const auto track = mv::TrackLoader::prepareTrack(formats, file);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->getNumFrames(), 22050);
        EXPECT_TRUE(std::isfinite(track->loudness));
        EXPECT_GT(track->loudness, 0.0);
        for (const auto& band : track->bandRms)
            for (const float rms : band)
                ASSERT_TRUE(std::isfinite(rms));

        // What it measured is in the cache, so the next load does not analyse again.
        const auto summary = mv::AnalysisCache::readSummary(file);
        EXPECT_TRUE(summary.valid);
        mv::TrackBuffer::Ptr cached(new mv::TrackBuffer(2, 0, 44100.0));
        cached->lengthInSamples = track->lengthInSamples;
        ASSERT_TRUE(mv::AnalysisCache::read(file, *cached));
        EXPECT_EQ(cached->loudness, track->loudness);
    }
}

TEST_F(HostileAudioTest, AiffMarkerAndCommentCountsBeyondTheirChunkAreNeverWalked)
{
    for (const char* id : {"MARK", "COMT"})
    {
        SCOPED_TRACE(id);
        const auto file = write(juce::String(id) + ".aiff", aiff(16, 1000, overclaimingChunk(id)));
        const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, 1000);

        // The framework records the count before it walks the entries: had it seen the chunk, it
        // would have read 65,535 entries past the end of the file.
        EXPECT_FALSE(reader->metadataValues.getValue("NumCuePoints", "0") == "65535");
        EXPECT_FALSE(reader->metadataValues.getValue("NumCueNotes", "0") == "65535");
    }
}

TEST_F(HostileAudioTest, MetadataChunksClaimingGigabytesCostNothingAndTheAudioIsExactlyTheFirstDataChunk)
{
    constexpr int kFrames = 1000;
    constexpr juce::uint32 kGigabytes = 0xffffffffu;
    const auto samples = rampSamples(kFrames, 0);
    const auto data = chunk("data", (juce::uint32)samples.size(), samples, false);
    const auto mono = wavFormatChunk(1, false);

    // A cue chunk with two billion cue points, of which it holds one.
    Bytes cuePoints;
    putLittleEndian(cuePoints, 0x7fffffffu, 4);
    cuePoints.resize(4 + 24, 0x01);

    Bytes instrument(7, 0x3c);

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool loads; // exactly the ramp of the first data chunk, else refused
    };

    const Case cases[] = {
        {"WAV whose cue chunk claims 2 GB", wavOf({mono, data, chunk("cue ", 0x7ffffff0u, cuePoints, false)}),
         true},
        // The framework spends a gigabyte and many seconds on the strings of this one.
        {"WAV whose cue chunk claims 4 MB", wavOf({mono, data, chunk("cue ", 4u << 20, cuePoints, false)}),
         true},
        {"WAV whose smpl chunk claims 4 GB",
         wavOf({mono, data, chunk("smpl", kGigabytes, Bytes(36, 0), false)}), true},
        {"WAV whose bext chunk claims 4 GB",
         wavOf({mono, data, chunk("bext", kGigabytes, Bytes(64, 0x41), false)}), true},
        {"WAV whose inst chunk claims 4 GB",
         wavOf({mono, data, chunk("inst", kGigabytes, instrument, false)}), true},
        {"AIFF whose INST chunk claims 4 GB",
         aiff(16, kFrames, {}, chunk("INST", kGigabytes, instrument, true)), true},
        {"WAV with a second data chunk after the first",
         wavOf({mono, data, chunk("data", 200, rampSamples(100, 77), false)}), true},
        {"WAV with a second format chunk after the first", wavOf({mono, data, wavFormatChunk(2, false)}),
         true},
        {"WAV with 130 channels",
         wavOf({wavFormatChunk(130, true), chunk("data", 130 * 2 * 8, Bytes(130 * 2 * 8, 0), false)}), false},
        // Only the format tag: the framework reads the channel count from the next chunk's id, which
        // it is shown hidden, and opens a reader of 30,317 channels.
        {"WAV whose format chunk ends before its channel count",
         wavOf({chunk("fmt ", 2, {1, 0}, false), chunkWithRawId(1, false, {0, 0, 0, 0, 16, 0, 0, 0}),
                chunk("data", 40, Bytes(40, 0), false)}),
         false},
        {"AIFF whose COMM chunk claims no bytes", aiffWithEmptyCommon(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = write(juce::String(c.name).retainCharacters("abcdefghijklmnopqrstuvwxyz") +
                                    (juce::String(c.name).startsWith("AIFF") ? ".aiff" : ".wav"),
                                c.bytes);

        mv::TrackBuffer::Ptr track;
        long long peakBytes = 0;
        {
            const mv::test::PeakHeapMeter meter;
            track = mv::TrackLoader::decodeFile(formats, file);
            peakBytes = meter.getPeakBytes();
        }

        const auto outcome = readEverywhere(file);

        if (!c.loads)
        {
            // Refused when the reader is made, before anything could use its channel count.
            EXPECT_EQ(std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file)), nullptr);
            EXPECT_EQ(track, nullptr);
            EXPECT_EQ(outcome.analysedFrames, -1);
            EXPECT_EQ(outcome.scannedSeconds, 0.0);
            continue;
        }

        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->getNumFrames(), kFrames);
        EXPECT_EQ(outcome.analysedFrames, kFrames);

        if (juce::String(c.name).startsWith("WAV"))
        {
            EXPECT_NEAR(outcome.scannedSeconds, kFrames / 8000.0, 1e-9);

            for (int i = 0; i < kFrames; ++i)
            {
                const float expected = (float)((i % 200 - 100) * 100) / 32768.0f;
                ASSERT_EQ(track->audio.getSample(0, i), expected) << "frame " << i;
                ASSERT_EQ(track->audio.getSample(1, i), expected) << "frame " << i;
            }
        }

        // The first block of the track buffer and the decoder's own, no more.
        if (mv::test::PeakHeapMeter::isAvailable())
        {
            EXPECT_LT(peakBytes, 4 << 20);
        }
    }
}
