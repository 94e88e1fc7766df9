/*
 * Exercises AnalysisCache, which stores one binary file per audio file in cache::getFolder(),
 * named by a hash of the audio path. Each file holds a stamp of the audio file's size and
 * modification time, the analysis values and seven per-column float arrays. The fixture writes a
 * small text file whose size and time form that stamp, and TearDown deletes its cache file. The
 * tests cover an exact round trip, the file name, every byte offset, a table of corruptions and
 * audio changes that must invalidate the cache, buffers that must not be written, a stale stamp at
 * write time, and concurrent writers read from a third thread.
 */
#include "analysis/AnalysisCache.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
namespace cache = mv::AnalysisCache;

// With numColumns columns and no length given, the length defaults to numColumns × 64 − 10, so 3
// columns give 182 samples, which ends inside the last 64-sample column. Each array gets its own
// base value plus 0.001 per column.
mv::TrackBuffer::Ptr makeAnalysedTrack(int numColumns, juce::int64 lengthInSamples = -1)
{
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, 44100.0));
    track->lengthInSamples = lengthInSamples >= 0 ? lengthInSamples : (juce::int64)numColumns * 64 - 10;
    track->samplesPerColumn = 64;
    track->bpm = 127.5;
    track->gridOffset = 0.25;
    track->keyPitch = 9;
    track->keyMinor = true;
    track->loudness = -9.5;

    const auto fill = [numColumns](std::vector<float>& v, float base)
    {
        v.resize((size_t)numColumns);
        for (int i = 0; i < numColumns; ++i)
            v[(size_t)i] = base + 0.001f * (float)i;
    };

    fill(track->peaks, 0.9f);
    for (int b = 0; b < 3; ++b)
    {
        fill(track->bandPeaks[(size_t)b], 0.5f + 0.1f * (float)b);
        fill(track->bandRms[(size_t)b], 0.1f + 0.05f * (float)b);
    }
    return track;
}

juce::MemoryBlock loadBytes(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    return m;
}

class AnalysisCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio = temp.getChildFile("Track.wav");
        ASSERT_TRUE(audio.replaceWithText("not really audio, but it has a size and a time"));
    }

    // The cache file lives in cache::getFolder(), so it is removed explicitly after each test.
    void TearDown() override { cache::getFileFor(audio).deleteFile(); }

    bool writeCache(const mv::TrackBuffer& track)
    {
        // Takes the stamp at the moment of writing, so write sees the audio file as unchanged.
        return cache::write(audio, track, cache::getStamp(audio));
    }

    // A buffer with only lengthInSamples set, like the one a decoder produces; read compares this
    // length with the cached one.
    mv::TrackBuffer::Ptr decodedLike(juce::int64 lengthInSamples) const
    {
        mv::TrackBuffer::Ptr t(new mv::TrackBuffer(2, 16, 44100.0));
        t->lengthInSamples = lengthInSamples;
        return t;
    }

    mv::test::TempFolder temp;
    juce::File audio;
};
} // namespace

TEST_F(AnalysisCacheTest, RoundTripIsByteForByte)
{
    const auto original = makeAnalysedTrack(3);
    ASSERT_TRUE(writeCache(*original));

    const auto cacheFile = cache::getFileFor(audio);
    const auto bytes = loadBytes(cacheFile);
    // That is an 80-byte header plus 28 bytes per column (seven 4-byte floats), so 80 + 28 × 3 =
    // 164.
    ASSERT_EQ(bytes.getSize(), 164u);
    // These are the magic value and version that EveryFieldSitsAtItsOffset reads as little-endian
    // integers at offsets 0 and 4.
    const std::uint8_t start[] = {0x31, 0x41, 0x56, 0x4d, 0x0b, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes.getData(), start, sizeof(start)), 0);
    EXPECT_TRUE(cacheFile.isAChildOf(cache::getFolder()));
    EXPECT_EQ(cache::getFolder().getFileName(), "analysis");
    EXPECT_EQ(cache::getFolder().getParentDirectory().getFileName(), "Marvolt");

    auto restored = decodedLike(original->lengthInSamples);
    ASSERT_TRUE(cache::read(audio, *restored));
    EXPECT_EQ(restored->bpm, 127.5);
    EXPECT_EQ(restored->gridOffset, 0.25);
    EXPECT_EQ(restored->keyPitch, 9);
    EXPECT_TRUE(restored->keyMinor);
    EXPECT_EQ(restored->loudness, -9.5);
    EXPECT_EQ(restored->samplesPerColumn, 64);
    EXPECT_EQ(restored->sampleRate, 44100.0); // the decoded rate stays
    EXPECT_EQ(restored->peaks, original->peaks);
    EXPECT_EQ(restored->bandPeaks, original->bandPeaks);
    EXPECT_EQ(restored->bandRms, original->bandRms);

    // Writing the restored buffer again reproduces the file exactly, so reading drops nothing that
    // writing stored.
    juce::MemoryOutputStream again;
    ASSERT_TRUE(cache::writeTo(again, *restored, cache::getStamp(audio)));
    EXPECT_EQ(again.getMemoryBlock(), bytes);

    const auto summary = cache::readSummary(audio);
    EXPECT_TRUE(summary.valid);
    EXPECT_EQ(summary.bpm, 127.5);
    EXPECT_EQ(summary.gridOffset, 0.25);
    // 182 samples / 44100 Hz for the 3-column track.
    EXPECT_DOUBLE_EQ(summary.durationSeconds, (double)original->lengthInSamples / 44100.0);
    EXPECT_EQ(summary.key, (mv::MusicalKey{9, true}));
}

TEST_F(AnalysisCacheTest, FileNameIsThePathHashInHex)
{
    // h = 101 h + c over the code points, modulo 2^64, in lower-case hex.
    EXPECT_EQ(cache::getFileNameFor(juce::File("/a")), "12ec.mva");
    EXPECT_EQ(cache::getFileNameFor(juce::File("/home/dj/music/track one.mp3")), "a7911d7de70d6689.mva");

    // Lower-cased first only where file names ignore case.
    EXPECT_EQ(cache::getFileNameFor(juce::File("/HOME/DJ/Music/Track One.MP3")),
              juce::File::areFileNamesCaseSensitive() ? "ac7f3902c0ae1229.mva" : "a7911d7de70d6689.mva");
}

TEST_F(AnalysisCacheTest, FilesWhoseNamesDifferOnlyInCaseKeepTheirOwnAnalysis)
{
    if (!juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "one file under both names here";

    // Same size and time, so only the name tells the two caches apart.
    const auto upper = temp.getChildFile("TRACK.wav");
    ASSERT_TRUE(upper.replaceWithText("not really audio, but it has a size and a time"));
    // Matching the modification time as well makes the two stamps identical.
    ASSERT_TRUE(upper.setLastModificationTime(audio.getLastModificationTime()));

    auto slow = makeAnalysedTrack(3);
    auto fast = makeAnalysedTrack(3);
    fast->bpm = 174.0;
    ASSERT_TRUE(writeCache(*slow));
    ASSERT_TRUE(cache::write(upper, *fast, cache::getStamp(upper)));

    EXPECT_NE(cache::getFileFor(upper), cache::getFileFor(audio));
    EXPECT_EQ(cache::readSummary(audio).bpm, 127.5);
    EXPECT_EQ(cache::readSummary(upper).bpm, 174.0);
    cache::getFileFor(upper).deleteFile();
}

TEST_F(AnalysisCacheTest, EveryFieldSitsAtItsOffset)
{
    // Distinct values everywhere, so that two swapped fields or arrays cannot pass.
    constexpr int kColumns = 3;
    // 48000 Hz differs from the fixture's 44100, so the sample-rate field is checked for its own
    // value.
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, 48000.0));
    track->lengthInSamples = 150;
    track->samplesPerColumn = 64;
    track->bpm = 127.5;
    track->gridOffset = 0.375;
    track->keyPitch = 9;
    track->keyMinor = true;
    track->loudness = -9.25;

    // For example, array 2 column 1 gives 0.125 × 3 + 0.01 = 0.385; no two array and column pairs
    // share a value.
    const auto expectedColumn = [](int array, int column)
    { return 0.125f * (float)(array + 1) + 0.01f * (float)column; };
    std::vector<float>* arrays[] = {&track->peaks,        &track->bandPeaks[0], &track->bandPeaks[1],
                                    &track->bandPeaks[2], &track->bandRms[0],   &track->bandRms[1],
                                    &track->bandRms[2]};
    for (int a = 0; a < 7; ++a)
        for (int c = 0; c < kColumns; ++c)
            arrays[a]->push_back(expectedColumn(a, c));

    ASSERT_TRUE(writeCache(*track));
    const auto stamp = cache::getStamp(audio);
    ASSERT_GT(stamp.fileSize, 0);
    ASSERT_GT(stamp.modificationTime, 0);

    const auto bytes = loadBytes(cache::getFileFor(audio));
    ASSERT_EQ(bytes.getSize(), (size_t)(80 + 28 * kColumns));
    const auto* b = static_cast<const char*>(bytes.getData());

    // Reading the fields through ByteOrder checks for little-endian bytes whatever the host's byte
    // order.
    const auto int32At = [b](int offset)
    { return (juce::int32)juce::ByteOrder::littleEndianInt(b + offset); };
    const auto int64At = [b](int offset)
    { return (juce::int64)juce::ByteOrder::littleEndianInt64(b + offset); };
    const auto doubleAt = [&](int offset)
    {
        const auto bits = (juce::uint64)int64At(offset);
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    };
    const auto floatAt = [&](int offset)
    {
        const auto bits = (juce::uint32)int32At(offset);
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    };

    // Header layout: magic at 0, version at 4, stamp size and time at 8 and 16, sample rate at 24,
    // length at 32, tempo at 40, grid offset at 48, samples per column at 56, column count at 60,
    // key pitch at 64, minor flag at 68, loudness at 72.
    EXPECT_EQ(int32At(0), 0x4D564131);
    EXPECT_EQ(int32At(4), 11);
    EXPECT_EQ(int64At(8), stamp.fileSize);
    EXPECT_EQ(int64At(16), stamp.modificationTime);
    EXPECT_EQ(doubleAt(24), 48000.0);
    EXPECT_EQ(int64At(32), 150);
    EXPECT_EQ(doubleAt(40), 127.5);
    EXPECT_EQ(doubleAt(48), 0.375);
    EXPECT_EQ(int32At(56), 64);
    EXPECT_EQ(int32At(60), kColumns);
    EXPECT_EQ(int32At(64), 9);
    EXPECT_EQ(int32At(68), 1);
    EXPECT_EQ(doubleAt(72), -9.25);

    // Peaks, then low, mid and high band peaks, then low, mid and high band RMS.
    for (int a = 0; a < 7; ++a)
        for (int c = 0; c < kColumns; ++c)
            EXPECT_EQ(floatAt(80 + 4 * (a * kColumns + c)), expectedColumn(a, c))
                << "array " << a << " column " << c;
}

TEST_F(AnalysisCacheTest, InvalidationTable)
{
    using Patch = std::function<void(juce::MemoryBlock&)>;

    const auto putInt = [](juce::MemoryBlock& m, size_t offset, juce::int32 v)
    {
        // Stores the integer little-endian, matching the file layout checked above.
        v = (juce::int32)juce::ByteOrder::swapIfBigEndian((juce::uint32)v);
        std::memcpy((char*)m.getData() + offset, &v, 4);
    };
    const auto putDouble = [](juce::MemoryBlock& m, size_t offset, double v)
    { std::memcpy((char*)m.getData() + offset, &v, 8); };

    struct Case
    {
        const char* name;
        Patch patch;                       // applied to the cache file's bytes
        std::function<void()> changeAudio; // applied to the audio file
        // A decoded length of 0 means the written length is used.
        juce::int64 decodedLength;         // 0 = the written length
        // readOk is the expected result of read; summaryOk is the expected value of
        // readSummary(...).valid.
        bool readOk, summaryOk;
    };

    const auto none = [] {};
    const auto keep = [](juce::MemoryBlock&) {};
    const auto track = makeAnalysedTrack(3);
    const auto length = track->lengthInSamples;

    // readSummary takes no decoded buffer, so it stays valid in the two cases that change only the
    // decoded length or a column value. A column count of 4 would need 80 + 112 = 192 bytes, but
    // the file holds only 164.
    const Case cases[] = {
        {"untouched", keep, none, 0, true, true},
        {"audio size changed", keep, [this] { audio.appendText("more"); }, 0, false, false},
        {"audio time changed", keep,
         [this]
         { audio.setLastModificationTime(audio.getLastModificationTime() - juce::RelativeTime::hours(1)); },
         0, false, false},
        {"decoded length differs", keep, none, length + 1, false, true},
        {"magic", [&](auto& m) { putInt(m, 0, 0x4D564132); }, none, 0, false, false},
        {"version", [&](auto& m) { putInt(m, 4, 10); }, none, 0, false, false},
        {"0 columns", [&](auto& m) { putInt(m, 60, 0); }, none, 0, false, false},
        {"40,000,000 columns", [&](auto& m) { putInt(m, 60, 40'000'000); }, none, 0, false, false},
        {"more columns than the file holds", [&](auto& m) { putInt(m, 60, 4); }, none, 0, false, false},
        {"0 samples per column", [&](auto& m) { putInt(m, 56, 0); }, none, 0, false, false},
        {"truncated", [](auto& m) { m.setSize(m.getSize() - 1); }, none, 0, false, false},
        {"trailing byte", [](auto& m) { m.append("x", 1); }, none, 0, false, false},
        {"header only", [](auto& m) { m.setSize(80); }, none, 0, false, false},
        {"half a header", [](auto& m) { m.setSize(40); }, none, 0, false, false},
        {"tempo not finite", [&](auto& m) { putDouble(m, 40, std::numeric_limits<double>::quiet_NaN()); },
         none, 0, false, false},
        {"grid offset infinite", [&](auto& m) { putDouble(m, 48, std::numeric_limits<double>::infinity()); },
         none, 0, false, false},
        {"sample rate 0", [&](auto& m) { putDouble(m, 24, 0.0); }, none, 0, false, false},
        {"sample rate 10 MHz", [&](auto& m) { putDouble(m, 24, 1.0e7); }, none, 0, false, false},
        {"key pitch 12", [&](auto& m) { putInt(m, 64, 12); }, none, 0, false, false},
        {"minor flag 2", [&](auto& m) { putInt(m, 68, 2); }, none, 0, false, false},
        {"loudness not finite", [&](auto& m) { putDouble(m, 72, std::numeric_limits<double>::quiet_NaN()); },
         none, 0, false, false},
        {"negative column value", [&](auto& m) { putInt(m, 80 + 4 * 7, (juce::int32)0xbf800000); }, none, 0,
         false, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh audio file and a freshly written cache, so no earlier
        // patch or audio change carries over.
        ASSERT_TRUE(audio.replaceWithText("not really audio, but it has a size and a time"));
        ASSERT_TRUE(writeCache(*track));

        const auto cacheFile = cache::getFileFor(audio);
        auto bytes = loadBytes(cacheFile);
        c.patch(bytes);
        ASSERT_TRUE(cacheFile.replaceWithData(bytes.getData(), bytes.getSize()));
        // The audio is changed after the cache is written, so its stamp no longer matches the one
        // stored.
        c.changeAudio();

        auto decoded = decodedLike(c.decodedLength != 0 ? c.decodedLength : length);
        EXPECT_EQ(cache::read(audio, *decoded), c.readOk);
        EXPECT_EQ(cache::readSummary(audio).valid, c.summaryOk);
    }
}

TEST_F(AnalysisCacheTest, MissingCacheOrFolderEntryReadsAsInvalid)
{
    auto decoded = decodedLike(100);
    EXPECT_FALSE(cache::read(audio, *decoded));
    EXPECT_FALSE(cache::readSummary(audio).valid);

    // A directory at the cache file's path must also read as invalid.
    ASSERT_TRUE(cache::getFileFor(audio).createDirectory());
    EXPECT_FALSE(cache::read(audio, *decoded));
    EXPECT_FALSE(cache::readSummary(audio).valid);
    cache::getFileFor(audio).deleteRecursively();

    // An invalid summary leaves its values at zero and the key absent.
    const auto summary = cache::readSummary(audio);
    EXPECT_EQ(summary.bpm, 0.0);
    EXPECT_EQ(summary.durationSeconds, 0.0);
    EXPECT_FALSE(summary.key.isPresent());
}

TEST_F(AnalysisCacheTest, UnstorableBuffersWriteNothingAndKeepTheExistingFile)
{
    ASSERT_TRUE(writeCache(*makeAnalysedTrack(3)));
    const auto before = loadBytes(cache::getFileFor(audio));

    auto noColumns = makeAnalysedTrack(3);
    noColumns->peaks.clear();

    auto ragged = makeAnalysedTrack(3);
    ragged->bandRms[2].pop_back();

    auto badTempo = makeAnalysedTrack(3);
    badTempo->bpm = std::numeric_limits<double>::infinity();

    auto noLength = makeAnalysedTrack(3, 0);

    // No columns, one short array, an infinite tempo and a zero length are each refused, and the
    // earlier file stays byte for byte.
    for (const auto* t : {noColumns.get(), ragged.get(), badTempo.get(), noLength.get()})
    {
        EXPECT_FALSE(writeCache(*t));
        EXPECT_EQ(loadBytes(cache::getFileFor(audio)), before);
    }
}

TEST_F(AnalysisCacheTest, WriteIsSkippedWhenTheAudioChangedSinceItWasRead)
{
    // The stamp is taken before the file grows, so write sees a mismatch, refuses, and creates
    // nothing.
    const auto stampBeforeReading = cache::getStamp(audio);
    audio.appendText("the file grew while it was being analysed");

    EXPECT_FALSE(cache::write(audio, *makeAnalysedTrack(3), stampBeforeReading));
    EXPECT_FALSE(cache::getFileFor(audio).exists());

    const auto missing = temp.getChildFile("gone.wav");
    // A missing audio file cannot be written for either.
    EXPECT_FALSE(cache::write(missing, *makeAnalysedTrack(3), cache::getStamp(missing)));
}

TEST_F(AnalysisCacheTest, ConcurrentWritersNeverInterleave)
{
    // The tracks differ in length (182 and 319,990 samples), so each read succeeds only for the
    // track whose length matches, and a mix of the two files would show up as mismatched arrays.
    const auto small = makeAnalysedTrack(3);
    const auto large = makeAnalysedTrack(5000);
    const auto stamp = cache::getStamp(audio);

    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0}, validReads{0};

    auto writer = [&](const mv::TrackBuffer& t)
    {
        for (int i = 0; i < 60; ++i)
            cache::write(audio, t, stamp);
    };

    std::thread reader(
        [&]
        {
            while (!stop)
            {
                for (const auto* t : {small.get(), large.get()})
                {
                    auto decoded = decodedLike(t->lengthInSamples);
                    if (cache::read(audio, *decoded))
                    {
                        ++validReads;
                        if (decoded->peaks != t->peaks || decoded->bandRms != t->bandRms)
                            ++inconsistent;
                    }
                }
            }
        });

    // std::cref passes each track by reference to its thread.
    std::thread a(writer, std::cref(*small)), b(writer, std::cref(*large));
    a.join();
    b.join();
    // The reader keeps reading until both writers have finished.
    stop = true;
    reader.join();

    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_GT(validReads.load(), 0);

    // No temporary siblings are left behind.
    const auto stem = cache::getFileFor(audio).getFileNameWithoutExtension();
    // Every entry whose name contains the cache file's stem must be the cache file itself.
    for (const auto& entry :
         juce::RangedDirectoryIterator(cache::getFolder(), false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().contains(stem))
            EXPECT_EQ(entry.getFile(), cache::getFileFor(audio));
}
